// The external overlay mirroring a target window (headless and on a private Xvfb): the target
// moved offscreen, the thumbnail showing it, the copy when composition is off, a target that
// closes, and a target of another program (another X client; a row of the window table whose
// owner keeps its content image in the root).

#include <fstream>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "libs/platform/host/host_windows.h"
#include "libs/platform/host/layered_images.h"
#include "overlay/external_window.h"
#include "overlay/tests/overlay_program_fixture.h"

// Last: Xlib's macros would clash with names above.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace vexa::overlay_program {
namespace {

using namespace std::chrono_literals;
using overlay::OverlayTarget;
namespace msg = overlay::message;

constexpr std::uint64_t kOverlayId = 48712;

// Left half opaque red, right half half-transparent blue.
platform::PixelImage pattern() {
  platform::PixelImage image{40, 60, {}};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.pixels.push_back(x < 20 ? 0xFFFF0000 : 0x80000080);
  return image;
}

// Left half opaque red, right half opaque blue: what a window without alpha shows.
platform::PixelImage opaque_pattern() {
  platform::PixelImage image{40, 60, {}};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.pixels.push_back(x < 20 ? 0xFFFF0000 : 0xFF0000FF);
  return image;
}

// A window of another program showing the opaque pattern at (100, 100): a 24-bit window of a
// client of its own on the X server, else a row of the host's window table owned by another
// pid, its content image kept in the root. One that is not `readable` has no pixels anyone can
// read: an input-only window, else a content image that is no picture.
class OtherProgramWindow {
 public:
  OtherProgramWindow(const std::string& display, const std::filesystem::path& root, bool readable = true) {
    const auto image = opaque_pattern();
    if (display.empty()) {
      auto added = platform::host::add_window(root, {0, 4242, "graph.exe", "Graph", image.width, image.height, "D1"},
                                              platform::host::WindowRowExtras{.x = 100, .y = 100});
      if (!added || !platform::host::write_layered_image(root, added->handle, image)) return;
      if (!readable) std::ofstream(platform::host::layered_image_path(root, added->handle)) << "not a picture";
      handle_ = added->handle;
      return;
    }
    x_ = XOpenDisplay(display.c_str());
    if (x_ == nullptr) return;
    // No background: the server keeps what was drawn when the window is redirected.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    if (!readable) {
      handle_ = XCreateWindow(x_, DefaultRootWindow(x_), 100, 100, static_cast<unsigned>(image.width),
                              static_cast<unsigned>(image.height), 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect,
                              &attributes);
      XMapWindow(x_, static_cast<Window>(handle_));
      XSync(x_, False);
      return;
    }
    const Window w = XCreateWindow(x_, DefaultRootWindow(x_), 100, 100, static_cast<unsigned>(image.width),
                                   static_cast<unsigned>(image.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect, &attributes);
    XMapWindow(x_, w);
    XSync(x_, False);
    GC gc = XCreateGC(x_, w, 0, nullptr);
    XSetForeground(x_, gc, 0xFF0000);
    XFillRectangle(x_, w, gc, 0, 0, 20, static_cast<unsigned>(image.height));
    XSetForeground(x_, gc, 0x0000FF);
    XFillRectangle(x_, w, gc, 20, 0, 20, static_cast<unsigned>(image.height));
    XFreeGC(x_, gc);
    XSync(x_, False);
    handle_ = w;
  }
  ~OtherProgramWindow() {
    if (x_ != nullptr) XCloseDisplay(x_);  // its windows go with the connection
  }
  OtherProgramWindow(const OtherProgramWindow&) = delete;
  OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;
  platform::Hwnd handle() const { return handle_; }

 private:
  Display* x_ = nullptr;
  platform::Hwnd handle_ = 0;
};

class ExternalOverlay : public testing::OverlayProgramTest {
 protected:
  void TearDown() override {
    close_target();
    OverlayProgramTest::TearDown();
  }

  // A window showing the pattern, on a thread of its own with a message loop.
  platform::Hwnd open_target() {
    std::promise<platform::Hwnd> made;
    auto future = made.get_future();
    target_thread_ = std::thread([this, &made] {
      (void)windows_->register_class("MirrorTarget",
                                     [this](platform::Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) {
                                       return windows_->def_window_proc(w, m, wp, lp);
                                     });
      platform::CreateWindowParams p;
      p.class_name = "MirrorTarget";
      p.style = platform::kWsPopup | platform::kWsVisible;
      p.ex_style = platform::kWsExLayered;
      p.x = 100;
      p.y = 100;
      p.width = pattern().width;
      p.height = pattern().height;
      auto window = windows_->create_window(p);
      target_tid_ = windows_->current_thread_id();
      if (window) (void)windows_->update_layered_window(*window, pattern());
      made.set_value(window.value_or(0));
      platform::Message message;
      while (windows_->get_message(message) > 0) windows_->dispatch_message(message);
    });
    return future.get();
  }
  void close_target() {
    if (!target_thread_.joinable()) return;
    (void)windows_->post_thread_message(target_tid_, platform::kWmQuit, 0, 0);
    target_thread_.join();
  }
  void start_mirror(platform::Hwnd target, overlay::CaptureStrategy capture) {
    msg::InitializeExternal init;
    init.id = kOverlayId;
    init.enabled = true;
    init.width = 500;
    init.height = 1000;
    init.capture = capture;
    init.period = overlay::Duration{0, 20'000'000};
    execute(init);
    execute(msg::SetExternalWindow{kOverlayId, target});
    execute(msg::Show{true, OverlayTarget::external(kOverlayId)});
  }
  // What the overlay window shows once a paint has finished that shows `wanted` (the compositor
  // draws a thumbnail itself, so the window's pixels are read after each paint).
  platform::PixelImage shown_after_paints(const platform::PixelImage& wanted) {
    platform::PixelImage shown;
    for (int paint = 0; paint < 200; ++paint) {
      finish_paints(windows_->validations() + 1);
      if (auto image = platform::host::presented_image(*host_windows_, window()); image) shown = std::move(*image);
      if (shown == wanted) break;
    }
    return shown;
  }
  std::size_t count(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }

  std::thread target_thread_;
  std::uint32_t target_tid_ = 0;
};

TEST_P(ExternalOverlay, AThumbnailMirrorsTheTargetMovedBeyondTheRightmostMonitor) {
  const platform::Hwnd target = open_target();
  ASSERT_NE(target, 0u);
  start_mirror(target, overlay::CaptureStrategy::DwmThumbnail);
  EXPECT_EQ(shown_after_paints(pattern()), pattern()) << log_text();
  const auto monitors = windows_->monitors().value();
  std::int32_t right = monitors.front().monitor.right, top = monitors.front().monitor.top;
  for (const auto& m : monitors) {
    right = std::max(right, m.monitor.right);
    top = std::min(top, m.monitor.top);
  }
  const auto moved = windows_->window_rect(target).value();
  EXPECT_EQ(moved.left, right);
  EXPECT_EQ(moved.top, top);
  EXPECT_EQ(moved.right - moved.left, pattern().width);  // moved, never resized
  EXPECT_TRUE(windows_->is_window_visible(target));
  // The overlay took the target's size.
  EXPECT_EQ(windows_->client_rect(window()).value(), (platform::Rect{0, 0, pattern().width, pattern().height}));
  EXPECT_EQ(log_text().find("falling back to PrintWindow"), std::string::npos);
}

TEST_P(ExternalOverlay, WithCompositionOffItFallsBackOnceAndCopiesTheTarget) {
  std::filesystem::create_directories(root_.path() / "desktop");
  std::ofstream(root_.path() / "desktop" / "composition") << "0\n";
  const platform::Hwnd target = open_target();
  ASSERT_NE(target, 0u);
  start_mirror(target, overlay::CaptureStrategy::DwmThumbnail);
  const auto copied = presented([](const platform::PixelImage& image) { return image == pattern(); });
  EXPECT_EQ(copied, pattern());
  // Later paints copy without asking again.
  const std::size_t seen = windows_->presents();
  windows_->wait_for_presents(seen + 3);
  const auto log = log_text();
  EXPECT_EQ(count(log, "DWM thumbnail registration failed; falling back to PrintWindow: "), 1u) << log;
}

TEST_P(ExternalOverlay, ATargetThatClosesIsClearedAtTheNextPaint) {
  const platform::Hwnd target = open_target();
  ASSERT_NE(target, 0u);
  start_mirror(target, overlay::CaptureStrategy::PrintWindow);
  (void)presented([](const platform::PixelImage& image) { return image == pattern(); });
  close_target();
  finish_paints(windows_->validations() + 2);
  const auto log = log_text();
  EXPECT_EQ(count(log, "target HWND is no longer valid; clearing target"), 1u) << log;
  EXPECT_GE(count(log, "no target available"), 1u) << log;
}

TEST_P(ExternalOverlay, AWindowOfAnotherProgramIsMirroredByThumbnailAndByCopy) {
  for (const bool composition : {true, false}) {
    SCOPED_TRACE(composition ? "thumbnail" : "copy");
    std::filesystem::create_directories(root_.path() / "desktop");
    std::ofstream(root_.path() / "desktop" / "composition") << (composition ? "1\n" : "0\n");
    OtherProgramWindow other(display_, root_.path());
    ASSERT_NE(other.handle(), 0u);
    if (registry_->externals().empty()) {
      start_mirror(other.handle(), overlay::CaptureStrategy::DwmThumbnail);
    } else {
      execute(msg::SetExternalWindow{kOverlayId, other.handle()});
    }
    EXPECT_EQ(shown_after_paints(opaque_pattern()), opaque_pattern()) << log_text();
    const auto offscreen = find_offscreen_position(*windows_, 500, 1000).value();
    const auto moved = windows_->window_rect(other.handle()).value();
    EXPECT_EQ(std::pair(moved.left, moved.top), offscreen);
    EXPECT_EQ(moved.right - moved.left, opaque_pattern().width);
  }
  EXPECT_EQ(count(log_text(), "DWM thumbnail registration failed; falling back to PrintWindow: "), 1u) << log_text();
}

// A copy that cannot read its target is reported at each paint and presents nothing, rather
// than a transparent picture.
TEST_P(ExternalOverlay, ACopyThatCannotReadItsTargetIsReportedAndPresentsNothing) {
  OtherProgramWindow other(display_, root_.path(), false);
  ASSERT_NE(other.handle(), 0u);
  start_mirror(other.handle(), overlay::CaptureStrategy::PrintWindow);
  finish_paints(windows_->validations() + 3);
  const auto log = log_text();
  EXPECT_GE(count(log, "failed to paint external overlay: "), 2u) << log;
  EXPECT_EQ(windows_->presents(), 0u);
}

// Without a display, a window of the headless shell (its record under its native handle, its
// content image kept in the root) is moved and mirrored like any other window.
// (The shell's records are the headless shell's: this case runs without a display only.)
class HeadlessShellOverlay : public ExternalOverlay {};

TEST_P(HeadlessShellOverlay, AWindowOfTheHeadlessShellIsMovedAndMirrored) {
  ASSERT_TRUE(display_.empty());
  constexpr platform::Hwnd kShellWindow = 0x1000003;
  std::filesystem::create_directories(root_.path() / "desktop" / "windows");
  std::ofstream(root_.path() / "desktop" / "windows" / "graph_overlay.json")
      << fmt::format(R"({{"label":"graph_overlay","title":"Graphs","x":0,"y":0,"width":{},"height":{},)"
                     R"("nativeHandle":{}}})",
                     opaque_pattern().width, opaque_pattern().height, kShellWindow);
  ASSERT_TRUE(platform::host::write_layered_image(root_.path(), kShellWindow, opaque_pattern()).has_value());
  start_mirror(kShellWindow, overlay::CaptureStrategy::DwmThumbnail);
  EXPECT_EQ(shown_after_paints(opaque_pattern()), opaque_pattern()) << log_text();
  const auto offscreen = find_offscreen_position(*windows_, 500, 1000).value();
  const auto moved = windows_->window_rect(kShellWindow).value();
  EXPECT_EQ(std::pair(moved.left, moved.top), offscreen);
  EXPECT_EQ(moved.right - moved.left, opaque_pattern().width);
  const auto log = log_text();
  EXPECT_EQ(log.find("falling back to PrintWindow"), std::string::npos) << log;
  EXPECT_EQ(log.find("failed to"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Displays, ExternalOverlay, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Xvfb" : "Headless"; });
INSTANTIATE_TEST_SUITE_P(Displays, HeadlessShellOverlay, ::testing::Values(false),
                         [](const auto&) { return "Headless"; });

TEST(OffscreenPosition, IsRightOfTheRightmostMonitorAtTheTopmostTop) {
  platform::host::testing::TempRoot root;
  std::filesystem::create_directories(root.path() / "desktop");
  std::ofstream(root.path() / "desktop" / "monitors.json")
      << R"([{"name":"\\\\.\\DISPLAY1","x":0,"y":0,"width":1920,"height":1080,"primary":true},)"
      << R"({"name":"\\\\.\\DISPLAY2","x":1920,"y":-200,"width":2560,"height":1440,"primary":false}])";
  auto windows = platform::host::make_window_system(root.path(), "");
  EXPECT_EQ(find_offscreen_position(*windows, 500, 1000).value(), (std::pair{4480, -200}));
}

}  // namespace
}  // namespace vexa::overlay_program
