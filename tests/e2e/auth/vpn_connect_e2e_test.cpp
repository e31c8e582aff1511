// Connecting the VPN end to end: the real VEXA.exe signed in against the fake identity provider,
// the connection settings from the fake account API, and the real vexa_service.exe bringing the
// simulated tunnel up (its peer scripted to answer the handshake), driven as the window `main`.

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "libs/json/reader.h"
#include "libs/platform/host/host_credentials.h"
#include "tests/e2e/auth/account_desktop.h"
#include "tests/fakes/account_api.h"
#include "tests/fakes/ip_echo.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

class VpnConnectE2e : public AccountDesktop {
 protected:
  VpnConnectE2e() : AccountDesktop("vexa-vpn-connect-e2e") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AccountDesktop::SetUp());
    api_ = std::make_unique<fakes::AccountApi>(tls_, fakes::AccountApi::key_from_root(root_.root()));
    echo_ = std::make_unique<fakes::IpEchoServices>(tls_);
    std::filesystem::create_directories(root_.root() / "wireguard");
    std::ofstream(root_.root() / "wireguard" / "peers.json")
        << R"({"203.0.113.21:443": {"handshake_after_ms": 100}, "203.0.113.11:443": {"handshake_after_ms": 100}})";
  }

  std::vector<std::string> env() const override {
    auto all = AccountDesktop::env();
    all.push_back("VEXA_ACCOUNT_API_URL=" + api_->base_url());
    all.push_back("VEXA_IP_ECHO_URLS=" + echo_->urls());
    return all;
  }

  // The command's answer, or its refusal.
  static json::Value answer(shell::BridgeClient& w, std::string_view command, json::Value args) {
    auto got = w.invoke(command, args);
    return got ? *got : got.error();
  }
  std::size_t connection_requests() const { return api_->requests_to(api_->paths().init_vpn_connection_path).size(); }
  std::optional<std::vector<std::uint8_t>> stored_key() const {
    auto rows = platform::host::list_stored_credentials(root_.root());
    if (!rows) return std::nullopt;
    for (const auto& r : *rows)
      if (r.target_name == "VEXA-vpn-private-key.VEXA") return r.protected_secret;
    return std::nullopt;
  }
  // Signs in, waits for the service connection and loads the server list; its "Madrid" group.
  json::Value signed_in_with_list(shell::BridgeClient& main) {
    EXPECT_TRUE(main.listen("auth_state_change").has_value());
    sign_in(main);
    EXPECT_TRUE(root_.wait_for_log("pipe handler: handshake matched, activating connection")) << root_.log();
    auto list = main.invoke("load_server_list", json::Value::object());
    EXPECT_TRUE(list.has_value()) << (list ? "" : list.error().dump()) << root_.log();
    return list ? (*list)[1]["groups"][0] : json::Value();
  }
  static json::Value enable_args(json::Value group) {
    return json::Value{{"group", std::move(group)}, {"localNetworkAccess", false}};
  }

  std::unique_ptr<fakes::AccountApi> api_;
  std::unique_ptr<fakes::IpEchoServices> echo_;
};

TEST_F(VpnConnectE2e, EnableBringsTheTunnelUpWithTheStoredKeyAndNoKeyInTheLog) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->listen("auth_state_change").has_value());
  ASSERT_TRUE(main->listen("vpn_state_changed").has_value());
  sign_in(*main);
  ASSERT_TRUE(root_.wait_for_log("pipe handler: handshake matched, activating connection")) << root_.log();
  auto list = main->invoke("load_server_list", json::Value::object());
  ASSERT_TRUE(list.has_value()) << list.error().dump();
  const json::Value madrid = (*list)[1]["groups"][0];
  auto enabled = main->invoke("enable_vpn", json::Value{{"group", madrid}, {"localNetworkAccess", false}});
  ASSERT_TRUE(enabled.has_value()) << enabled.error().dump() << root_.log();

  bool active = false;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!active && std::chrono::steady_clock::now() < until) {
    auto changed = next(*main, "vpn_state_changed", 1s);
    if (changed && (*changed)["active"] == true) active = true;
  }
  EXPECT_TRUE(active) << root_.log() << root_.service().service_log();
  auto state = main->invoke("get_vpn_state", json::Value::object());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)["active"], true);

  const auto sent = api_->requests_to(api_->paths().init_vpn_connection_path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].header("Authorization").has_value());
  EXPECT_EQ(sent[0].header("X-VEXA-Capabilities").value_or(""), "email-verification-required");
  EXPECT_NE(root_.service().service_log().find("[VPN Host] Handshake established"), std::string::npos)
      << root_.service().service_log();

  auto rows = platform::host::list_stored_credentials(root_.root());
  ASSERT_TRUE(rows.has_value());
  bool stored = false;
  for (const auto& r : *rows) stored = stored || r.target_name == "VEXA-vpn-private-key.VEXA";
  EXPECT_TRUE(stored);
  EXPECT_EQ(root_.log().find(std::string(fakes::AccountApi::kPresharedKey)), std::string::npos);
}

TEST_F(VpnConnectE2e, RefusedConnectionsAnswerTheirTextsAndQueueNothing) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  const json::Value madrid = signed_in_with_list(*main);
  ASSERT_TRUE(madrid.is_object());
  const std::string path = api_->paths().init_vpn_connection_path;

  // A key refresh asked twice: one more request with a fresh pair, then "backend_issue".
  ASSERT_EQ(answer(*main, "enable_vpn", enable_args(madrid)), json::Value(nullptr)) << root_.log();
  ASSERT_TRUE(root_.wait_for_log("initiate_vpn_connection interface request sent")) << root_.log();
  const auto first_key = stored_key();
  ASSERT_TRUE(first_key.has_value());
  ASSERT_EQ(answer(*main, "disable_vpn", json::Value::object()), json::Value(nullptr)) << root_.log();
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    auto state = main->invoke("get_vpn_state", json::Value::object());
    if (state && (*state)["active"] == false && (*state)["changing"] == false) break;
    std::this_thread::sleep_for(20ms);
  }
  const std::size_t before = connection_requests();
  api_->script(path, fakes::AccountApi::json(402, "{}"));
  api_->script(path, fakes::AccountApi::json(402, "{}"));
  EXPECT_EQ(answer(*main, "enable_vpn", enable_args(madrid)), json::Value("backend_issue"));
  EXPECT_EQ(connection_requests(), before + 2);
  EXPECT_NE(stored_key(), first_key) << "the stored pair was replaced";
  auto state = main->invoke("get_vpn_state", json::Value::object());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)["changing"], false);

  // Groups without nodes are refused before any request.
  const std::size_t asked = connection_requests();
  json::Value valencia = madrid;
  valencia.erase("nodes");
  EXPECT_EQ(answer(*main, "enable_vpn", enable_args(valencia)), json::Value("no_nodes"));
  valencia["nodes"] = json::Value::array();
  EXPECT_EQ(answer(*main, "enable_vpn", enable_args(valencia)), json::Value("empty_nodes"));
  EXPECT_EQ(connection_requests(), asked);

  const struct {
    std::string_view name;
    http::testing::FakeResponse reply;
    json::Value text;
  } cases[] = {
      {"31 bytes", http::testing::FakeResponse{.status = 200, .body = std::string(31, 'x')}, "remote_failure"},
      {"re-tagged",
       http::testing::FakeResponse{
           .status = 200,
           .body = api_->sealed_connection_answer(fakes::AccountApi::kPresharedKey, "10.8.0.2/32", "10.8.0.1") + "x"},
       "remote_failure"},
      {"403 verification", fakes::AccountApi::json(403, R"({"error":"email_verification_required","message":"m"})"),
       "ERROR_EMAIL_VERIFICATION_REQUIRED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api_->script(path, c.reply);
    EXPECT_EQ(answer(*main, "enable_vpn", enable_args(madrid)), c.text);
    auto now = main->invoke("get_vpn_state", json::Value::object());
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ((*now)["changing"], false);
    EXPECT_EQ((*now)["active"], false);
  }
  EXPECT_EQ(root_.count_in_log("initiate_vpn_connection interface request sent"), 1u) << "only the first connect";
}

TEST_F(VpnConnectE2e, SigningOutWhileTheAnswerIsUnderWayQueuesNothing) {
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  // A second page of the window, which signs out while the first waits for its answer.
  auto other = root_.window("main");
  ASSERT_TRUE(other);
  const json::Value madrid = signed_in_with_list(*main);
  ASSERT_TRUE(madrid.is_object());
  auto held = fakes::AccountApi::json(
      200, api_->sealed_connection_answer(fakes::AccountApi::kPresharedKey, "10.8.0.2/32", "10.8.0.1"));
  held.headers = {{"Content-Type", "application/octet-stream"}};
  held.delay = 3s;
  api_->script(api_->paths().init_vpn_connection_path, held);

  auto enabling = std::async(std::launch::async, [&] { return answer(*main, "enable_vpn", enable_args(madrid)); });
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (connection_requests() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  if (connection_requests() != 1u) FAIL() << enabling.get().dump() << root_.log();
  EXPECT_EQ(answer(*other, "logout", json::Value{{"doBrowser", false}}), json::Value(nullptr)) << root_.log();
  EXPECT_EQ(enabling.get(), json::Value("ERROR_AUTH")) << root_.log();
  EXPECT_EQ(root_.log().find("initiate_vpn_connection interface request sent"), std::string::npos);
  auto state = main->invoke("get_vpn_state", json::Value::object());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ((*state)["changing"], false);
  EXPECT_EQ((*state)["active"], false);
}

TEST_F(VpnConnectE2e, AutoConnectWaitsForTheServiceAndConnectsOnTheThirdAttempt) {
  const auto fault = root_.root() / "faults" / "pipe.open.vexa-service-pipe";
  std::filesystem::create_directories(fault.parent_path());
  std::ofstream(fault) << "2\n";  // the service's pipe is missing until the file goes
  auto program = start();
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->listen("vpn_state_changed").has_value());
  EXPECT_EQ(answer(*main, "set_flag", {{"key", "vpnOnStartup"}, {"flag", true}}), json::Value(nullptr));
  EXPECT_EQ(answer(*main, "set_unsigned_int", {{"key", "selectedVpnServer"}, {"value", 21}}), json::Value(nullptr));
  ASSERT_TRUE(main->listen("auth_state_change").has_value());
  sign_in(*main);

  ASSERT_TRUE(
      root_.wait_for_log("vpn_on_startup auto-connect retry scheduled: attempt=1 max_attempts=5 "
                         "retry_delay_secs=2 reason=service not connected"))
      << root_.log();
  ASSERT_TRUE(root_.wait_for_log("vpn_on_startup auto-connect retry scheduled: attempt=2")) << root_.log();
  std::filesystem::remove(fault);  // reachable from here on, two seconds before the third attempt
  ASSERT_TRUE(root_.wait_for_log("vpn_on_startup auto-connect completed: status=success attempt=3 max_attempts=5"))
      << root_.log();
  EXPECT_EQ(root_.count_in_log("retry scheduled: attempt=3"), 0u);
  bool active = false;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!active && std::chrono::steady_clock::now() < until) {
    auto changed = next(*main, "vpn_state_changed", 1s);
    if (changed && (*changed)["active"] == true) active = true;
  }
  EXPECT_TRUE(active) << root_.log() << root_.service().service_log();
}

}  // namespace
}  // namespace vexa::e2e
