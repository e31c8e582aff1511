// Commands take the area objects they work on from the program's state and hand them to their
// tasks. Called again and again, they must leave those objects as they found them: the window
// listener, the tray and the areas' tasks hold the same objects for the whole run.
//
// The sweep covers the program's whole command table (the router's groups and the default
// dispatcher), so a command added there is swept too.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "src/router/command_router.h"
#include "src/router/default_dispatcher.h"
#include "tests/e2e/desktop/desktop_program.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kCallsEach = 20;

// Arguments that take a command past its argument checks to where it takes the objects it works
// on; a command not listed here is called with none (the groups take their area's objects first).
const std::map<std::string_view, json::Value>& arguments() {
  static const std::map<std::string_view, json::Value> args = {
      {"open_main_window", {{"route", "/home"}}},
      {"prepare_main_window", {{"generation", 1}}},
      {"reveal_main_window", {{"generation", 1}}},
      {"set_flag", {{"key", "startMinimized"}, {"flag", false}}},
      {"get_flag", {{"key", "startMinimized"}}},
      {"set_value", {{"key", "temperatureUnit"}, {"value", "c"}}},
      {"set_signed_int", {{"key", "overlayFontHeight"}, {"value", 16}}},
      {"set_unsigned_int", {{"key", "pollingInterval"}, {"value", 1000}}},
      {"delete_option", {{"key", "pollingInterval"}}},
      {"new_profile_icon", {{"path", "C:\\no such folder\\icon.png"}}},
      {"background_service_control", {{"run", true}}},
      {"clear_process_isolation", {{"processName", "game.exe"}}},
      {"get_recommended_masks", {{"game", "game.exe"}}},
      {"get_recommended_profiles_batch", {{"games", json::Value::array()}}},
      {"game_details", {{"executable", "game.exe"}}},
      {"get_active_game_icon", {{"gameKey", "game"}}},
      {"recording_statistics", {{"useFps", true}}},
      {"frame_chart", {{"min", 0.0}, {"max", 1.0}, {"numPoints", 10}, {"requestId", 1}, {"id", "none"}}},
      {"update_username", {{"name", "sweep"}}},
  };
  return args;
}

// Commands the sweep leaves out, and why.
const std::map<std::string_view, std::string_view> kLeftOut = {
    {"restart_system", "restarts the machine"},
};

// The update's hand-over stops the service and removes the tray icons, and the failed update
// takes them back. The sweep undoes the hand-over after its calls, once the program has seen the
// service go: while an update is in progress that is no reason to end, afterwards it is.
const std::map<std::string_view, std::string_view> kUndoneBy = {
    {"pre_update", "update_failed"},
};

std::vector<std::string_view> command_table() {
  std::vector<std::string_view> names;
  for (auto name : app::CommandRouter::standard().group_names()) names.push_back(name);
  for (auto name : app::default_command_names()) names.push_back(name);
  return names;
}

TEST(ContextCommands, TablesNameOnlyCommandsOfTheProgram) {
  const auto table = command_table();
  const std::set<std::string_view> names(table.begin(), table.end());
  for (const auto& [name, args] : arguments()) EXPECT_TRUE(names.contains(name)) << name;
  for (const auto& [name, why] : kLeftOut) EXPECT_TRUE(names.contains(name)) << name;
  for (const auto& [name, undo] : kUndoneBy) {
    EXPECT_TRUE(names.contains(name)) << name;
    EXPECT_TRUE(names.contains(undo)) << undo;
  }
}

// Twenty calls of every command, then the main window's page goes (its Destroyed event reaches the
// window listener, which works on the main window's objects), and the program still serves: the
// next request for the main window makes its next generation and is answered.
TEST(ContextCommands, RepeatedCallsOfEveryCommandLeaveTheProgramServing) {
  DesktopRoot root;
  ASSERT_NO_FATAL_FAILURE(root.install("vexa-context-commands-e2e"));
  auto program = root.start_program();
  ASSERT_TRUE(program->running());
  auto main = root.window("main");
  ASSERT_TRUE(main);
  // The start-up's window completes its start, so that a request for it brings it back at once.
  ASSERT_EQ(main->invoke("prepare_main_window", {{"generation", 1}}), json::Value(false));

  const auto no_arguments = json::Value::object();
  for (const auto name : command_table()) {
    if (kLeftOut.contains(name)) continue;
    SCOPED_TRACE(std::string(name));
    const auto found = arguments().find(name);
    const json::Value& args = found == arguments().end() ? no_arguments : found->second;
    for (int call = 0; call < kCallsEach; ++call) {
      // Any answer will do; a page that loses its bridge or a program that ends is the fault.
      const auto answer = main->invoke(name, args);
      ASSERT_TRUE(answer || answer.error() != json::Value("bridge closed")) << "call " << call << "\n"
                                                                            << program->error_output();
    }
    ASSERT_TRUE(program->running()) << program->error_output();
    if (const auto undo = kUndoneBy.find(name); undo != kUndoneBy.end()) {
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (main->invoke("get_service_connection_status", no_arguments) != json::Value(false) &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
      ASSERT_EQ(main->invoke("get_service_connection_status", no_arguments), json::Value(false));
      ASSERT_EQ(main->invoke(undo->second, no_arguments), json::Value(nullptr));
    }
  }

  auto tray = root.window("vpn_tray");
  ASSERT_TRUE(tray);
  main.reset();
  const auto windows = root.root() / "desktop" / "windows";
  const auto gone_until = std::chrono::steady_clock::now() + 10s;
  while (std::filesystem::exists(windows / "main.json") && std::chrono::steady_clock::now() < gone_until)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(std::filesystem::exists(windows / "main.json"));
  EXPECT_EQ(tray->invoke("open_main_window", {{"route", "/home"}}), json::Value(nullptr)) << program->error_output();
  auto endpoint = shell::read_bridge_endpoint(root.root());
  ASSERT_TRUE(endpoint.has_value());
  auto page = shell::http_get(endpoint->url + "__vexa/bootstrap.js?label=main&token=" + endpoint->token);
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->body.find("window.__VEXA_MAIN_WINDOW_GENERATION__ = 2;"), std::string::npos);
  EXPECT_TRUE(tray->invoke("get_capabilities", no_arguments).has_value());
  EXPECT_TRUE(program->running()) << program->error_output();
  EXPECT_EQ(program->error_output().find("AddressSanitizer"), std::string::npos) << program->error_output();
}

}  // namespace
}  // namespace vexa::e2e
