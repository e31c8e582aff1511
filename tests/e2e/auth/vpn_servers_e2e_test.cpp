// The VPN server list, its pings and the public IP lookup end to end: the real VEXA.exe signed in
// against the fake identity provider, the server list from the fake account API, ICMP echoes
// scripted in the host root and three IP echo fakes, driven as the window `main`.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "libs/json/reader.h"
#include "libs/platform/host/host_icmp_echo.h"
#include "src/auth/account_api/account_api_config.h"
#include "tests/e2e/auth/account_desktop.h"
#include "tests/fakes/account_api.h"
#include "tests/fakes/ip_echo.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

class VpnServersE2e : public AccountDesktop {
 protected:
  VpnServersE2e() : AccountDesktop("vexa-vpn-servers-e2e") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AccountDesktop::SetUp());
    api_ = std::make_unique<fakes::AccountApi>(tls_, fakes::AccountApi::key_from_root(root_.root()));
    echo_ = std::make_unique<fakes::IpEchoServices>(tls_);
  }

  std::vector<std::string> env() const override {
    auto all = AccountDesktop::env();
    all.push_back("VEXA_ACCOUNT_API_URL=" + api_->base_url());
    all.push_back("VEXA_IP_ECHO_URLS=" + echo_->urls());
    return all;
  }

  std::unique_ptr<shell::BridgeClient> window(const std::string& label, const std::string& event) {
    auto w = root_.window(label);
    if (w) {
      EXPECT_TRUE(w->listen(event).has_value());
    }
    return w;
  }
  std::size_t list_requests() const { return api_->requests_to(api_->paths().get_server_list_path).size(); }

  std::unique_ptr<fakes::AccountApi> api_;
  std::unique_ptr<fakes::IpEchoServices> echo_;
};

TEST_F(VpnServersE2e, ListIsNormalisedKeptAndShownAgainAfterARestart) {
  {
    auto program = start();
    auto main = window("main", "auth_state_change");
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->listen("server_list_updated").has_value());
    sign_in(*main);
    auto list = main->invoke("load_server_list", json::Value::object());
    auto again = main->invoke("load_server_list", json::Value::object());
    ASSERT_TRUE(list.has_value()) << list.error().dump() << root_.log();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*list, *again);
    EXPECT_EQ(list_requests(), 1u) << "the second load is answered from memory";
    ASSERT_EQ(list->size(), 3u);
    for (const auto& entry : *list)
      for (const auto& group : entry["groups"]) EXPECT_TRUE(group["rtt_ping"].is_null());
    EXPECT_EQ((*list)[1]["name"], "VAVIDUDO Spain");
    EXPECT_EQ((*list)[1]["groups"][0]["city"], "Madrid (vavidudo)");

    EXPECT_TRUE(root_.wait_for_log("vpn ping run summary: run_id=1 health=unavailable")) << root_.log();
    ASSERT_TRUE(
        platform::host::sim_set_icmp_answer(root_.root(), "198.51.100.11", json::Value{10, 11, 12, 14}).has_value());
    auto pinged = main->invoke("refresh_server_pings", json::Value::object());
    ASSERT_TRUE(pinged.has_value()) << pinged.error().dump();
    auto updated = next(*main, "server_list_updated");
    ASSERT_TRUE(updated.has_value()) << root_.log();
    EXPECT_EQ((*updated)[0]["groups"][0]["rtt_ping"], 11);
  }
  // A new start, signed in with the session the first one stored (a second sign-in would replace
  // it while the list loads), shows the stored copy (without its times) before it asks the
  // account API.
  auto program = start();
  auto main = window("main", "auth_state_change");
  ASSERT_TRUE(main);
  auto restored = main->invoke("get_auth_state", json::Value::object());
  ASSERT_TRUE(restored.has_value()) << restored.error().dump() << root_.log();
  ASSERT_TRUE(main->listen("server_list_updated").has_value());
  auto list = main->invoke("load_server_list", json::Value::object());
  ASSERT_TRUE(list.has_value()) << list.error().dump() << root_.log();
  auto shown = next(*main, "server_list_updated");
  ASSERT_TRUE(shown.has_value()) << root_.log();
  EXPECT_EQ(shown->size(), 3u);
  EXPECT_TRUE((*shown)[0]["groups"][0]["rtt_ping"].is_null());
  EXPECT_EQ(list_requests(), 2u);
}

TEST_F(VpnServersE2e, PublicIpIsTrimmedAnnouncedAndSkipsAnHtmlPage) {
  auto program = start();
  auto main = window("main", "vpn_ip_updated");
  ASSERT_TRUE(main);
  // The service's first VPN state starts a lookup of its own; this test's lookups come after it.
  ASSERT_TRUE(root_.wait_for_log("public IP detected: 203.0.113.1")) << root_.log();
  const std::size_t before = echo_->request_count(0);
  echo_->set_answer(0, fakes::IpEchoServices::text("  198.51.100.7\r\n"));
  auto first = main->invoke("get_public_ip", json::Value::object());
  // A call that arrives while the service's own lookup is ending shares that lookup's answer and
  // asks nobody; the next call asks again.
  if (first && *first == json::Value("203.0.113.1")) first = main->invoke("get_public_ip", json::Value::object());
  ASSERT_TRUE(first.has_value()) << first.error().dump() << root_.log();
  EXPECT_EQ(*first, json::Value("198.51.100.7"));
  EXPECT_EQ(echo_->request_count(0), before + 1);
  EXPECT_EQ(echo_->request_count(1), 0u) << "the first provider answered";
  std::optional<json::Value> announced;
  do announced = next(*main, "vpn_ip_updated");
  while (announced && announced->dump() != R"(["198.51.100.7",false])");
  EXPECT_TRUE(announced.has_value()) << "vpn_ip_updated with the trimmed address";
  auto state = main->invoke("get_vpn_state", json::Value::object());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)["private_ip"], "198.51.100.7");

  echo_->set_answer(0, fakes::IpEchoServices::text("<html><body>Service Unavailable</body></html>", 503));
  EXPECT_EQ(main->invoke("get_public_ip", json::Value::object()).value_or(json::Value()), json::Value("203.0.113.2"));
}

TEST_F(VpnServersE2e, TwoPagesAskingAtOnceShareOneRequest) {
  auto program = start();
  auto main = window("main", "auth_state_change");
  auto other = window("main", "vpn_ip_updated");
  ASSERT_TRUE(main);
  ASSERT_TRUE(other);
  sign_in(*main);
  // The service's first VPN state starts a lookup of its own; this test's lookups come after it.
  ASSERT_TRUE(root_.wait_for_log("public IP detected: 203.0.113.1")) << root_.log();

  // A slow answer keeps the first load in flight while the second page asks.
  auto slow = fakes::AccountApi::json(200, api_->sealed_server_list(fakes::AccountApi::default_server_list()));
  slow.headers = {{"Content-Type", "application/octet-stream"}};
  slow.delay = 1s;
  api_->script(api_->paths().get_server_list_path, slow);
  auto second =
      std::async(std::launch::async, [&] { return other->invoke("load_server_list", json::Value::object()); });
  auto first = main->invoke("load_server_list", json::Value::object());
  auto second_list = second.get();
  ASSERT_TRUE(first.has_value()) << first.error().dump() << root_.log();
  ASSERT_TRUE(second_list.has_value()) << second_list.error().dump();
  EXPECT_EQ(*first, *second_list);
  EXPECT_EQ(first->size(), 3u);
  EXPECT_EQ(list_requests(), 1u);

  auto echo = fakes::IpEchoServices::text("198.51.100.9");
  echo.delay = 1s;
  echo_->set_answer(0, echo);
  const std::size_t before = echo_->request_count(0);
  auto other_ip = std::async(std::launch::async, [&] { return other->invoke("get_public_ip", json::Value::object()); });
  auto ip = main->invoke("get_public_ip", json::Value::object());
  auto second_ip = other_ip.get();
  ASSERT_TRUE(ip.has_value()) << ip.error().dump() << root_.log();
  ASSERT_TRUE(second_ip.has_value()) << second_ip.error().dump();
  EXPECT_EQ(*ip, json::Value("198.51.100.9"));
  EXPECT_EQ(*second_ip, *ip);
  EXPECT_EQ(echo_->request_count(0), before + 1) << "one provider series for both";
  EXPECT_EQ(echo_->request_count(1), 0u);
}

// The same program against fake_services.exe, whose script answers the first server-list request
// with an error and then a list of its own.
class VpnFakeServicesE2e : public AccountDesktop {
 protected:
  VpnFakeServicesE2e() : AccountDesktop("vexa-vpn-fake-services-e2e") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AccountDesktop::SetUp());
    const auto folder = root_.root() / "fake-services";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "script.json") << json::Value{
        {"identity_provider", {{"tls_folder", folder.string()}}},
        {"account_api",
         {{"answers", {{"server_list", json::Value::array({{{"status", 503}, {"body", "down"}}})}}},
          {"servers",
           json::Value::array(
               {{{"id", 7},
                 {"name", "Norway"},
                 {"country_code", "NO"},
                 {"status", 1},
                 {"groups", json::Value::array({{{"id", 71},
                                                 {"city", "Oslo"},
                                                 {"nick", "osl"},
                                                 {"ping_ip", "198.51.100.71"},
                                                 {"nodes", json::Value::array()},
                                                 {"wg_pubkey", "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="},
                                                 {"rtt_ping", 5}}})}}})}}},
        {"ip_echo", json::Value::object()}}.dump();
    fakes_ = std::make_unique<DesktopProcess>(
        root_.root(),
        std::vector<std::string>{"--script", (folder / "script.json").string(), "--ready",
                                 (folder / "ready.json").string(), "--requests", (folder / "requests.jsonl").string()},
        -1, std::vector<std::string>{}, kBin + "/fake_services.exe");
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(folder / "ready.json") && fakes_->running() &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    auto ready = json::parse(read(folder / "ready.json"));
    ASSERT_TRUE(ready.has_value()) << "fake_services.exe did not start";
    api_url_ = (*ready)["account_api"]["base_url"].get<std::string>();
    echo_urls_ = (*ready)["ip_echo"]["urls"].get<std::string>();
    // One file trusting both certificates: the test's identity provider's and the fakes'.
    certificates_ = folder / "trusted.pem";
    std::ofstream(certificates_) << read(tls_.certificate_pem)
                                 << read((*ready)["account_api"]["certificate"].get<std::string>());
  }

  std::vector<std::string> env() const override {
    std::vector<std::string> all;
    for (auto& e : AccountDesktop::env())
      if (!e.starts_with("SSL_CERT_FILE=")) all.push_back(e);
    all.push_back("SSL_CERT_FILE=" + certificates_.string());
    all.push_back("VEXA_ACCOUNT_API_URL=" + api_url_);
    all.push_back("VEXA_IP_ECHO_URLS=" + echo_urls_);
    return all;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<DesktopProcess> fakes_;
  std::string api_url_, echo_urls_;
  std::filesystem::path certificates_;
};

TEST_F(VpnFakeServicesE2e, TheScriptedErrorComesFirstThenTheScriptedList) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->listen("auth_state_change").has_value());
  sign_in(*main);
  auto refused = main->invoke("load_server_list", json::Value::object());
  EXPECT_FALSE(refused.has_value()) << refused->dump();
  auto list = main->invoke("load_server_list", json::Value::object());
  ASSERT_TRUE(list.has_value()) << list.error().dump() << root_.log();
  ASSERT_EQ(list->size(), 1u) << list->dump();
  EXPECT_EQ((*list)[0]["name"], "Norway");
  EXPECT_EQ((*list)[0]["groups"][0]["city"], "Oslo");
  EXPECT_TRUE((*list)[0]["groups"][0]["rtt_ping"].is_null());
  // A group without nodes is refused before the connection route is asked.
  auto enabled =
      main->invoke("enable_vpn", json::Value{{"group", (*list)[0]["groups"][0]}, {"localNetworkAccess", false}});
  EXPECT_EQ(enabled ? *enabled : enabled.error(), json::Value("empty_nodes"));
  EXPECT_EQ(main->invoke("get_public_ip", json::Value::object()).value_or(json::Value()), json::Value("203.0.113.1"));

  const std::string list_path = app::auth::load_account_api_config().get_server_list_path;
  const auto requests = root_.root() / "fake-services" / "requests.jsonl";
  std::size_t gets = 0;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (gets < 2 && std::chrono::steady_clock::now() < until) {
    gets = 0;
    std::istringstream lines(read(requests));
    for (std::string line; std::getline(lines, line);)
      if (auto r = json::parse(line); r && (*r)["service"] == "account_api" && (*r)["target"] == list_path) ++gets;
    if (gets < 2) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(gets, 2u) << read(requests);
}

}  // namespace
}  // namespace vexa::e2e
