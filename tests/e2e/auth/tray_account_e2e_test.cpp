// The tray end to end with a signed-in user: the real VEXA.exe against the fake identity provider,
// one 1920x1080 monitor at scale 1.5; the test acts as the pages of `main` and `vpn_tray` and
// clicks the icons through the headless host's tray-event handle.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/auth/account_desktop.h"
#include "tests/e2e/desktop/tray_handle.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
using Menu = std::vector<std::string>;

class TrayAccountE2e : public AccountDesktop {
 protected:
  TrayAccountE2e() : AccountDesktop("vexa-tray-account-e2e") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AccountDesktop::SetUp());
    fs::create_directories(root_.root() / "desktop");
    std::ofstream(root_.root() / "desktop" / "monitors.json")
        << R"([{"name":"\\\\.\\DISPLAY1","x":0,"y":0,"width":1920,"height":1080,"scale":1.5,"primary":true}])";
    program_ = start();
    auto endpoint = shell::read_bridge_endpoint(root_.root());
    ASSERT_TRUE(endpoint.has_value());
    endpoint_ = *endpoint;
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
    ASSERT_TRUE(main_->listen("auth_state_change").has_value());
  }
  std::expected<json::Value, json::Value> call(const char* command, json::Value args = json::Value::object()) {
    return main_->invoke(command, std::move(args));
  }
  void set_flag(const char* key, bool flag) {
    ASSERT_EQ(call("set_flag", {{"key", key}, {"flag", flag}}), json::Value(nullptr));
  }
  std::optional<json::Value> window_record(const char* label) {
    const auto path = root_.root() / "desktop" / "windows" / (std::string(label) + ".json");
    if (!fs::exists(path)) return std::nullopt;
    auto parsed = json::parse(read_file(path));
    return parsed ? std::optional<json::Value>(*parsed) : std::nullopt;
  }
  bool wait_window_gone(const char* label) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (window_record(label) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return !window_record(label);
  }
  void expect_vpn_popup_placed() {
    const auto placed = window_record("vpn_tray");
    ASSERT_TRUE(placed) << root_.log();
    EXPECT_EQ((*placed)["x"], 1440);
    EXPECT_EQ((*placed)["y"], 300);
  }
  std::expected<json::Value, json::Value> focus(shell::BridgeClient& page) {
    return page.invoke("plugin:window|set_focus", json::Value::object());
  }

  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
  shell::BridgeEndpoint endpoint_;
};

TEST_F(TrayAccountE2e, TheMenuShowsTheAccountAndTheVpnIconOpensItsPopupThatClosesOnItsSecondFocusLoss) {
  ASSERT_NO_FATAL_FAILURE(set_flag("streamerMode", false));
  (void)sign_in(*main_);
  const Menu full = {"Ada Player", "ada@example.invalid", "Zuzi Vizur: Off", "-",        "VPN: Disconnected",
                     "-",          "Open VEXA",           "Open VPN",        "Quit VEXA"};
  ASSERT_TRUE(wait_tray_menu(root_.root(), "main_tray_app", full)) << root_.log();
  ASSERT_TRUE(wait_tray_menu(root_.root(), "vpn_tray_app", Menu{"Open VEXA", "Open VPN", "Quit VEXA"}));
  const auto icon = tray_record(root_.root(), "vpn_tray_app");
  ASSERT_TRUE(icon);
  EXPECT_EQ((*icon)["showMenuOnLeftClick"], false);
  EXPECT_EQ((*icon)["icon"], json::Value({{"width", 32}, {"height", 32}}));

  // A release or a right click opens nothing; the left press opens the popup at the corner.
  EXPECT_EQ(send_tray_event(endpoint_, icon_event("vpn_tray_app", "Left", "Up", 1880, 1050)), 200u);
  EXPECT_EQ(send_tray_event(endpoint_, icon_event("vpn_tray_app", "Right", "Down", 1880, 1050)), 200u);
  EXPECT_FALSE(window_record("vpn_tray"));
  EXPECT_EQ(send_tray_event(endpoint_, icon_event("vpn_tray_app", "Left", "Down", 1880, 1050)), 200u);
  ASSERT_NO_FATAL_FAILURE(expect_vpn_popup_placed());

  // The first loss of focus leaves the popup open, the second closes it.
  auto connected = shell::BridgeClient::connect(endpoint_, shell::BridgeClient::Options{"vpn_tray"});
  ASSERT_TRUE(connected.has_value()) << connected.error();
  auto& popup = *connected;
  ASSERT_TRUE(focus(*popup).has_value());
  ASSERT_TRUE(focus(*main_).has_value());
  ASSERT_TRUE(focus(*popup).has_value()) << "the popup stays open after its first loss of focus";
  ASSERT_TRUE(focus(*main_).has_value());
  EXPECT_TRUE(wait_window_gone("vpn_tray")) << root_.log();

  // "Open VPN" of the main menu uses the primary monitor's corner.
  EXPECT_EQ(send_tray_event(endpoint_, menu_choice("main_tray_app", "open_vpn_tray")), 200u);
  ASSERT_NO_FATAL_FAILURE(expect_vpn_popup_placed());

  // Switched off by its option, the VPN icon goes and its open popup closes.
  ASSERT_NO_FATAL_FAILURE(set_flag("vpnTray", false));
  EXPECT_TRUE(wait_tray_menu(root_.root(), "vpn_tray_app", std::nullopt)) << root_.log();
  EXPECT_TRUE(wait_window_gone("vpn_tray"));

  ASSERT_NO_FATAL_FAILURE(set_flag("streamerMode", true));
  EXPECT_TRUE(wait_tray_menu(
      root_.root(), "main_tray_app",
      Menu{"Signed in", "Zuzi Vizur: Off", "-", "VPN: Disconnected", "-", "Open VEXA", "Open VPN", "Quit VEXA"}));
  ASSERT_TRUE(call("plugin:store-sync|patch", {{"store", "live_boost"}, {"state", {{"enabled", true}}}}).has_value());
  EXPECT_TRUE(wait_tray_menu(
      root_.root(), "main_tray_app",
      Menu{"Signed in", "Zuzi Vizur: Idle", "-", "VPN: Disconnected", "-", "Open VEXA", "Open VPN", "Quit VEXA"}));

  auto logout = call("logout", {{"doBrowser", false}});
  ASSERT_TRUE(logout.has_value()) << logout.error().dump();
  EXPECT_TRUE(wait_tray_menu(root_.root(), "main_tray_app",
                             Menu{"Not signed in", "Zuzi Vizur: Idle", "-", "Open VEXA", "Quit VEXA"}));
}

TEST_F(TrayAccountE2e, PreUpdateTakesTheVpnIconAwayWithTheOthers) {
  (void)sign_in(*main_);
  ASSERT_TRUE(wait_tray_menu(root_.root(), "vpn_tray_app", Menu{"Open VEXA", "Open VPN", "Quit VEXA"})) << root_.log();
  EXPECT_EQ(call("pre_update"), json::Value(nullptr));
  EXPECT_FALSE(tray_record(root_.root(), "vpn_tray_app"));
  EXPECT_FALSE(tray_record(root_.root(), "main_tray_app"));
  // A refresh after it brings nothing back: the update is dropped on the UI thread.
  ASSERT_NO_FATAL_FAILURE(set_flag("vpnTray", true));
  EXPECT_EQ(call("get_flag", {{"key", "vpnTray"}}), json::Value(true));
  EXPECT_FALSE(tray_record(root_.root(), "vpn_tray_app"));
}

}  // namespace
}  // namespace vexa::e2e
