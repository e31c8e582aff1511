// The tray end to end, nobody signed in: the real VEXA.exe on a fresh installed root with one
// 1920x1080 monitor at scale 1.5; the test acts as the page of window `main` and clicks the icons
// through the headless host's tray-event handle.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/desktop/tray_handle.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

namespace fs = std::filesystem;
using Menu = std::vector<std::string>;

const Menu kSignedOutMenu = {"Not signed in", "Zuzi Vizur: Off", "-", "Open VEXA", "Quit VEXA"};

class TrayE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-tray-e2e"));
    fs::create_directories(root_.root() / "desktop");
    std::ofstream(root_.root() / "desktop" / "monitors.json")
        << R"([{"name":"\\\\.\\DISPLAY1","x":0,"y":0,"width":1920,"height":1080,"scale":1.5,"primary":true}])";
    program_ = root_.start_program();
    auto endpoint = shell::read_bridge_endpoint(root_.root());
    ASSERT_TRUE(endpoint.has_value());
    endpoint_ = *endpoint;
    main_ = root_.window("main");
    ASSERT_TRUE(main_);
  }
  std::expected<json::Value, json::Value> call(const char* command, json::Value args = json::Value::object()) {
    return main_->invoke(command, std::move(args));
  }
  // The window record of `label` (x, y, ...), none while the window does not exist.
  std::optional<json::Value> popup(const char* label) {
    const auto path = root_.root() / "desktop" / "windows" / (std::string(label) + ".json");
    if (!fs::exists(path)) return std::nullopt;
    auto parsed = json::parse(read_file(path));
    return parsed ? std::optional<json::Value>(*parsed) : std::nullopt;
  }

  DesktopRoot root_;
  std::unique_ptr<DesktopProcess> program_;
  std::unique_ptr<shell::BridgeClient> main_;
  shell::BridgeEndpoint endpoint_;
};

TEST_F(TrayE2e, TheMainIconShowsTheSignedOutRowsAndTheCommandsKeepOneIconPerTarget) {
  ASSERT_TRUE(wait_tray_menu(root_.root(), "main_tray_app", kSignedOutMenu)) << root_.log();
  const auto record = tray_record(root_.root(), "main_tray_app");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["tooltip"], "");
  EXPECT_EQ((*record)["showMenuOnLeftClick"], true);

  EXPECT_EQ(call("start_tray_app", {{"target", "main"}}), json::Value(nullptr));
  EXPECT_TRUE(root_.wait_for_log("skipping duplicate tray create request for main_tray_app"));
  for (const char* bad : {"vpn", "Main", ""})
    EXPECT_EQ(call("start_tray_app", {{"target", bad}}), std::unexpected(json::Value("invalid tray target"))) << bad;
  EXPECT_EQ(call("stop_tray_app", {{"target", "vpn"}}), std::unexpected(json::Value(nullptr)));
  EXPECT_TRUE(tray_record(root_.root(), "main_tray_app"));

  // Live boost switched on in its store reaches the row through the store's change listener.
  ASSERT_TRUE(call("plugin:store-sync|patch", {{"store", "live_boost"}, {"state", {{"enabled", true}}}}).has_value());
  const Menu idle = {"Not signed in", "Zuzi Vizur: Idle", "-", "Open VEXA", "Quit VEXA"};
  EXPECT_TRUE(wait_tray_menu(root_.root(), "main_tray_app", idle)) << root_.log();

  // Stopped and started again, the menu is stored under the next generation: it is built with
  // the first rows, and the next pass moves it from those, not from what the old menu showed.
  EXPECT_EQ(call("stop_tray_app", json::Value::object()), json::Value(nullptr));
  EXPECT_FALSE(tray_record(root_.root(), "main_tray_app"));
  EXPECT_EQ(call("stop_tray_app", {{"target", "main"}}), json::Value(nullptr));
  EXPECT_EQ(call("start_tray_app", {{"target", nullptr}}), json::Value(nullptr));
  EXPECT_TRUE(wait_tray_menu(root_.root(), "main_tray_app", idle)) << root_.log();
}

TEST_F(TrayE2e, ALeftPressOnThePictureInPictureIconPutsItsPopupAtTheMonitorsCorner) {
  EXPECT_EQ(call("start_tray_app", {{"target", "pip"}}), json::Value(nullptr));
  const auto record = tray_record(root_.root(), "pip_tray_app");
  ASSERT_TRUE(record) << root_.log();
  EXPECT_EQ((*record)["tooltip"], "VEXA PiP controls");
  EXPECT_EQ((*record)["showMenuOnLeftClick"], false);
  EXPECT_EQ((*record)["icon"], json::Value({{"width", 32}, {"height", 32}}));
  EXPECT_EQ(tray_menu(root_.root(), "pip_tray_app"), (Menu{"Open VEXA", "Quit VEXA"}));

  // Only the left press acts.
  EXPECT_EQ(send_tray_event(endpoint_, icon_event("pip_tray_app", "Left", "Up", 1800, 1050)), 200u);
  EXPECT_EQ(send_tray_event(endpoint_, icon_event("pip_tray_app", "Right", "Down", 1800, 1050)), 200u);
  EXPECT_FALSE(popup("pip_controls"));
  EXPECT_EQ(send_tray_event(endpoint_, icon_event("pip_tray_app", "Left", "Down", 1800.5, 1050, "Logical")), 200u);
  EXPECT_TRUE(root_.wait_for_log("pip_tray: tray position was not physical"));
  EXPECT_FALSE(popup("pip_controls"));

  EXPECT_EQ(send_tray_event(endpoint_, icon_event("pip_tray_app", "Left", "Down", 1800, 1050)), 200u);
  const auto placed = popup("pip_controls");
  ASSERT_TRUE(placed) << root_.log();
  EXPECT_EQ((*placed)["x"], 1440);
  EXPECT_EQ((*placed)["y"], 510);

  EXPECT_EQ(call("stop_tray_app", {{"target", "pip"}}), json::Value(nullptr));
  EXPECT_FALSE(tray_record(root_.root(), "pip_tray_app"));
  EXPECT_EQ(send_tray_event(endpoint_, icon_event("pip_tray_app", "Left", "Down", 1800, 1050)), 404u);
}

TEST_F(TrayE2e, QuitChosenTwiceAsksForTheExitOnce) {
  ASSERT_TRUE(wait_tray_menu(root_.root(), "main_tray_app", kSignedOutMenu));
  // The program may end before it answers either choice.
  (void)send_tray_event(endpoint_, menu_choice("main_tray_app", "quit_vexa"));
  (void)send_tray_event(endpoint_, menu_choice("main_tray_app", "quit_vexa"));
  EXPECT_EQ(program_->wait(30s), 69);
  EXPECT_EQ(root_.count_in_log("exit, code: Some(69)"), 1u);
  EXPECT_GE(root_.count_in_log("tray: menu event received: id=quit_vexa"), 1u);
}

}  // namespace
}  // namespace vexa::e2e
