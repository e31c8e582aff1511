// The desktop program's graph window mirrored by the overlay program, both real and started from
// one folder, through the graph hotkey and the window's request for its mirror. Without a display
// the shell's window is a record of the root (its content image kept in the root by the test, as
// its owner would), and the overlay's picture is the PNG kept for its window. Under a private Xvfb
// the shell is the GTK one: its real X window, showing the graph page, is moved off the monitors
// and drawn into the overlay by Composite and XRender, or copied with composition off. The page is
// the placeholder's (left half red, right half blue, the window left at its created size) or the
// front-end's (its graph at the top left of a transparent window it sizes to the monitor), as the
// build embeds. On Xvfb a coloured window stands for the game beneath, with or without a
// compositing manager (xcompmgr), and the screen is read back where a person would look: the
// game wherever the overlay draws nothing, the graph where it draws. The graph hotkey is pressed
// through desktop_tool.exe, which lists the overlay program's hotkeys. Screenshots are written to
// /tmp for a person to look at (VEXA_KEEP_SCREENSHOTS). Every process started here ends with the
// test.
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

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "libs/platform/host/host_window_manager.h"
#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/layered_images.h"
#include "libs/platform/host/tests/xvfb.h"
#include "tests/e2e/desktop/desktop_program.h"

// Last: Xlib's macros would clash with names above.
#include "libs/platform/host/tests/x11_screen.h"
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
// The game's colour on the screen beneath the overlay.
constexpr std::uint32_t kGameColour = 0x2080C0;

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
  bool compositor;   // a compositing manager on the Xvfb
};

std::string mode_name(const ::testing::TestParamInfo<Mode>& info) {
  return std::string(info.param.display ? (info.param.compositor ? "XvfbCompositor" : "Xvfb") : "Headless") +
         (info.param.composition ? "Thumbnail" : "Copy");
}

// A premultiplied pixel over an opaque colour, as a compositor blends it.
std::uint32_t over(std::uint32_t pixel, std::uint32_t beneath) {
  const std::uint32_t alpha = pixel >> 24;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8)
    out |= std::min<std::uint32_t>(255, ((pixel >> shift) & 0xFF) + ((beneath >> shift) & 0xFF) * (255 - alpha) / 255)
           << shift;
  return out;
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
      if (GetParam().compositor) {
        compositor_.emplace(xvfb_->display());
        ASSERT_TRUE(compositor_->started()) << "xcompmgr did not start";
        ASSERT_TRUE(platform::host::testing::wait_for_compositor(probe_, 10s));
      }
      // The game: a window of another program over the whole monitor, below the overlay.
      XSetWindowAttributes attributes{};
      attributes.background_pixel = kGameColour;
      attributes.override_redirect = True;
      game_ = XCreateWindow(probe_, DefaultRootWindow(probe_), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
      XMapWindow(probe_, game_);
      XSync(probe_, False);
    } else {
      // Two monitors, the second right of the first and higher.
      std::ofstream(root_.root() / "desktop" / "monitors.json")
          << R"([{"name":"\\\\.\\DISPLAY1","x":0,"y":0,"width":1920,"height":1080,"primary":true},)"
          << R"({"name":"\\\\.\\DISPLAY2","x":1920,"y":-200,"width":2560,"height":1440,"primary":false}])";
    }
    windows_ = platform::host::make_window_system(root_.root(), GetParam().display ? xvfb_->display() : "");
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "desktop log:\n"
                << root_.log() << "\noverlay log:\n"
                << overlay_log() << "\ndesktop standard error:\n"
                << (desktop_ ? desktop_->error_output() : std::string()) << "\n";
    desktop_.reset();
    windows_.reset();
    if (probe_ != nullptr) XCloseDisplay(probe_);
    compositor_.reset();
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

  // What `desktop_tool.exe ARGS` printed, with its exit status.
  std::pair<int, std::string> desktop_tool(const std::string& args) {
    const auto command = "VEXA_HOST_ROOT=" + root_.root().string() + " " + kBin + "/desktop_tool.exe " + args;
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, out};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }

  // Ctrl+Shift+R, the graph overlay's hotkey, pressed through desktop_tool.exe once it lists the
  // overlay program as its holder, beside the statistics overlay's Ctrl+Shift+Y.
  void press_graph_hotkey() {
    const std::regex graph(R"(\{"hwnd":"\d+","id":48712,"modifiers":6,"pid":\d+,"virtualKey":82\})");
    const std::regex statistics(R"(\{"hwnd":"\d+","id":69,"modifiers":6,"pid":\d+,"virtualKey":89\})");
    std::string listed;
    ASSERT_TRUE(eventually([&] {
      auto [status, out] = desktop_tool("hotkeys");
      listed = out;
      return status == 0 && std::regex_search(out, graph) && std::regex_search(out, statistics);
    })) << listed
        << overlay_log();
    ASSERT_EQ(desktop_tool("hotkey 6 0x52").first, 0);
    ASSERT_TRUE(root_.wait_for_log("showing external overlay graph_overlay (id 48712) via hotkey", 30s)) << root_.log();
  }

  // Whether a mapped top-level window has the title `title`.
  bool viewable_window_titled(const std::string& title) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(probe_, DefaultRootWindow(probe_), &root, &parent, &children, &count) == 0) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes a{};
      char* name = nullptr;
      if (XGetWindowAttributes(probe_, children[i], &a) != 0 && a.map_state == IsViewable &&
          XFetchName(probe_, children[i], &name) != 0 && name != nullptr)
        found = title == name;
      if (name != nullptr) XFree(name);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The program shows its main window at start; the game is then brought in front of it, as a
  // game the player switches to is (the overlay stays above it).
  void bring_game_to_front() {
    ASSERT_TRUE(eventually([&] { return viewable_window_titled("VEXA"); })) << root_.log();
    XRaiseWindow(probe_, game_);
    XSync(probe_, False);
  }

  // The screen as the X server shows it (opaque 0xFFRRGGBB).
  platform::PixelImage screen() { return platform::host::testing::screen_image(probe_); }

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
  std::optional<platform::host::testing::Compositor> compositor_;
  Display* probe_ = nullptr;
  Window game_ = 0;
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
      // The page's one graph at the top left; the rest of the window is transparent.
      const std::uint32_t background = 0;
      if (seen.at(width - 1, height - 1) != background || seen.at(width / 2, height / 2) != background ||
          seen.at(0, height - 1) != background)
        return false;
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

  if (display) {
    ASSERT_NO_FATAL_FAILURE(bring_game_to_front());
    // On the screen: the game wherever the overlay draws nothing, the graph where it draws. A
    // compositor blends every pixel over the game; without one the pixels at least half opaque
    // are shown as drawn and the others leave the game visible.
    const bool blend = GetParam().compositor;
    platform::PixelImage on_screen;
    std::string mismatch;
    const bool seen_on_screen = eventually([&] {
      auto image = shown(mirror);
      const auto place = windows_->window_rect(mirror);
      if (!image || !place) return false;
      on_screen = screen();
      std::size_t drawn = 0, game = 0;
      for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
          const int sx = place->left + x, sy = place->top + y;
          if (sx < 0 || sy < 0 || sx >= on_screen.width || sy >= on_screen.height) continue;
          const auto pixel = image->at(x, y);
          const bool opaque = (pixel >> 24) >= 0x80;
          const auto want = blend ? over(pixel, kGameColour) : (opaque ? pixel & 0xFFFFFF : kGameColour);
          if (!platform::host::testing::near_colour(on_screen.at(sx, sy), want)) {
            mismatch = fmt::format("({}, {}) shows {:06x}, not {:06x} (overlay pixel {:08x})", sx, sy,
                                   on_screen.at(sx, sy) & 0xFFFFFF, want, pixel);
            return false;
          }
          drawn += opaque ? 1 : 0;
          game += (on_screen.at(sx, sy) & 0xFFFFFF) == kGameColour ? 1 : 0;
        }
      // Something of the graph page covers the game, and (the front-end's page) most of it is the game.
      if (drawn == 0) return false;
      return kPlaceholderPages || game > static_cast<std::size_t>(image->width) * image->height / 2;
    });
    if (!on_screen.pixels.empty()) keep_screenshot("screen", on_screen);
    EXPECT_TRUE(seen_on_screen) << mismatch;
    // Beside the overlay the game is untouched.
    const auto place = windows_->window_rect(mirror).value();
    if (place.right < on_screen.width) {
      EXPECT_EQ(on_screen.at(place.right, on_screen.height / 2) & 0xFFFFFF, kGameColour);
    }
  }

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

  // Ctrl+Shift+Y, the statistics overlay's hotkey, pressed the same way: its window comes or goes.
  const auto statistics_shown = [&]() -> std::optional<bool> {
    if (auto rows = platform::host::list_window_states(root_.root()))
      for (const auto& r : *rows)
        if (r.spec.class_name == "vexaStatisticsOverlay")
          return display ? windows_->is_window_visible(r.handle) : r.spec.visible;
    return std::nullopt;
  };
  std::optional<bool> statistics_before;
  ASSERT_TRUE(eventually([&] { return (statistics_before = statistics_shown()).has_value(); })) << overlay_log();
  ASSERT_EQ(desktop_tool("hotkey 6 0x59").first, 0);
  EXPECT_TRUE(eventually([&] {
    const auto now = statistics_shown();
    return now && *now != *statistics_before;
  })) << overlay_log();

  // The graph window goes while the overlay still shows it: the next paint clears the target.
  if (display) {
    // Destroyed by another client while its owner is held still, so that the owner's own end
    // (GTK gives up on a window it did not destroy) cannot end the overlay's session first.
    ASSERT_EQ(::kill(desktop_->pid(), SIGSTOP), 0);
    // A stop is delivered to each thread in turn: the window goes once every thread has stopped.
    const auto all_threads_stopped = [&] {
      std::error_code ec;
      bool stopped = true;
      for (const auto& task :
           std::filesystem::directory_iterator("/proc/" + std::to_string(desktop_->pid()) + "/task", ec)) {
        const auto stat = read_file(task.path() / "stat");
        const auto end = stat.rfind(')');
        stopped = stopped && end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
      }
      return !ec && stopped;
    };
    ASSERT_TRUE(eventually(all_threads_stopped));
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
                         ::testing::Values(Mode{false, true, false}, Mode{false, false, false}, Mode{true, true, false},
                                           Mode{true, false, false}, Mode{true, true, true}, Mode{true, false, true}),
                         mode_name);

}  // namespace
}  // namespace vexa::e2e
