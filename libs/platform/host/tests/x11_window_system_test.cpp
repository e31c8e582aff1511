// The host window system on an X server: a private Xvfb on a free display number, started and
// ended by each test; a second connection of the test inspects the windows and presses keys
// through XTEST.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tests/xvfb.h"

// Last: Xlib defines macros (None, Status, True) that other headers must not see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace vexa::platform::host {
namespace {

class X11WindowSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    probe_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(probe_, nullptr);
    windows_ = make_window_system(root_.path(), xvfb_.display());
    ASSERT_TRUE(windows_->register_class("Overlay", [this](Hwnd w, std::uint32_t m, std::uint64_t wp, std::int64_t lp) {
      return windows_->def_window_proc(w, m, wp, lp);
    }));
  }
  void TearDown() override {
    windows_.reset();
    if (probe_ != nullptr) XCloseDisplay(probe_);
  }

  Hwnd create() {
    CreateWindowParams p;
    p.ex_style = kWsExNoActivate | kWsExLayered | kWsExTransparent | kWsExTopmost;
    p.class_name = "Overlay";
    p.style = kWsPopup;
    p.width = 1;
    p.height = 1;
    return windows_->create_window(p).value_or(0);
  }
  void press(KeySym a, KeySym b, KeySym key) {
    const KeySym keys[] = {a, b, key};
    for (KeySym k : keys) XTestFakeKeyEvent(probe_, XKeysymToKeycode(probe_, k), True, CurrentTime);
    for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(probe_, XKeysymToKeycode(probe_, keys[i]), False, CurrentTime);
    XSync(probe_, False);
  }

  testing::Xvfb xvfb_;
  testing::TempRoot root_;
  Display* probe_ = nullptr;
  std::shared_ptr<WindowSystem> windows_;
};

TEST_F(X11WindowSystem, WindowsAreOverrideRedirectArgbClickThroughAndNeverFocused) {
  const Hwnd window = create();
  ASSERT_NE(window, 0u);
  XWindowAttributes a{};
  ASSERT_NE(XGetWindowAttributes(probe_, static_cast<Window>(window), &a), 0);
  EXPECT_TRUE(a.override_redirect);
  EXPECT_EQ(a.depth, 32);
  EXPECT_NE(a.map_state, IsViewable);
  int count = -1, ordering = 0;
  XRectangle* input = XShapeGetRectangles(probe_, static_cast<Window>(window), ShapeInput, &count, &ordering);
  EXPECT_EQ(count, 0);
  if (input != nullptr) XFree(input);

  windows_->show_window(window, kSwShow);
  ASSERT_TRUE(windows_->move_window(window, 960, 540, 200, 100, false));
  XSync(probe_, False);
  ASSERT_NE(XGetWindowAttributes(probe_, static_cast<Window>(window), &a), 0);
  EXPECT_EQ(a.map_state, IsViewable);
  EXPECT_EQ((std::vector<int>{a.x, a.y, a.width, a.height}), (std::vector<int>{960, 540, 200, 100}));
  EXPECT_EQ(windows_->window_rect(window).value(), (Rect{960, 540, 1160, 640}));
  EXPECT_TRUE(windows_->is_window_visible(window));
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(probe_, &focus, &revert);
  EXPECT_NE(focus, static_cast<Window>(window));

  // The X server decides existence: a window destroyed by another client is gone.
  XDestroyWindow(probe_, static_cast<Window>(window));
  XSync(probe_, False);
  EXPECT_FALSE(windows_->is_window(window));
}

TEST_F(X11WindowSystem, HotkeysAreKeyGrabsPressedThroughXtest) {
  const Hwnd window = create();
  ASSERT_NE(window, 0u);
  // Another client holds Ctrl+Alt+F2.
  const unsigned held = ControlMask | Mod1Mask;
  XGrabKey(probe_, XKeysymToKeycode(probe_, XK_F2), held, DefaultRootWindow(probe_), False, GrabModeAsync,
           GrabModeAsync);
  XSync(probe_, False);
  EXPECT_EQ(windows_->register_hotkey(window, 6, kModAlt | kModControl, 0x71).error().code,
            kErrorHotkeyAlreadyRegistered);

  // Ctrl+Alt+Y: the server's own keymap turns Ctrl+Alt+F1 into a terminal switch and never
  // delivers it to a client.
  ASSERT_TRUE(windows_->register_hotkey(window, 5, kModAlt | kModControl | kModNoRepeat, 0x59));
  press(XK_Control_L, XK_Alt_L, XK_y);
  Message m;
  ASSERT_EQ(windows_->get_message(m), 1);
  EXPECT_EQ(m.hwnd, window);
  EXPECT_EQ(m.message, kWmHotkey);
  EXPECT_EQ(m.wparam, 5u);

  ASSERT_TRUE(windows_->unregister_hotkey(window, 5));
  EXPECT_EQ(windows_->unregister_hotkey(window, 5).error().code, kErrorHotkeyNotRegistered);
  ASSERT_TRUE(windows_->destroy_window(window));
}

TEST_F(X11WindowSystem, MonitorsComeFromTheServerWithoutAMonitorFile) {
  auto monitors = windows_->monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(monitors->front().monitor, (Rect{0, 0, 1920, 1080}));
}

}  // namespace
}  // namespace vexa::platform::host
