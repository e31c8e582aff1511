// Connecting the VPN end to end: the real VEXA.exe signed in against the fake identity provider,
// the connection settings from the fake account API, and the real vexa_service.exe bringing the
// simulated tunnel up (its peer scripted to answer the handshake), driven as the window `main`.

#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace
}  // namespace vexa::e2e
