// Sign-in end to end against the identity provider of the local services as the provider package
// ships (refresh tokens only for a grant that holds offline_access): the real VEXA.exe asks for
// the sign-in address, a user creates an account on the provider's pages, the redirect comes
// back as a second start, and the session is still there after the program is started again.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>

#include <fmt/core.h>

#include "libs/http/http_client.h"
#include "tests/e2e/auth/account_desktop.h"

extern char** environ;

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

class LocalSignInE2e : public AccountDesktop {
 protected:
  LocalSignInE2e() : AccountDesktop("vexa-local-sign-in-e2e") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AccountDesktop::SetUp());
    const auto root = root_.root();
    deep_links_ = root / "deep-links.txt";
    const auto recorder = root / "record-deep-link";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << deep_links_.string() << "'\n";
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    std::string program = kBin + "/vexa_local_services.exe";
    std::vector<std::string> argv = {
        program, "--root", root.string(), "--identity", VEXA_IDENTITY_PACKAGE, "--deep-link", recorder.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&services_, program.c_str(), nullptr, nullptr, args.data(), environ), 0);
    const auto env_file = root / "services" / "services.env";
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(env_file)) {
      int status = 0;
      ASSERT_NE(::waitpid(services_, &status, WNOHANG), services_) << "the local services ended at their start";
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the local services wrote no services.env";
      std::this_thread::sleep_for(20ms);
    }
    std::istringstream lines(read_file(env_file));
    for (std::string line; std::getline(lines, line);)
      if (auto eq = line.find('='); eq != std::string::npos) services_env_[line.substr(0, eq)] = line.substr(eq + 1);
    ASSERT_TRUE(services_env_.contains("VEXA_AUTH_URL"));
  }

  void TearDown() override {
    if (services_ > 0) {
      ::kill(services_, SIGTERM);
      ::waitpid(services_, nullptr, 0);
    }
  }

  // The program's environment as scripts/run gives it: the local services' addresses and authority.
  std::vector<std::string> env() const override {
    std::vector<std::string> all = {"VEXA_TEST_BRIDGE=1"};
    for (const auto& [name, value] : services_env_)
      if (name == "SSL_CERT_FILE" || name.starts_with("VEXA_")) all.push_back(name + "=" + value);
    return all;
  }

  // One request with the provider's cookies (a browser's part); no redirect is followed.
  http::Response send(http::Request request) {
    std::string cookie;
    for (const auto& [k, v] : cookies_) cookie += (cookie.empty() ? "" : "; ") + k + "=" + v;
    if (!cookie.empty()) request.headers.push_back({"Cookie", cookie});
    if (request.url.starts_with("/")) request.url = services_env_.at("VEXA_AUTH_URL") + request.url;
    const std::string ca = services_env_.at("SSL_CERT_FILE");
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    auto answer = http::Client().send(request);
    ::unsetenv("SSL_CERT_FILE");
    EXPECT_TRUE(answer.has_value()) << request.url << ": " << (answer ? "" : answer.error().text);
    if (!answer) return {};
    for (const auto& h : answer->headers) {
      std::string name = h.name;
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name != "set-cookie") continue;
      const std::string pair = h.value.substr(0, h.value.find(';'));
      if (auto eq = pair.find('='); eq != std::string::npos) cookies_[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    return *answer;
  }

  // The user creates an account on the provider's pages for `authorize`; the redirect the
  // provider hands to the program registered for vexa:// (the deep link), or "" with a failure.
  std::string create_account(const std::string& authorize) {
    auto answer = send({.url = authorize});
    EXPECT_EQ(answer.status, 303) << answer.body;
    const std::string interaction(answer.header("Location").value_or(""));
    answer = send({.url = interaction});
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find("Sign in to VEXA"), std::string::npos);
    answer = send({.method = http::Method::Post,
                   .url = interaction + "/signup",
                   .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                   .body = "name=" + percent_encode("Ada Player") + "&email=" + percent_encode("ada@example.com") +
                           "&password=" + percent_encode("correct horse battery")});
    EXPECT_EQ(answer.status, 303) << answer.body;
    answer = send({.url = std::string(answer.header("Location").value_or(""))});
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find("You are signed in"), std::string::npos) << answer.body;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (read_file(deep_links_).find('\n') == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return "";
      std::this_thread::sleep_for(20ms);
    }
    const std::string links = read_file(deep_links_);
    return links.substr(0, links.find('\n'));
  }

  pid_t services_ = -1;
  std::map<std::string, std::string> services_env_;
  std::map<std::string, std::string> cookies_;
  std::filesystem::path deep_links_;
};

TEST_F(LocalSignInE2e, ASessionSignedInWithTheProviderAsItShipsSurvivesARestart) {
  std::string sub;
  {
    auto program = start();
    auto main = root_.window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->listen("auth_state_change").has_value());
    auto url = main->invoke("get_auth_url", json::Value::object());
    ASSERT_TRUE(url.has_value());
    const std::string link = create_account(url->get<std::string>());
    ASSERT_TRUE(link.starts_with("vexa://auth/callback?")) << link;
    second_start({link});
    auto profile = next(*main, "auth_state_change");
    ASSERT_TRUE(profile.has_value()) << root_.log();
    EXPECT_EQ((*profile)["name"], "Ada Player");
    sub = (*profile)["sub"].get<std::string>();
    EXPECT_TRUE(sub.starts_with("local|")) << sub;
    second_start({"--shutdown"});
    EXPECT_TRUE(program->wait().has_value());
  }
  // Started again, the program restores the session with the refresh token it was given.
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  auto state = main->invoke("get_auth_state", json::Value{{"refresh", false}});
  ASSERT_TRUE(state.has_value()) << state.error().dump() << "\n" << root_.log();
  EXPECT_EQ((*state)["sub"], sub);
  EXPECT_EQ((*state)["name"], "Ada Player");
  second_start({"--shutdown"});
  EXPECT_TRUE(program->wait().has_value());
}

}  // namespace
}  // namespace vexa::e2e
