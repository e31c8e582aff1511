// The in-game overlay as a player meets it on a display (a private Xvfb): the service measures a
// game (a copy of /bin/sleep running as C:\Games\cs2.exe, presenting through present_feed.exe),
// the desktop program VEXA.exe (headless shell, loopback bridge) runs vexa_overlay.exe, and the
// player shows the statistics overlay with Ctrl+Shift+Y. Then the overlay program is killed
// (SIGKILL or SIGTERM) and the desktop program brings it back, five times, and the whole system is
// started again on the same root; each time the overlay must work again: its windows are rows of
// the root's window table (none of a dead process), its hotkeys are held, and the game's live
// frame rate reaches its picture. The game raising its own window leaves the overlay above it,
// and clicks on the overlay still reach the game. Every process started here ends with the test.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/host_window_manager.h"
#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/layered_images.h"
#include "libs/platform/host/tests/xvfb.h"
#include "tests/e2e/desktop/desktop_program.h"
#include "tests/e2e/overlay_program/process_waits.h"

// Last: Xlib defines macros (None, Status, True) that other headers must not see.
#include "libs/platform/host/tests/x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kSetupDone = "[VEXA::setup] setup: done";
constexpr auto kStatisticsClass = "vexaStatisticsOverlay";
constexpr auto kHotkeyClass = "vexaHotkey";
// The front-end's hotkey this test registers (Ctrl+Alt+Y): a press reaches the window `main`.
constexpr std::int32_t kProbeHotkey = 5;

bool shows_something(const platform::PixelImage& image) {
  return std::any_of(image.pixels.begin(), image.pixels.end(), [](std::uint32_t p) { return (p >> 24) != 0; });
}

class OverlayRestartE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    probe_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(probe_, nullptr);
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-overlay-restart-e2e"));
    folder_ =
        std::filesystem::path(kBin).parent_path() / "e2e-overlay-restart" / std::to_string(std::random_device{}());
    std::filesystem::create_directories(folder_);
    for (const char* program : {"VEXA.exe", "vexa_overlay.exe"}) {
      std::error_code ec;
      std::filesystem::create_hard_link(std::filesystem::path(kBin) / program, folder_ / program, ec);
      if (ec) std::filesystem::copy_file(std::filesystem::path(kBin) / program, folder_ / program);
    }
    const auto games = root_.root() / "drives" / "C" / "Games";
    std::filesystem::create_directories(games);
    std::filesystem::copy_file("/bin/sleep", games / "cs2.exe");
    // Restarts after 50, 100, 200, 200 ... ms rather than 1, 2, 4 ... s.
    std::ofstream(root_.root() / "durations.json")
        << R"({"overlay.restart_backoff_base": 50, "overlay.restart_backoff_cap": 200, "overlay.exit_poll": 20})";
    windows_ = platform::host::make_window_system(root_.root(), xvfb_.display());
  }
  void TearDown() override {
    main_.reset();
    feed_.reset();
    game_.reset();
    desktop_.reset();
    windows_.reset();
    if (game_window_ != 0) XDestroyWindow(probe_, game_window_);
    if (probe_ != nullptr) XCloseDisplay(probe_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::filesystem::path overlay_program() const { return folder_ / "vexa_overlay.exe"; }
  std::string overlay_log() const { return read_file(root_.maker_folder() / "overlay.log"); }

  // The desktop program (which starts the service and the overlay program), its window `main`
  // with the probe hotkey registered, and the game presenting at `fps`.
  void start_system(int fps) {
    const auto setups = root_.count_in_log(kSetupDone);
    desktop_ = std::make_unique<DesktopProcess>(
        root_.root(), std::vector<std::string>{}, -1,
        std::vector<std::string>{"VEXA_TEST_BRIDGE=1", "VEXA_SHELL=headless", "DISPLAY=" + xvfb_.display()},
        (folder_ / "VEXA.exe").string());
    ASSERT_TRUE(eventually([&] { return root_.count_in_log(kSetupDone) > setups; }, 60s)) << root_.log();
    main_ = root_.window("main");
    ASSERT_NE(main_, nullptr);
    ASSERT_TRUE(main_->listen("hotkey-" + std::to_string(kProbeHotkey)).has_value());
    // Answered once the overlay program holds it ("overlay_unavailable" until it is connected).
    ASSERT_TRUE(eventually([&] {
      return main_->invoke("register_hotkey", {{"id", kProbeHotkey}, {"hotkey", "Ctrl+Alt+Y"}}) == json::Value(nullptr);
    })) << root_.log()
        << overlay_log();
    if (!game_) {
      // Only the frame rate on the overlay (a stored choice): its picture changes with nothing else.
      auto removed = main_->invoke("delete_overlay_item", {{"id", 9484672}});
      ASSERT_TRUE(removed.has_value()) << removed.error();
      game_ = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{"600"}, -1,
                                               std::vector<std::string>{},
                                               (root_.root() / "drives" / "C" / "Games" / "cs2.exe").string());
    }
    present_at(fps);
  }

  void present_at(int fps) {
    feed_.reset();
    feed_ = std::make_unique<DesktopProcess>(root_.root(),
                                             std::vector<std::string>{"--pid", std::to_string(game_->pid()), "--fps",
                                                                      std::to_string(fps), "--seconds", "600"},
                                             -1, std::vector<std::string>{}, kBin + "/present_feed.exe");
  }

  void press(KeySym a, KeySym b, KeySym key) {
    const KeySym keys[] = {a, b, key};
    for (KeySym k : keys) XTestFakeKeyEvent(probe_, XKeysymToKeycode(probe_, k), True, CurrentTime);
    for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(probe_, XKeysymToKeycode(probe_, keys[i]), False, CurrentTime);
    XSync(probe_, False);
  }

  std::vector<platform::host::WindowState> rows_of(pid_t pid, std::string_view class_name) const {
    std::vector<platform::host::WindowState> out;
    if (auto rows = platform::host::list_window_states(root_.root()))
      for (const auto& r : *rows)
        if (r.spec.pid == static_cast<std::uint32_t>(pid) && r.spec.class_name == class_name) out.push_back(r);
    return out;
  }

  // No row of the window table, nor of `desktop_tool.exe list` (list_windows), names `pid`.
  void expect_no_rows_of(pid_t pid) const {
    auto states = platform::host::list_window_states(root_.root());
    ASSERT_TRUE(states);
    for (const auto& r : *states) EXPECT_NE(r.spec.pid, static_cast<std::uint32_t>(pid)) << r.spec.class_name;
    auto listed = platform::host::list_windows(root_.root());
    ASSERT_TRUE(listed);
    for (const auto& w : *listed) EXPECT_NE(w.pid, static_cast<std::uint32_t>(pid)) << w.title;
  }

  bool mapped(platform::Hwnd window) {
    XWindowAttributes a{};
    return XGetWindowAttributes(probe_, static_cast<Window>(window), &a) != 0 && a.map_state == IsViewable;
  }

  // The overlay program that runs once `previous` has gone, working: its hotkey and statistics
  // windows are in the window table, the probe hotkey reaches `main`, Ctrl+Shift+Y shows the
  // statistics overlay, which shows the game's frame rate and follows it when the game presents at
  // `next_fps`. Gives the new process, the statistics window and its last picture.
  struct Working {
    pid_t pid = 0;
    platform::Hwnd statistics = 0;
    platform::PixelImage picture;
  };
  Working expect_working_overlay(pid_t previous, int next_fps) {
    Working w;
    EXPECT_TRUE(eventually([&] {
      const auto now = processes_running(overlay_program());
      if (now.size() != 1 || now.front() == previous) return false;
      w.pid = now.front();
      return rows_of(w.pid, kStatisticsClass).size() == 1 && rows_of(w.pid, kHotkeyClass).size() == 1;
    })) << root_.log()
        << overlay_log();
    if (w.pid == 0 || rows_of(w.pid, kStatisticsClass).empty()) return w;
    w.statistics = rows_of(w.pid, kStatisticsClass).front().handle;

    // Its key grabs are invisible to others: press the probe hotkey until the desktop program
    // hears it (a press before the grab changes nothing).
    EXPECT_TRUE(eventually(
        [&] {
          press(XK_Control_L, XK_Alt_L, XK_y);
          for (auto event = main_->next_event(500ms); event; event = main_->next_event(100ms))
            if (event->event == "hotkey-" + std::to_string(kProbeHotkey)) return true;
          return false;
        },
        20s))
        << root_.log() << overlay_log();

    // The toggle was bound before the probe hotkey, so one press shows the statistics overlay.
    EXPECT_FALSE(mapped(w.statistics));
    press(XK_Control_L, XK_Shift_L, XK_y);
    EXPECT_TRUE(eventually([&] { return mapped(w.statistics); }, 5s)) << overlay_log();

    // Drawn and sized to its text (it starts as 1 x 1); then the game's frame rate changes, and
    // so does the picture: live values reach this overlay program.
    const auto drawn = [&](const platform::PixelImage* other) {
      auto shown = platform::host::presented_image(*windows_, w.statistics);
      if (!shown || shown->width <= 1 || shown->height <= 1 || !shows_something(*shown)) return false;
      if (other != nullptr && shown->width == other->width && shown->pixels == other->pixels) return false;
      w.picture = std::move(*shown);
      return true;
    };
    EXPECT_TRUE(eventually([&] { return drawn(nullptr); }, 15s)) << overlay_log();
    const auto first = w.picture;
    present_at(next_fps);
    EXPECT_TRUE(eventually([&] { return drawn(&first); }, 15s)) << root_.log() << overlay_log();
    return w;
  }

  // The whole screen as the X server shows it (opaque).
  platform::PixelImage screen() { return platform::host::testing::screen_image(probe_); }

  // Kept in /tmp only when VEXA_KEEP_SCREENSHOTS is set (to look at them).
  void keep_screenshot(const std::string& what, const platform::PixelImage& image) {
    const auto path =
        std::filesystem::path("/tmp") / ("overlay-restart-" + what + "-" + std::to_string(::getpid()) + ".png");
    if (std::getenv("VEXA_KEEP_SCREENSHOTS") == nullptr) return;
    EXPECT_TRUE(platform::host::write_png(path, image).has_value());
    std::cout << "screenshot: " << path.string() << "\n";
  }

  platform::host::testing::Xvfb xvfb_;
  DesktopRoot root_;
  Display* probe_ = nullptr;
  std::shared_ptr<platform::WindowSystem> windows_;
  std::filesystem::path folder_;
  std::unique_ptr<DesktopProcess> desktop_;
  std::unique_ptr<DesktopProcess> game_;
  std::unique_ptr<DesktopProcess> feed_;
  std::unique_ptr<shell::BridgeClient> main_;
  Window game_window_ = 0;
};

TEST_F(OverlayRestartE2e, AKilledOverlayComesBackWorkingFiveTimesAndAfterTheWholeSystemStartsAgain) {
  ASSERT_NO_FATAL_FAILURE(start_system(30));
  auto overlay = expect_working_overlay(0, 40);
  ASSERT_NE(overlay.pid, 0);
  keep_screenshot("first", overlay.picture);

  const int signals[] = {SIGKILL, SIGTERM, SIGKILL, SIGTERM, SIGKILL};
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1) + (signals[round] == SIGKILL ? " (SIGKILL)" : " (SIGTERM)"));
    const auto restarts = root_.count_in_log("overlay restarted");
    ASSERT_EQ(::kill(overlay.pid, signals[round]), 0);
    // Over once the desktop program has reaped it (its threads may still be ending a moment after
    // its image is gone from /proc).
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(overlay.pid)); }));
    // Gone with its process: no row of the window table names it, while or after it is replaced.
    ASSERT_NO_FATAL_FAILURE(expect_no_rows_of(overlay.pid));
    const pid_t killed = overlay.pid;
    overlay = expect_working_overlay(killed, round % 2 == 0 ? 90 : 40);
    ASSERT_NE(overlay.pid, 0);
    EXPECT_GT(root_.count_in_log("overlay restarted"), restarts) << root_.log();
    ASSERT_NO_FATAL_FAILURE(expect_no_rows_of(killed));
  }
  keep_screenshot("after-five-kills", overlay.picture);
  const auto log = overlay_log();
  EXPECT_EQ(log.find("Failed to create overlay window"), std::string::npos) << log;
  EXPECT_EQ(log.find("hotkey window handle channel closed"), std::string::npos) << log;

  // The whole system again on the same root: the desktop program ends (and its overlay program
  // with it), the service stops, then both start anew.
  main_.reset();
  DesktopProcess shutdown(root_.root(), {"--shutdown"}, -1, {}, (folder_ / "VEXA.exe").string());
  EXPECT_TRUE(shutdown.wait().has_value());
  EXPECT_TRUE(desktop_->wait().has_value());
  ASSERT_TRUE(eventually([&] { return processes_running(overlay_program()).empty(); })) << root_.log();
  ASSERT_NO_FATAL_FAILURE(expect_no_rows_of(overlay.pid));
  const auto stopped = root_.service().sc("stop VEXAService");
  EXPECT_EQ(stopped.exit_code, 0) << stopped.output;
  EXPECT_TRUE(root_.service().wait_for_state(platform::svc::kStopped));

  const pid_t before_restart = overlay.pid;
  ASSERT_NO_FATAL_FAILURE(start_system(90));
  overlay = expect_working_overlay(before_restart, 40);
  ASSERT_NE(overlay.pid, 0);
  keep_screenshot("after-system-restart", overlay.picture);
  keep_screenshot("screen-after-system-restart", screen());
}

TEST_F(OverlayRestartE2e, TheOverlayStaysAboveTheGameWindowAndItsClicksReachTheGame) {
  ASSERT_NO_FATAL_FAILURE(start_system(60));
  auto overlay = expect_working_overlay(0, 40);
  ASSERT_NE(overlay.statistics, 0u);
  auto at = windows_->window_rect(overlay.statistics);
  ASSERT_TRUE(at);

  // The game's own full-screen window, mapped and then raised over everything.
  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0x204080;
  attributes.event_mask = ButtonPressMask;
  game_window_ = XCreateWindow(probe_, DefaultRootWindow(probe_), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  XMapRaised(probe_, game_window_);
  XSync(probe_, False);
  const auto overlay_above_game = [&] {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(probe_, DefaultRootWindow(probe_), &root, &parent, &children, &count) == 0) return false;
    std::vector<Window> order(children, children + count);  // bottom to top
    XFree(children);
    const auto game = std::find(order.begin(), order.end(), game_window_);
    const auto shown = std::find(order.begin(), order.end(), static_cast<Window>(overlay.statistics));
    return game != order.end() && shown != order.end() && shown > game;
  };
  for (int raise = 0; raise < 3; ++raise) {
    SCOPED_TRACE("raise " + std::to_string(raise + 1));
    XRaiseWindow(probe_, game_window_);
    XSync(probe_, False);
    EXPECT_TRUE(eventually(overlay_above_game, 5s));
  }
  keep_screenshot("screen-above-game", screen());

  // A click in the middle of the overlay reaches the game's window.
  XSelectInput(probe_, game_window_, ButtonPressMask);
  XTestFakeMotionEvent(probe_, -1, (at->left + at->right) / 2, (at->top + at->bottom) / 2, CurrentTime);
  XTestFakeButtonEvent(probe_, 1, True, CurrentTime);
  XTestFakeButtonEvent(probe_, 1, False, CurrentTime);
  XSync(probe_, False);
  XEvent event{};
  EXPECT_TRUE(
      eventually([&] { return XCheckTypedWindowEvent(probe_, game_window_, ButtonPress, &event) == True; }, 5s));
  EXPECT_TRUE(overlay_above_game());
}

}  // namespace
}  // namespace vexa::e2e
