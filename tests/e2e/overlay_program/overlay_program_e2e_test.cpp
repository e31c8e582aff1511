// The overlay program end to end: vexa_overlay.exe alone (no desktop program to talk to), and
// started by the real VEXA.exe from a folder holding both. Without a display its windows are rows
// of the root's window table and its hotkeys rows of the root's hotkey table, which
// desktop_tool.exe presses. Every process started here ends with the test.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/host_window_manager.h"
#include "libs/platform/host/host_window_system.h"
#include "tests/e2e/desktop/desktop_program.h"
#include "tests/e2e/overlay_program/process_waits.h"

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

class OverlayProgramE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-overlay-program-e2e"));
    folder_ =
        std::filesystem::path(kBin).parent_path() / "e2e-overlay-program" / std::to_string(std::random_device{}());
    std::filesystem::create_directories(folder_);
    for (const char* program : {"VEXA.exe", "vexa_overlay.exe"}) {
      std::error_code ec;
      std::filesystem::create_hard_link(std::filesystem::path(kBin) / program, folder_ / program, ec);
      if (ec) std::filesystem::copy_file(std::filesystem::path(kBin) / program, folder_ / program);
    }
  }
  void TearDown() override {
    desktop_.reset();
    overlay_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::string overlay_log() const { return read_file(root_.maker_folder() / "overlay.log"); }

  std::vector<platform::host::WindowState> windows_of(std::string_view class_name) const {
    std::vector<platform::host::WindowState> out;
    if (auto rows = platform::host::list_window_states(root_.root()))
      for (const auto& r : *rows)
        if (r.spec.class_name == class_name) out.push_back(r);
    return out;
  }

  int desktop_tool(const std::string& args) const {
    const auto command = "VEXA_HOST_ROOT=" + root_.root().string() + " " + kBin + "/desktop_tool.exe " + args;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool hotkey_registered(std::int32_t id) const {
    auto rows = platform::host::list_hotkeys(root_.root());
    return rows && std::any_of(rows->begin(), rows->end(), [id](const auto& r) { return r.id == id; });
  }

  DesktopRoot root_;
  std::filesystem::path folder_;
  std::unique_ptr<DesktopProcess> desktop_;
  std::unique_ptr<DesktopProcess> overlay_;
};

TEST_F(OverlayProgramE2e, WithoutADesktopProgramItLogsTheOpenFailureAndExitsWithZero) {
  std::ofstream(root_.root() / "durations.json") << R"({"overlay.open_deadline": 300})";
  overlay_ = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{}, -1, std::vector<std::string>{},
                                              (folder_ / "vexa_overlay.exe").string());
  EXPECT_EQ(overlay_->wait(), 0);
  const auto log = overlay_log();
  EXPECT_TRUE(
      std::regex_search(log, std::regex(R"(\[\d+\.\d{3}\] ERROR \[vexa_overlay_x86_64_pc_windows_msvc\] )"
                                        R"(failed to open named pipe pipe_name=\\\\\.\\pipe\\vexa-overlay-pipe )"
                                        R"(elapsed=\S+ error=[^\n]+\n)")))
      << log;
  EXPECT_NE(log.find("ERROR [vexa_overlay_x86_64_pc_windows_msvc] pipe handler failed: "), std::string::npos) << log;
  EXPECT_EQ(log.find("INFO"), std::string::npos) << log;
  EXPECT_TRUE(windows_of("vexaHotkey").empty());
}

TEST_F(OverlayProgramE2e, RunsTheSessionOfTheDesktopProgramAndLeavesNothingBehind) {
  desktop_ =
      std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{}, -1,
                                       std::vector<std::string>{"VEXA_TEST_BRIDGE=1"}, (folder_ / "VEXA.exe").string());
  ASSERT_TRUE(root_.wait_for_log("[VEXA::setup] setup: done")) << root_.log();
  // The desktop program initialises the statistics overlay and binds its visibility hotkey 69.
  ASSERT_TRUE(eventually([&] { return windows_of("vexaStatisticsOverlay").size() == 1; }))
      << root_.log() << overlay_log();
  ASSERT_EQ(windows_of("vexaHotkey").size(), 1u);
  ASSERT_TRUE(eventually([&] {
    auto rows = platform::host::list_hotkeys(root_.root());
    return rows && std::any_of(rows->begin(), rows->end(), [](const auto& r) { return r.id == 69; });
  })) << overlay_log();
  auto rows = platform::host::list_hotkeys(root_.root());
  ASSERT_TRUE(rows);
  const auto toggle = *std::find_if(rows->begin(), rows->end(), [](const auto& r) { return r.id == 69; });
  EXPECT_EQ(toggle.window, windows_of("vexaHotkey").front().handle);

  // The toggle flips the statistics window's visibility and sends nothing.
  const bool shown = windows_of("vexaStatisticsOverlay").front().spec.visible;
  ASSERT_EQ(desktop_tool("hotkey " + std::to_string(toggle.modifiers) + " " + std::to_string(toggle.virtual_key)), 0);
  EXPECT_TRUE(eventually([&] {
    auto now = windows_of("vexaStatisticsOverlay");
    return now.size() == 1 && now.front().spec.visible != shown;
  })) << overlay_log();

  // A hotkey the front-end registers: its press reaches the desktop program as the frame of its id.
  auto main = root_.window("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->listen("hotkey-5").has_value());
  ASSERT_EQ(main->invoke("register_hotkey", {{"id", 5}, {"hotkey", "Ctrl+Alt+F1"}}), json::Value(nullptr));
  std::optional<platform::host::HotkeyRow> five;
  ASSERT_TRUE(eventually([&] {
    auto now = platform::host::list_hotkeys(root_.root());
    if (!now) return false;
    for (const auto& r : *now)
      if (r.id == 5) five = r;
    return five.has_value();
  })) << overlay_log();
  EXPECT_EQ(five->modifiers, 3u);
  EXPECT_EQ(five->virtual_key, 0x70u);
  ASSERT_EQ(desktop_tool("hotkey 3 0x70"), 0);
  auto event = main->next_event(20s);
  ASSERT_TRUE(event.has_value()) << root_.log();
  EXPECT_EQ(event->event, "hotkey-5");

  // The desktop program's end ends the session: every window of the overlay program is gone.
  DesktopProcess shutdown(root_.root(), {"--shutdown"}, -1, {}, (folder_ / "VEXA.exe").string());
  EXPECT_TRUE(shutdown.wait().has_value());
  EXPECT_TRUE(desktop_->wait().has_value());
  EXPECT_TRUE(eventually([&] {
    return windows_of("vexaStatisticsOverlay").empty() && windows_of("vexaHotkey").empty();
  })) << overlay_log();
  const auto log = overlay_log();
  EXPECT_EQ(log.find("INFO"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

// The desktop program's end as the overlay program meets it when a heartbeat of its own was still
// unread there: the read reports the pipe ended (109), not an end of the stream. Either is the
// peer's close. overlay_server_peer.exe plays the desktop program (as VEXA.exe) and closes in that
// order on purpose, session after session.
TEST_F(OverlayProgramE2e, ADesktopProgramThatEndsWithAHeartbeatUnreadIsAPeerThatClosed) {
  const auto folder = folder_ / "closing-desktop";
  std::filesystem::create_directories(folder);
  for (const auto& [from, to] :
       {std::pair{"overlay_server_peer.exe", "VEXA.exe"}, std::pair{"vexa_overlay.exe", "vexa_overlay.exe"}}) {
    std::error_code ec;
    std::filesystem::create_hard_link(std::filesystem::path(kBin) / from, folder / to, ec);
    if (ec) std::filesystem::copy_file(std::filesystem::path(kBin) / from, folder / to);
  }
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(session);
    std::filesystem::remove(root_.maker_folder() / "overlay.log");
    DesktopProcess desktop(root_.root(), {}, -1, {}, (folder / "VEXA.exe").string());
    DesktopProcess overlay(root_.root(), {}, -1, {}, (folder / "vexa_overlay.exe").string());
    EXPECT_EQ(desktop.wait(), 0);
    EXPECT_EQ(overlay.wait(), 0);
    const auto log = overlay_log();
    EXPECT_NE(log.find("] WARN [vexa_overlay_x86_64_pc_windows_msvc] overlay pipe closed by peer; ending session\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  }
}

TEST_F(OverlayProgramE2e, ACombinationAnotherProgramHoldsIsAnsweredInUseAndAFreeOneIsHeldByTheOverlayProgram) {
  // This test process holds Ctrl+Alt+F2 (MOD_CONTROL | MOD_ALT, VK_F2) for a window of its own.
  auto holder = platform::host::make_window_system(root_.root(), "");
  ASSERT_TRUE(holder->register_class(
      "vexaTestHolder", [&](platform::Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) -> std::intptr_t {
        return holder->def_window_proc(w, m, wp, lp);
      }));
  platform::CreateWindowParams params;
  params.class_name = "vexaTestHolder";
  auto held_window = holder->create_window(params);
  ASSERT_TRUE(held_window);
  ASSERT_TRUE(holder->register_hotkey(*held_window, 1, platform::kModControl | platform::kModAlt, 0x71));

  desktop_ =
      std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{}, -1,
                                       std::vector<std::string>{"VEXA_TEST_BRIDGE=1"}, (folder_ / "VEXA.exe").string());
  ASSERT_TRUE(root_.wait_for_log("[VEXA::setup] setup: done")) << root_.log();
  ASSERT_TRUE(eventually([&] { return hotkey_registered(69); })) << root_.log() << overlay_log();
  auto main = root_.window("main");
  ASSERT_TRUE(main);

  EXPECT_EQ(main->invoke("register_hotkey", {{"id", 6}, {"hotkey", "Ctrl+Alt+F2"}}),
            std::unexpected(json::Value("hotkey_in_use")))
      << root_.log() << overlay_log();
  auto rows = platform::host::list_hotkeys(root_.root());
  ASSERT_TRUE(rows);
  EXPECT_EQ(std::count_if(rows->begin(), rows->end(), [](const auto& r) { return r.virtual_key == 0x71u; }), 1);
  EXPECT_FALSE(hotkey_registered(6));

  // A free combination under the same id: answered only once the overlay program holds it.
  EXPECT_EQ(main->invoke("register_hotkey", {{"id", 6}, {"hotkey", "Ctrl+Alt+F3"}}), json::Value(nullptr))
      << root_.log() << overlay_log();
  rows = platform::host::list_hotkeys(root_.root());
  ASSERT_TRUE(rows);
  const auto six = std::find_if(rows->begin(), rows->end(), [](const auto& r) { return r.id == 6; });
  ASSERT_NE(six, rows->end());
  EXPECT_EQ(six->modifiers, 3u);
  EXPECT_EQ(six->virtual_key, 0x72u);
  EXPECT_EQ(six->window, windows_of("vexaHotkey").front().handle);
  // Asked again unchanged, it is answered from the overlay program's report at once.
  EXPECT_EQ(main->invoke("register_hotkey", {{"id", 6}, {"hotkey", "Ctrl+Alt+F3"}}), json::Value(nullptr));

  DesktopProcess shutdown(root_.root(), {"--shutdown"}, -1, {}, (folder_ / "VEXA.exe").string());
  EXPECT_TRUE(shutdown.wait().has_value());
  EXPECT_TRUE(desktop_->wait().has_value());
  EXPECT_TRUE(eventually([&] { return processes_running(folder_ / "vexa_overlay.exe").empty(); })) << root_.log();
  ASSERT_TRUE(holder->destroy_window(*held_window));
}

TEST_F(OverlayProgramE2e, AKilledOverlayProgramComesBackAndEveryCommandAnswersInTimeMeanwhile) {
  constexpr auto kCommandDeadline = 300ms;
  // Short back-offs: the program stays away for as long as its file does (below), not for a time
  // the checks must finish within.
  std::ofstream(root_.root() / "durations.json")
      << R"({"overlay.restart_backoff_base": 50, "overlay.restart_backoff_cap": 400, )"
         R"("overlay.exit_poll": 20, "overlay.command_deadline": 300})";
  desktop_ =
      std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{}, -1,
                                       std::vector<std::string>{"VEXA_TEST_BRIDGE=1"}, (folder_ / "VEXA.exe").string());
  ASSERT_TRUE(root_.wait_for_log("[VEXA::setup] setup: done")) << root_.log();
  const auto program = folder_ / "vexa_overlay.exe";
  ASSERT_TRUE(eventually([&] { return processes_running(program).size() == 1 && hotkey_registered(69); }))
      << root_.log() << overlay_log();
  const pid_t first = processes_running(program).front();
  auto main = root_.window("main");
  ASSERT_TRUE(main);

  // Its file is away until the checks below are done, so every start meanwhile fails.
  const auto away = folder_ / "vexa_overlay.exe.away";
  std::filesystem::rename(program, away);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(root_.wait_for_log("overlay program exited")) << root_.log();

  // While it is away: a hotkey is not reported registered, and once the overlay queue is full
  // every command that needs the overlay program fails within its deadline rather than waiting.
  const auto within_deadline = [&](std::string_view command, const json::Value& args) {
    const auto before = std::chrono::steady_clock::now();
    auto answer = main->invoke(command, args);
    EXPECT_LT(std::chrono::steady_clock::now() - before, kCommandDeadline + 2s) << command;
    return answer;
  };
  // Once its connection has ended too.
  EXPECT_TRUE(eventually([&] {
    return within_deadline("register_hotkey", {{"id", 5}, {"hotkey", "Ctrl+Alt+F1"}}) ==
           std::unexpected(json::Value("overlay_unavailable"));
  })) << root_.log();
  std::size_t queued = 0;
  std::optional<json::Value> refused;
  while (!refused && queued <= 64) {
    auto moved = within_deadline("move_overlay", {{"target", "Statistics"}, {"x", 0.25}, {"y", 0.5}});
    if (moved)
      ++queued;
    else
      refused = moved.error();
  }
  ASSERT_TRUE(refused.has_value()) << "the overlay queue never filled; " << queued << " queued\n" << root_.log();
  EXPECT_EQ(*refused, json::Value("Failed to send Move message to overlay"));
  EXPECT_FALSE(within_deadline("set_font_height", {{"height", 30}}).has_value());
  EXPECT_FALSE(within_deadline("set_overlay_profile", {{"profile", "Minimal"}}).has_value());
  EXPECT_FALSE(within_deadline("set_overlay_enabled", {{"enabled", true}, {"target", "Statistics"}}).has_value());
  EXPECT_EQ(within_deadline("get_overlay_position", json::Value::object()), json::Value::parse("[0.25,0.5]"));

  // Once its file is back it comes back after its back-off: a new process, served, with the
  // binding asked for meanwhile.
  EXPECT_EQ(root_.count_in_log("overlay restarted"), 0u) << root_.log();
  EXPECT_TRUE(root_.wait_for_log("failed to start overlay")) << root_.log();
  std::filesystem::rename(away, program);
  ASSERT_TRUE(root_.wait_for_log("overlay restarted", 30s)) << root_.log();
  ASSERT_TRUE(eventually([&] {
    const auto now = processes_running(program);
    return now.size() == 1 && now.front() != first && hotkey_registered(5);
  })) << root_.log()
      << overlay_log();
  EXPECT_EQ(root_.count_in_log("[VEXA::overlay::windows] overlay connected"), 2u) << root_.log();
  EXPECT_EQ(within_deadline("register_hotkey", {{"id", 5}, {"hotkey", "Ctrl+Alt+F1"}}), json::Value(nullptr));
  EXPECT_EQ(within_deadline("move_overlay", {{"target", "Statistics"}, {"x", 0.5}, {"y", 0.5}}), json::Value(nullptr));

  DesktopProcess shutdown(root_.root(), {"--shutdown"}, -1, {}, (folder_ / "VEXA.exe").string());
  EXPECT_TRUE(shutdown.wait().has_value());
  EXPECT_TRUE(desktop_->wait().has_value());
  EXPECT_TRUE(eventually([&] { return processes_running(program).empty(); })) << root_.log();
  EXPECT_EQ(root_.log().find("failed to stop overlay"), std::string::npos) << root_.log();
}

}  // namespace
}  // namespace vexa::e2e
