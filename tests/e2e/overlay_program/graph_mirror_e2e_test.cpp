// The desktop program's graph window mirrored by the overlay program, both real and started from
// one folder, through the graph hotkey and the window's request for its mirror. Without a display
// the shell's window is a record of the root (its content image kept in the root by the test, as
// its owner would), and the overlay's picture is the PNG kept for its window. Under a private Xvfb
// the shell is the GTK one: its real X window, showing the graph page, is moved off the monitors
// and drawn into the overlay by Composite and XRender, or copied with composition off. The page is
// the placeholder's (left half red, right half blue, the window left at its created size) or the
// front-end's (its graph at the top left of a window it sizes to the monitor), as the build embeds. Screenshots are
// written to /tmp for a person to look at. Every process started here ends with the test.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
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

// Last: Xlib's macros would clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace vexa::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMirrorClass = "vexaExternalOverlayWindow";
constexpr std::int32_t kGraphWidth = 500;
constexpr std::int32_t kGraphHeight = 1000;
constexpr bool kPlaceholderPages = VEXA_PLACEHOLDER_PAGES != 0;

// Waits until `ready` holds, checking every 10 ms, at most `limit`.
template <typename F>
bool eventually(F ready, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ready();
}

std::size_t count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// What the placeholder graph page shows: the left half red, the right half blue.
platform::PixelImage graph_pattern() {
  platform::PixelImage image{kGraphWidth, kGraphHeight, {}};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.pixels.push_back(x < kGraphWidth / 2 ? 0xFFFF0000 : 0xFF0000FF);
  return image;
}

struct Mode {
  bool display;      // GTK on Xvfb, else headless
  bool composition;  // off: the copy instead of the thumbnail
};

std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
  return std::string(info.param.display ? "Xvfb" : "Headless") + (info.param.composition ? "Thumbnail" : "Copy");
}

class GraphMirrorE2e : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(root_.install("vexa-graph-mirror-e2e"));
    folder_ = std::filesystem::path(kBin).parent_path() / "e2e-graph-mirror" / std::to_string(std::random_device{}());
    std::filesystem::create_directories(folder_);
    for (const char* program : {"VEXA.exe", "vexa_overlay.exe"}) {
      std::error_code ec;
      std::filesystem::create_hard_link(std::filesystem::path(kBin) / program, folder_ / program, ec);
      if (ec) std::filesystem::copy_file(std::filesystem::path(kBin) / program, folder_ / program);
    }
    std::filesystem::create_directories(root_.root() / "desktop");
    std::ofstream(root_.root() / "desktop" / "composition") << (GetParam().composition ? "1\n" : "0\n");
    if (GetParam().display) {
      xvfb_.emplace();
      ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
      probe_ = XOpenDisplay(xvfb_->display().c_str());
      ASSERT_NE(probe_, nullptr);
    } else {
      // Two monitors, the second right of the first and higher.
      std::ofstream(root_.root() / "desktop" / "monitors.json")
          << R"([{"name":"\\\\.\\DISPLAY1","x":0,"y":0,"width":1920,"height":1080,"primary":true},)"
          << R"({"name":"\\\\.\\DISPLAY2","x":1920,"y":-200,"width":2560,"height":1440,"primary":false}])";
    }
    windows_ = platform::host::make_window_system(root_.root(), GetParam().display ? xvfb_->display() : "");
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "desktop log:\n" << root_.log() << "\noverlay log:\n" << overlay_log() << "\n";
    desktop_.reset();
    windows_.reset();
    if (probe_ != nullptr) XCloseDisplay(probe_);
    xvfb_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::string overlay_log() const {
    const auto maker = root_.maker_folder();
    return maker.empty() ? std::string() : read_file(maker / "overlay.log");
  }

  // The graph overlay switched on in its store, as the front-end leaves it.
  void enable_graph_overlay() {
    for (const auto& user : std::filesystem::directory_iterator(root_.root() / "drives" / "C" / "Users")) {
      const auto stores = user.path() / "AppData" / "Local" / "com.vexa-digital-llc.vexa" / "stores";
      std::filesystem::create_directories(stores);
      std::ofstream(stores / "graph_overlay.json")
          << R"({"state":{"settings":{"graphOverlayEnabled":true}},"migrations":[]})";
    }
  }

  void start() {
    std::vector<std::string> env;
    if (GetParam().display) {
      env = {"DISPLAY=" + xvfb_->display(), "VEXA_SHELL=gtk"};
    } else {
      env = {"DISPLAY=", "VEXA_TEST_BRIDGE=1"};
    }
    desktop_ = std::make_unique<DesktopProcess>(root_.root(), std::vector<std::string>{}, -1, env,
                                                (folder_ / "VEXA.exe").string());
    ASSERT_TRUE(root_.wait_for_log("[VEXA::setup] setup: done", 60s)) << root_.log();
  }

  // Ctrl+Shift+R, the graph overlay's hotkey, pressed once the overlay program holds it.
  void press_graph_hotkey() {
    if (!GetParam().display) {
      ASSERT_TRUE(eventually([&] {
        auto rows = platform::host::list_hotkeys(root_.root());
        return rows && std::any_of(rows->begin(), rows->end(), [](const auto& r) { return r.id == 48712; });
      })) << overlay_log();
      const auto command = "VEXA_HOST_ROOT=" + root_.root().string() + " " + kBin + "/desktop_tool.exe hotkey 6 0x52";
      const int status = std::system(command.c_str());
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      return;
    }
    // On the X server the hotkey is a key grab nobody can see: a press that comes before it
    // changes nothing, so press until the program shows the window.
    const std::string shown = "showing external overlay graph_overlay (id 48712) via hotkey";
    ASSERT_TRUE(eventually(
        [&] {
          const KeySym keys[] = {XK_Control_L, XK_Shift_L, XK_r};
          for (KeySym k : keys) XTestFakeKeyEvent(probe_, XKeysymToKeycode(probe_, k), True, CurrentTime);
          for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(probe_, XKeysymToKeycode(probe_, keys[i]), False, CurrentTime);
          XSync(probe_, False);
          return root_.wait_for_log(shown, 3s);
        },
        60s))
        << root_.log();
  }

  // The graph window's handle once the program has asked the overlay to mirror it.
  platform::Hwnd attached_target() {
    const std::regex attached(R"(external overlay graph_overlay \(id 48712\) attached HWND (\d+))");
    std::smatch found;
    std::string log;
    EXPECT_TRUE(eventually([&] {
      log = root_.log();
      return std::regex_search(log, found, attached);
    })) << log;
    return found.empty() ? 0 : static_cast<platform::Hwnd>(std::stoull(found[1].str()));
  }

  platform::Hwnd mirror_window() {
    platform::Hwnd handle = 0;
    EXPECT_TRUE(eventually([&] {
      if (auto rows = platform::host::list_window_states(root_.root()))
        for (const auto& r : *rows)
          if (r.spec.class_name == kMirrorClass) handle = r.handle;
      return handle != 0;
    })) << overlay_log();
    return handle;
  }

  // What a window shows: its pixels on the X server (composited), else its PNG in the root.
  platform::WinResult<platform::PixelImage> shown(platform::Hwnd window) {
    if (GetParam().display) return platform::host::presented_image(*windows_, window);
    return platform::host::read_layered_image(root_.root(), window);
  }

  // (right edge of the rightmost monitor, top of the topmost).
  std::pair<std::int32_t, std::int32_t> offscreen() {
    auto monitors = windows_->monitors().value();
    std::int32_t right = monitors.front().monitor.right, top = monitors.front().monitor.top;
    for (const auto& m : monitors) {
      right = std::max(right, m.monitor.right);
      top = std::min(top, m.monitor.top);
    }
    return {right, top};
  }

  // The graph window's size once its page has placed it: the front-end's page sizes it to the
  // first monitor; the placeholder page, and the headless shell's window (no page), keep it as
  // created.
  std::pair<std::int32_t, std::int32_t> graph_size() {
    if (!GetParam().display || kPlaceholderPages) return {kGraphWidth, kGraphHeight};
    const auto first = windows_->monitors().value().front().monitor;
    return {first.right - first.left, first.bottom - first.top};
  }

  platform::Rect target_rect(platform::Hwnd target) {
    if (GetParam().display) return windows_->window_rect(target).value_or(platform::Rect{});
    return platform::host::make_top_level_windows(root_.root())->window_rect(target).value_or(platform::Rect{});
  }

  // Kept in /tmp only when VEXA_KEEP_SCREENSHOTS is set (to look at them).
  void keep_screenshot(const std::string& what, const platform::PixelImage& image) {
    if (std::getenv("VEXA_KEEP_SCREENSHOTS") == nullptr) return;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->name());
    std::replace(name.begin(), name.end(), '/', '-');
    const auto path = std::filesystem::path("/tmp") /
                      ("graph-mirror-" + name + "-" + what + "-" + std::to_string(::getpid()) + ".png");
    EXPECT_TRUE(platform::host::write_png(path, image).has_value());
    std::cout << "screenshot: " << path.string() << "\n";
  }

  DesktopRoot root_;
  std::filesystem::path folder_;
  std::optional<platform::host::testing::Xvfb> xvfb_;
  Display* probe_ = nullptr;
  std::shared_ptr<platform::WindowSystem> windows_;
  std::unique_ptr<DesktopProcess> desktop_;
};

TEST_P(GraphMirrorE2e, TheGraphWindowIsMovedOffTheMonitorsAndShownByTheOverlayUntilItCloses) {
  const bool display = GetParam().display;
  enable_graph_overlay();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(press_graph_hotkey());

  std::unique_ptr<shell::BridgeClient> graph;
  if (!display) {
    // The headless shell's window shows nothing of itself: the pattern is its content image, and
    // its page (no browser here) asks for the mirror as the real page does.
    const auto record = root_.root() / "desktop" / "windows" / "graph_overlay.json";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record); })) << root_.log();
    std::uint64_t handle = 0;
    ASSERT_TRUE(eventually([&] {
      const auto text = read_file(record);
      const std::regex native(R"("nativeHandle"\s*:\s*(\d+))");
      std::smatch m;
      if (std::regex_search(text, m, native)) handle = std::stoull(m[1].str());
      return handle != 0;
    }));
    ASSERT_TRUE(platform::host::write_layered_image(root_.root(), handle, graph_pattern()).has_value());
    graph = root_.window("graph_overlay");
    ASSERT_TRUE(graph);
    ASSERT_EQ(graph->invoke("external_overlay_show_path", {{"externalId", 48712}}), json::Value(nullptr))
        << root_.log();
  }
  const platform::Hwnd target = attached_target();
  ASSERT_NE(target, 0u);
  const platform::Hwnd mirror = mirror_window();
  ASSERT_NE(mirror, 0u);

  // The overlay shows the graph window at the overlay's size, the target's.
  const auto [width, height] = graph_size();
  platform::PixelImage seen;
  const bool matched = eventually([&] {
    auto image = shown(mirror);
    if (!image) return false;
    seen = std::move(*image);
    if (seen.width != width || seen.height != height) return false;
    if (!display) return seen == graph_pattern();
    if (kPlaceholderPages) {
      // The page's halves below its text.
      if (seen.at(60, 900) != 0xFFFF0000 || seen.at(440, 900) != 0xFF0000FF) return false;
    } else {
      // The page's one graph at the top left, drawn over the page's background that fills the rest.
      const auto background = seen.at(width - 1, height - 1);
      if (seen.at(width / 2, height / 2) != background || seen.at(0, height - 1) != background) return false;
      bool drawn = false;
      for (int y = 0; y < 80 && !drawn; ++y)
        for (int x = 0; x < 300 && !drawn; ++x) drawn = seen.at(x, y) != background;
      if (!drawn) return false;
    }
    // The whole picture equal to the window's own.
    auto own = shown(target);
    return own && *own == seen;
  });
  if (!seen.pixels.empty()) keep_screenshot("overlay", seen);
  ASSERT_TRUE(matched) << "overlay " << seen.width << "x" << seen.height << "\n" << overlay_log();

  // Moved off every monitor at the top of the topmost, never resized.
  const auto [x, y] = offscreen();
  const auto moved = target_rect(target);
  EXPECT_EQ(moved.left, x);
  EXPECT_EQ(moved.top, y);
  EXPECT_EQ(moved.right - moved.left, width);
  EXPECT_EQ(moved.bottom - moved.top, height);
  // Shown by the overlay without activation, and its owner keeps it shown.
  if (display) {
    EXPECT_TRUE(windows_->is_window_visible(target));
  }

  auto log = overlay_log();
  EXPECT_EQ(count(log, "DWM thumbnail registration failed; falling back to PrintWindow: "),
            GetParam().composition ? 0u : 1u)
      << log;
  EXPECT_EQ(count(log, "DWM thumbnail update failed; falling back to PrintWindow: "), 0u) << log;
  EXPECT_EQ(count(log, "failed to paint external overlay"), 0u) << log;
  EXPECT_EQ(count(log, "failed to prepare target window"), 0u) << log;

  // The graph window goes while the overlay still shows it: the next paint clears the target.
  if (display) {
    // Destroyed by another client while its owner is held still, so that the owner's own end
    // (GTK gives up on a window it did not destroy) cannot end the overlay's session first.
    ASSERT_EQ(::kill(desktop_->pid(), SIGSTOP), 0);
    XDestroyWindow(probe_, static_cast<Window>(target));
    XSync(probe_, False);
  } else {
    // The page's own close: its connection may end before an answer comes.
    (void)graph->invoke("plugin:window|close", json::Value::object());
    EXPECT_TRUE(eventually([&] {
      return !std::filesystem::exists(root_.root() / "desktop" / "windows" / "graph_overlay.json");
    })) << root_.log();
  }
  EXPECT_TRUE(eventually([&] { return count(overlay_log(), "target HWND is no longer valid; clearing target") == 1; }))
      << overlay_log();
}

INSTANTIATE_TEST_SUITE_P(Shells, GraphMirrorE2e,
                         ::testing::Values(Mode{false, true}, Mode{false, false}, Mode{true, true}, Mode{true, false}),
                         mode_name);

}  // namespace
}  // namespace vexa::e2e
