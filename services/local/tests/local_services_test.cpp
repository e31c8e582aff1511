// vexa_local_services.exe run for real against a temporary host root: every service answers a
// round trip over HTTPS trusting only the program's own authority, and a user created on the
// identity provider's page signs in with the product's own PKCE request and ID-token check.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libs/http/http_client.h"
#include "libs/platform/host/host_desktop.h"
#include "libs/platform/host/host_wireguard.h"
#include "libs/platform/wireguard_library.h"
#include "libs/shell/gtk/gtk_backend.h"
#include "src/auth/account_api/account_api_config.h"
#include "src/auth/auth_config.h"
#include "src/auth/id_token.h"
#include "src/auth/sign_in.h"
#include "src/support/commands.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vexa::http::Client;
using vexa::http::Method;
using vexa::http::Request;
using vexa::http::Response;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for `ready` (a condition on files the program writes) up to a generous bound.
template <typename F>
bool wait_for(F ready, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string form_encode(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += vexa::app::auth::percent_encode(k) + "=" + vexa::app::auth::percent_encode(v);
  }
  return out;
}

std::string query_value(const std::string& url, const std::string& name) {
  const auto at = url.find(name + "=");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 1;
  return url.substr(start, url.find('&', start) - start);
}

class LocalServices : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vexa_local_services_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "wireguard");
    // A test's fault entry for a server of the list: kept as it is.
    std::ofstream(root_ / "wireguard" / "peers.json") << R"({"203.0.113.21:443": {"read_error": 31}})";
    deep_link_log_ = root_ / "deep_links.txt";
    const fs::path opener = root_ / "deep_link.sh";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << deep_link_log_.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);

    const std::string program = std::string(VEXA_BIN_DIR) + "/vexa_local_services.exe";
    std::vector<std::string> argv = {program,       "--root",       root_.string(), "--identity", VEXA_IDENTITY_PACKAGE,
                                     "--deep-link", opener.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, program.c_str(), nullptr, nullptr, args.data(), environ), 0);
    const fs::path env_file = root_ / "services" / "services.env";
    ASSERT_TRUE(wait_for([&] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      return fs::exists(env_file);
    })) << "the program wrote no services.env";
    ASSERT_GT(pid_, 0) << "the program ended at its start";
    std::istringstream lines(read_text(env_file));
    for (std::string line; std::getline(lines, line);)
      if (auto eq = line.find('='); eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
    ASSERT_TRUE(env_.contains("SSL_CERT_FILE"));
    setenv("SSL_CERT_FILE", env_["SSL_CERT_FILE"].c_str(), 1);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program did not stop cleanly";
    }
    unsetenv("SSL_CERT_FILE");
    fs::remove_all(root_);
  }

  Response send(Request r) {
    if (!cookies_.empty()) {
      std::string cookie;
      for (const auto& [k, v] : cookies_) cookie += (cookie.empty() ? "" : "; ") + k + "=" + v;
      r.headers.push_back({"Cookie", cookie});
    }
    auto answer = Client().send(r);
    EXPECT_TRUE(answer.has_value()) << r.url << ": " << (answer ? "" : answer.error().text);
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
  Response get(const std::string& url, std::vector<vexa::http::Header> headers = {}) {
    return send(Request{.url = url, .headers = std::move(headers)});
  }
  Response post(const std::string& url, std::string body, std::string type,
                std::vector<vexa::http::Header> headers = {}) {
    headers.push_back({"Content-Type", std::move(type)});
    return send(Request{.method = Method::Post, .url = url, .headers = std::move(headers), .body = std::move(body)});
  }
  std::string absolute(const std::string& location) {
    return location.starts_with("/") ? env_["VEXA_AUTH_URL"] + location : location;
  }

  fs::path root_, deep_link_log_;
  pid_t pid_ = -1;
  std::map<std::string, std::string> env_;
  std::map<std::string, std::string> cookies_;
};

TEST_F(LocalServices, ANewAccountSignsInWithThePkceCodeFlowAndRefreshes) {
  vexa::app::auth::AuthConfig config;
  config.base_url = env_["VEXA_AUTH_URL"];
  config.audience = "https://api.vexa-digital.invalid";
  config.client_id = "vx9Qm2Lw7TzR4cKp1HsD8nEa3YbUf6Jg";
  config.redirect_uri = "vexa://auth/callback";
  const std::string verifier = "a-verifier-of-the-product-that-is-long-enough-1234567890";
  const std::string url =
      vexa::app::auth::authorization_url(config, "state-1", "nonce-1", vexa::app::auth::pkce_challenge(verifier));

  auto answer = get(url);
  ASSERT_EQ(answer.status, 303) << answer.body;
  const std::string interaction = absolute(std::string(answer.header("Location").value_or("")));
  ASSERT_NE(interaction.find("/interaction/"), std::string::npos);
  answer = get(interaction);
  ASSERT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("Sign in to VEXA"), std::string::npos);

  // A wrong password for an unknown address is refused on the page.
  answer =
      post(interaction + "/login", "email=ada%40example.com&password=nope-nope", "application/x-www-form-urlencoded");
  EXPECT_EQ(answer.status, 401);
  EXPECT_NE(answer.body.find("Wrong e-mail or password."), std::string::npos);

  answer = post(interaction + "/signup",
                form_encode({{"name", "Ada Player"}, {"email", "Ada@Example.com"}, {"password", "correct horse"}}),
                "application/x-www-form-urlencoded");
  ASSERT_EQ(answer.status, 303) << answer.body;
  answer = get(absolute(std::string(answer.header("Location").value_or(""))));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_NE(answer.body.find("You are signed in"), std::string::npos);
  ASSERT_TRUE(wait_for([&] { return read_text(deep_link_log_).find('\n') != std::string::npos; }));
  const std::string link = read_text(deep_link_log_);
  ASSERT_TRUE(link.starts_with("vexa://auth/callback?")) << link;
  EXPECT_EQ(query_value(link, "state"), "state-1");
  const std::string code = query_value(link.substr(0, link.find('\n')), "code");
  ASSERT_FALSE(code.empty());

  // The key the ID tokens are signed with is the one the program is told to pick.
  answer = get(config.base_url + "/.well-known/jwks.json");
  auto keys = vexa::app::auth::read_jwks(answer.body);
  ASSERT_TRUE(keys.has_value());
  const vexa::app::auth::Jwk* chosen = nullptr;
  for (const auto& k : *keys)
    if (k.kid == env_["VEXA_AUTH_KEY_ID"]) chosen = &k;
  ASSERT_NE(chosen, nullptr);
  auto key = vexa::app::auth::VerificationKey::from_components(chosen->n, chosen->e);
  ASSERT_TRUE(key.has_value());

  // A wrong verifier gets no tokens.
  answer = post(config.base_url + "/oauth/token",
                form_encode({{"grant_type", "authorization_code"},
                             {"client_id", config.client_id},
                             {"code", code},
                             {"code_verifier", verifier + "x"},
                             {"redirect_uri", config.redirect_uri}}),
                "application/x-www-form-urlencoded");
  EXPECT_EQ(answer.status, 400);

  // A new code, since a refused use spends the old one.
  cookies_.clear();
  answer =
      get(vexa::app::auth::authorization_url(config, "state-2", "nonce-2", vexa::app::auth::pkce_challenge(verifier)));
  ASSERT_EQ(answer.status, 303);
  const std::string second = absolute(std::string(answer.header("Location").value_or("")));
  answer = post(second + "/login", form_encode({{"email", "ada@example.com"}, {"password", "correct horse"}}),
                "application/x-www-form-urlencoded");
  ASSERT_EQ(answer.status, 303) << answer.body;
  answer = get(absolute(std::string(answer.header("Location").value_or(""))));
  ASSERT_EQ(answer.status, 200);
  ASSERT_TRUE(wait_for([&] { return read_text(deep_link_log_).find("state=state-2") != std::string::npos; }));
  const std::string all = read_text(deep_link_log_);
  const std::string second_link = all.substr(all.find('\n') + 1);
  const std::string second_code = query_value(second_link.substr(0, second_link.find('\n')), "code");

  answer = post(config.base_url + "/oauth/token",
                form_encode({{"grant_type", "authorization_code"},
                             {"client_id", config.client_id},
                             {"code", second_code},
                             {"code_verifier", verifier},
                             {"redirect_uri", config.redirect_uri}}),
                "application/x-www-form-urlencoded");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto tokens = nlohmann::json::parse(answer.body);
  ASSERT_TRUE(tokens.contains("refresh_token"));
  const auto now = std::chrono::system_clock::now();
  auto user = vexa::app::auth::decode_id_token(tokens["id_token"].get<std::string>(), *key,
                                               {config.client_id, config.issuer(), "nonce-2", now});
  ASSERT_TRUE(user.has_value()) << user.error().wrapped;
  EXPECT_EQ(user->name.value_or(""), "Ada Player");
  EXPECT_EQ(user->email.value_or(""), "ada@example.com");
  EXPECT_TRUE(user->sub.starts_with("local|"));

  // Refresh with a form body, then (as the program sends it) with a JSON body.
  answer = post(config.base_url + "/oauth/token",
                form_encode({{"grant_type", "refresh_token"},
                             {"client_id", config.client_id},
                             {"refresh_token", tokens["refresh_token"].get<std::string>()}}),
                "application/x-www-form-urlencoded");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto refreshed = nlohmann::json::parse(answer.body);
  auto again = vexa::app::auth::decode_id_token(refreshed["id_token"].get<std::string>(), *key,
                                                {config.client_id, config.issuer(), std::nullopt, now});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->sub, user->sub);
  nlohmann::json json_body = {{"audience", config.audience},
                              {"client_id", config.client_id},
                              {"grant_type", "refresh_token"},
                              {"refresh_token", refreshed["refresh_token"]}};
  answer = post(config.base_url + "/oauth/token", json_body.dump(), "application/json");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto latest = nlohmann::json::parse(answer.body);

  // The account API knows the signed-in account by its access token.
  const auto paths = vexa::app::auth::load_account_api_config();
  const std::string check = env_["VEXA_ACCOUNT_API_URL"] + paths.email_verification_check_path;
  answer =
      post(check, "", "application/json", {{"Authorization", "Bearer " + latest["access_token"].get<std::string>()}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto status = nlohmann::json::parse(answer.body);
  EXPECT_EQ(status["email"], "ada@example.com");
  EXPECT_EQ(status["email_verified"], true);
  answer = post(check, "", "application/json", {{"Authorization", "Bearer not-a-token"}});
  EXPECT_EQ(answer.status, 401);
  const std::string support_token = env_["VEXA_ACCOUNT_API_URL"] + paths.support_token_path;
  answer = post(support_token, "", "application/json",
                {{"Authorization", "Bearer " + latest["access_token"].get<std::string>()}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_TRUE(nlohmann::json::parse(answer.body)["token"].get<std::string>().starts_with("sup_"));
  answer = post(support_token, "", "application/json", {{"Authorization", "Bearer not-a-token"}});
  EXPECT_EQ(answer.status, 401);

  // A refresh token used twice is refused (it was rotated away).
  answer = post(config.base_url + "/oauth/token",
                form_encode({{"grant_type", "refresh_token"},
                             {"client_id", config.client_id},
                             {"refresh_token", tokens["refresh_token"].get<std::string>()}}),
                "application/x-www-form-urlencoded");
  EXPECT_EQ(answer.status, 400);
}

TEST_F(LocalServices, EveryServiceAnswersARoundTrip) {
  // IP echo: the public address while no tunnel is up.
  const std::string urls = env_["VEXA_IP_ECHO_URLS"];
  auto answer = get(urls.substr(0, urls.find(',')));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "192.0.2.77\n");

  // Update server: a signed newer release.
  answer = get(env_["VEXA_UPDATE_URL"] + "/windows/x86_64/0.0.1");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto manifest = nlohmann::json::parse(answer.body);
  EXPECT_TRUE(manifest.contains("version"));
  EXPECT_FALSE(env_["VEXA_UPDATE_PUBLIC_KEY"].empty());

  // Support: over TLS like the other services, its certificate one the program's window takes for
  // the chat's host (its page's WebSocket reads no SSL_CERT_FILE).
  EXPECT_TRUE(env_["VEXA_SUPPORT_URL"].starts_with("https://127.0.0.1:")) << env_["VEXA_SUPPORT_URL"];
  EXPECT_EQ(env_["VEXA_LOCAL_TLS_HOST"], "127.0.0.1");
  const auto trusted = vexa::shell::check_trusted_server(
      {env_["VEXA_LOCAL_TLS_CERT"], env_["VEXA_LOCAL_TLS_HOST"], env_["SSL_CERT_FILE"]});
  EXPECT_TRUE(trusted.has_value()) << trusted.error();
  // A message in the product's own form gets the backend's answer in the conversation, which
  // keeps the user's text and quotes it.
  const auto parts = vexa::app::support::natter_text_parts(
      "My boost does nothing", {.locale = "en", .echo_id = "echo-1", .conversation_id = std::nullopt});
  answer = post(env_["VEXA_SUPPORT_URL"] + "/api/chat/messages", vexa::app::support::encode_form(parts, "b"),
                "multipart/form-data; boundary=b", {{"Authorization", "Bearer sup_0123456789abcdef0123456789abcdef"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  std::string history;
  ASSERT_TRUE(wait_for([&] {
    history = read_text(root_ / "services" / "support" / "history.json");
    return history.find("VEXA Support") != std::string::npos;
  }));
  answer = get(env_["VEXA_SUPPORT_URL"] + "/api/chat/history",
               {{"Authorization", "Bearer sup_0123456789abcdef0123456789abcdef"}});
  ASSERT_EQ(answer.status, 200);
  auto conversation = nlohmann::json::parse(answer.body);
  ASSERT_EQ(conversation["messages"].size(), 2u);
  EXPECT_EQ(conversation["messages"][0]["content"], "My boost does nothing");
  EXPECT_EQ(conversation["messages"][1]["message_type"], 1);
  EXPECT_NE(conversation["messages"][1]["content"].get<std::string>().find("We got: \"My boost does nothing\""),
            std::string::npos)
      << conversation["messages"][1]["content"];

  // The account API without a session: the check refuses.
  answer = get(env_["VEXA_ACCOUNT_API_URL"] + "/nothing-here");
  EXPECT_EQ(answer.status, 404);

  // The page a link shows, with the link's text escaped.
  answer = get(env_["VEXA_LOCAL_LINK_PAGE"] +
               "?url=" + vexa::app::auth::percent_encode("https://learn.vexa-digital.invalid/a?<script>"));
  ASSERT_EQ(answer.status, 200);
  EXPECT_NE(answer.body.find("a VEXA Learn article"), std::string::npos);
  EXPECT_NE(answer.body.find("&lt;script&gt;"), std::string::npos);
  EXPECT_EQ(answer.body.find("<script>"), std::string::npos);

  // The simulated network: every server's peer answers, the test's fault entry is kept.
  auto peers = nlohmann::json::parse(read_text(root_ / "wireguard" / "peers.json"));
  EXPECT_EQ(peers["203.0.113.11:443"]["handshake_after_ms"], 150);
  EXPECT_EQ(peers["203.0.113.21:443"], nlohmann::json({{"read_error", 31}}));
  auto icmp = nlohmann::json::parse(read_text(root_ / "network" / "icmp.json"));
  EXPECT_EQ(icmp["198.51.100.41"][0], 231);
}

}  // namespace

namespace {

namespace wg = vexa::platform::wireguard;

TEST_F(LocalServices, AServerOfTheListAnswersHandshakesAndTheEchoesSeeItsAddressThroughTheTunnel) {
  auto module = vexa::platform::host::make_wireguard_library_loader(root_)->load("wireguard");
  ASSERT_TRUE(module.has_value());
  auto& m = **module;
  auto adapter = m.create_adapter(u"VEXA VPN", u"VEXA VPN Adapter", std::nullopt);
  ASSERT_TRUE(adapter.has_value());
  wg::Configuration config;
  config.replace_peers = true;
  wg::Peer peer;
  peer.public_key = wg::Key{};
  peer.public_key->fill(11);
  peer.endpoint = wg::Endpoint{wg::kFamilyIpv4, {203, 0, 113, 11}, 443};
  config.peers = {peer};
  ASSERT_TRUE(m.set_configuration(*adapter, vexa::platform::encode_wireguard_configuration(config)));
  ASSERT_TRUE(m.set_adapter_state(*adapter, wg::AdapterState::Up));

  const auto handshake = [&] {
    std::vector<std::uint8_t> buffer(4096);
    std::uint32_t bytes = 0;
    if (!m.get_configuration(*adapter, buffer, bytes)) return std::int64_t{0};
    auto read = vexa::platform::decode_wireguard_configuration(std::span(buffer.data(), bytes));
    return read && read->peers.size() == 1 ? read->peers[0].last_handshake : std::int64_t{0};
  };
  EXPECT_TRUE(wait_for([&] { return handshake() > 0; }, std::chrono::seconds(10))) << "no handshake";

  const std::string urls = env_["VEXA_IP_ECHO_URLS"];
  for (const auto& url : {urls.substr(0, urls.find(',')), urls.substr(urls.rfind(',') + 1)}) {
    auto answer = get(url);
    EXPECT_EQ(answer.body, "203.0.113.11\n") << url;
  }
  m.close_adapter(*adapter);
  EXPECT_EQ(get(urls.substr(0, urls.find(','))).body, "192.0.2.77\n");
}

}  // namespace

namespace {

// The host's opener hands every address it opens to VEXA_HOST_OPENER (scripts/run's open-url)
// as one argument, however the address is spelled, and still records it.
TEST(HostOpener, StartsTheConfiguredOpenerWithTheAddressAsItsOneArgument) {
  const fs::path root = fs::temp_directory_path() / ("vexa_host_opener_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path seen = root / "seen.txt";
  const fs::path opener = root / "opener.sh";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << seen.string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  setenv("VEXA_HOST_OPENER", opener.c_str(), 1);
  auto launcher = vexa::platform::host::make_url_launcher(root, nullptr);
  const std::string url = "https://learn.vexa-digital.invalid/a b?x=1&y=$(touch " + (root / "pwned").string() + ")";
  EXPECT_TRUE(launcher->open_url(url).has_value());
  EXPECT_TRUE(wait_for([&] { return read_text(seen).find('\n') != std::string::npos; }, std::chrono::seconds(20)));
  unsetenv("VEXA_HOST_OPENER");
  EXPECT_EQ(read_text(seen), "1|" + url + "\n");
  EXPECT_FALSE(fs::exists(root / "pwned"));
  EXPECT_NE(read_text(root / "desktop" / "opened.jsonl").find("learn.vexa-digital.invalid"), std::string::npos);
  fs::remove_all(root);
}

// An opener that could show nothing (its exit status is not 0) makes the open fail, as
// ShellExecute fails when nothing handles the address: the caller learns it.
TEST(HostOpener, AnOpenerThatShowsNothingIsAFailedOpen) {
  const fs::path root = fs::temp_directory_path() / ("vexa_host_opener_fails_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path opener = root / "opener.sh";
  std::ofstream(opener) << "#!/bin/sh\necho 'no browser could show it' >&2\nexit 1\n";
  fs::permissions(opener, fs::perms::owner_all);
  setenv("VEXA_HOST_OPENER", opener.c_str(), 1);
  auto launcher = vexa::platform::host::make_url_launcher(root, nullptr);
  const auto failed = launcher->open_url("https://127.0.0.1:9/authorize?x=1");
  setenv("VEXA_HOST_OPENER", "/nonexistent/opener", 1);
  const auto missing = launcher->open_url("https://127.0.0.1:9/authorize?x=2");
  unsetenv("VEXA_HOST_OPENER");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, 1155u);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, 1155u);
  fs::remove_all(root);
}

}  // namespace

namespace {

// services/local/open-url shows an address in Chromium, else xdg-open, else the shell's
// web_window.exe (VEXA_LOCAL_WEB_WINDOW); VEXA_LOCAL_BROWSER picks the first to try. A browser
// that fails at its start (Chromium run as root) shows nothing and the next one is tried; when
// none can show it the opener fails with the reasons. Each case runs the opener with a PATH that
// holds only the tools it needs and the browsers of the case, all stand-ins that note their
// arguments (a failing one writes Chromium's refusal and ends with 1).
struct OpenerCase {
  std::string name;
  std::vector<std::string> browsers;  // stand-ins on PATH
  std::vector<std::string> failing;   // of those, the ones that fail at their start
  bool window = true;                 // VEXA_LOCAL_WEB_WINDOW names a working window
  std::string choice;                 // VEXA_LOCAL_BROWSER
  std::string shown_by;               // empty: nothing shows it, the opener fails
};
const OpenerCase kOpenerCases[] = {
    {"chromium_first", {"chromium", "xdg-open"}, {}, true, "", "chromium"},
    {"xdg_open_without_chromium", {"xdg-open"}, {}, true, "", "xdg-open"},
    {"the_window_without_a_browser", {}, {}, true, "", "web_window"},
    {"the_window_chosen", {"chromium", "xdg-open"}, {}, true, "window", "web_window"},
    {"xdg_open_when_chromium_refuses", {"chromium", "xdg-open"}, {"chromium"}, true, "", "xdg-open"},
    {"the_window_when_every_browser_fails", {"chromium", "xdg-open"}, {"chromium", "xdg-open"}, true, "", "web_window"},
    {"the_window_when_the_chosen_browser_fails", {"chromium"}, {"chromium"}, true, "chromium", "web_window"},
    {"nothing_shows_it", {"chromium"}, {"chromium"}, false, "", ""},
};

TEST(LocalOpener, ShowsTheAddressInTheFirstBrowserThatCanElseInTheShellsWindowElseFails) {
  const std::string open_url = fs::path(VEXA_IDENTITY_PACKAGE).parent_path() / "open-url";
  for (const auto& c : kOpenerCases) {
    SCOPED_TRACE(c.name);
    const fs::path root = fs::temp_directory_path() / ("vexa_local_opener_" + std::to_string(getpid()) + "_" + c.name);
    fs::remove_all(root);
    // Removed however the case ends, a failed assertion included.
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removed(&root, [](const fs::path* p) {
      std::error_code ec;
      fs::remove_all(*p, ec);
    });
    const fs::path path_dir = root / "bin", seen = root / "seen.txt", tried = root / "tried.txt";
    fs::create_directories(path_dir);
    for (const char* tool : {"bash", "mkdir", "setsid", "curl", "node", "sleep", "tail"})
      if (const fs::path real = fs::path("/usr/bin") / tool; fs::exists(real))
        fs::create_symlink(real, path_dir / tool);
    auto stand_in = [&](const fs::path& file, const std::string& name, bool fails) {
      std::ofstream out(file);
      out << "#!/bin/bash\nprintf '%s\\n' '" << name << "' >> '" << tried.string() << "'\n";
      if (fails)
        out << "echo 'Running as root without --no-sandbox is not supported.' >&2\nexit 1\n";
      else
        out << "printf '%s %s\\n' '" << name << "' \"$*\" >> '" << seen.string() << "'\n";
      out.close();
      fs::permissions(file, fs::perms::owner_all);
    };
    for (const auto& b : c.browsers) stand_in(path_dir / b, b, std::ranges::find(c.failing, b) != c.failing.end());
    stand_in(root / "web_window.exe", "web_window", false);

    const std::string url = "https://127.0.0.1:9/authorize?client_id=x&state=1";
    std::vector<std::string> env = {"PATH=" + path_dir.string(), "DISPLAY=:0", "VEXA_HOST_ROOT=" + root.string()};
    if (c.window) env.push_back("VEXA_LOCAL_WEB_WINDOW=" + (root / "web_window.exe").string());
    if (!c.choice.empty()) env.push_back("VEXA_LOCAL_BROWSER=" + c.choice);
    std::vector<std::string> argv = {"/usr/bin/bash", open_url, url};
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string log = read_text(root / "services" / "opener.log");
    EXPECT_NE(log.find(url), std::string::npos);
    for (const auto& f : c.failing)
      EXPECT_NE(log.find(f + " could not show " + url + ": exit code 1: Running as root"), std::string::npos) << log;
    if (c.shown_by.empty()) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
      EXPECT_NE(log.find("no browser could show " + url + ": chromium ended with exit code 1"), std::string::npos)
          << log;
      EXPECT_FALSE(fs::exists(seen));
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    // The browser runs in a session of its own after the opener ended: its note is waited for.
    ASSERT_TRUE(wait_for([&] { return read_text(seen).find('\n') != std::string::npos; }, std::chrono::seconds(20)));
    const std::string shown = read_text(seen);
    EXPECT_TRUE(shown.starts_with(c.shown_by + " ")) << shown;
    EXPECT_NE(shown.find(url), std::string::npos) << shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << shown;
    EXPECT_NE(log.find("shown by " + std::string(c.shown_by == "web_window" ? "window" : c.shown_by)),
              std::string::npos)
        << log;
  }
}

}  // namespace

namespace {

// services/local/show-dialog shows the host's dialogs with zenity (VEXA_LOCAL_ZENITY names a
// stand-in here that notes its arguments, one a line, prints the pick it is given and ends with
// the status it is given). Its own exit status is 0 or 1 as zenity's, and 2 when nothing could be
// shown.
// Starts show-dialog with `arguments` and the stand-in `zenity`, its standard output into `out`
// (-1: this process's); -1 when it could not be started.
pid_t start_show_dialog(const std::vector<std::string>& arguments, const fs::path& zenity, int out = -1) {
  const std::string show_dialog = fs::path(VEXA_IDENTITY_PACKAGE).parent_path() / "show-dialog";
  std::vector<std::string> argv = {"/usr/bin/bash", show_dialog};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VEXA_LOCAL_ZENITY=" + zenity.string()};
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct ShowDialogCase {
  std::string name;
  std::vector<std::string> arguments;  // show-dialog's
  std::string pick;                    // what the stand-in prints
  int zenity_status = 0;
  std::vector<std::string> zenity_arguments;  // empty: zenity is not run
  int status = 0;
};

TEST(LocalDialogs, ShowDialogAsksZenityForEachDialogAndAnswersByItsStatus) {
  const vexa::TempFolder folder{"vexa-local-dialogs"};
  const fs::path& root = folder.path();
  const fs::path zenity = root / "zenity", noted = root / "arguments.txt", pick = root / "pick.txt",
                 status_file = root / "status.txt";
  std::ofstream(zenity) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << noted.string() << "'\ncat '" << pick.string()
                        << "'\nexit \"$(cat '" << status_file.string() << "')\"\n";
  fs::permissions(zenity, fs::perms::owner_all);

  const ShowDialogCase cases[] = {
      {"save",
       {"save", "Export Debug Info", "/home/u/Documents/VEXA-debug.bin", "Debug Info|bin"},
       "/home/u/Documents/mine.bin",
       0,
       {"--title=Export Debug Info", "--file-selection", "--save", "--confirm-overwrite",
        "--filename=/home/u/Documents/VEXA-debug.bin", "--file-filter=Debug Info | *.bin", "--file-filter=* | *"},
       0},
      {"open_several",
       {"open", "Pick", "/home/u/Documents/", "1", "0", "Images|png jpg"},
       "/a.png\n/b.jpg",
       0,
       {"--title=Pick", "--file-selection", "--filename=/home/u/Documents/", "--multiple", "--separator=", "",
        "--file-filter=Images | *.png *.jpg", "--file-filter=* | *"},
       0},
      {"open_a_folder_cancelled",
       {"open", "Folder", "/home/u", "0", "1"},
       "",
       1,
       {"--title=Folder", "--file-selection", "--filename=/home/u/", "--directory"},
       1},
      {"yes_no",
       {"message", "Restart", "Restart <b>now</b>?", "warning", "yesno"},
       "",
       1,
       {"--title=Restart", "--text=Restart <b>now</b>?", "--no-markup", "--no-wrap", "--question", "--ok-label=Yes",
        "--cancel-label=No"},
       1},
      {"an_error_box",
       {"message", "Failed", "It failed", "error", "ok"},
       "",
       0,
       {"--title=Failed", "--text=It failed", "--no-markup", "--no-wrap", "--error"},
       0},
      {"zenity_failing",
       {"save", "Save", "/x"},
       "",
       5,
       {"--title=Save", "--file-selection", "--save", "--confirm-overwrite", "--filename=/x"},
       2},
      {"an_unknown_dialog", {"print", "x"}, "", 0, {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(noted);
    std::ofstream(pick) << c.pick << (c.pick.empty() ? "" : "\n");
    std::ofstream(status_file) << c.zenity_status << "\n";
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = start_show_dialog(c.arguments, zenity, out[1]);
    close(out[1]);
    ASSERT_GT(pid, 0);
    std::string printed;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    if (c.zenity_arguments.empty()) {
      EXPECT_FALSE(fs::exists(noted));
      continue;
    }
    std::vector<std::string> seen;
    std::ifstream in(noted);
    for (std::string line; std::getline(in, line);) seen.push_back(line);
    EXPECT_EQ(seen, c.zenity_arguments);
    EXPECT_EQ(printed, c.pick.empty() ? "" : c.pick + "\n");
  }
}

// The host ends a dialog's program with SIGTERM when the program that asked for it ends;
// show-dialog then ends the zenity it started.
TEST(LocalDialogs, ShowDialogEndsZenityWhenItIsTerminated) {
  const vexa::TempFolder folder{"vexa-local-dialog-ends"};
  const fs::path zenity = folder / "zenity", pid_file = folder / "pid";
  std::ofstream(zenity) << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".new'\nmv '" << pid_file.string()
                        << ".new' '" << pid_file.string() << "'\nexec sleep 600\n";
  fs::permissions(zenity, fs::perms::owner_all);
  const pid_t pid = start_show_dialog({"save", "Save", "/x"}, zenity);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for([&] { return fs::exists(pid_file); }, std::chrono::seconds(20)));
  pid_t shown = 0;
  std::ifstream(pid_file) >> shown;
  ASSERT_GT(shown, 0);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  const bool ended = wait_for([&] { return kill(shown, 0) != 0; }, std::chrono::seconds(20));
  EXPECT_TRUE(ended) << "zenity outlived show-dialog";
  if (!ended) kill(shown, SIGKILL);
}

}  // namespace
