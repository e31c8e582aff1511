// The host window system on an X server: a private Xvfb on a free display number, started and
// ended by each test; a second connection of the test inspects the windows and presses keys
// through XTEST.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/host/host_window_system.h"
#include "libs/platform/host/layered_images.h"
#include "libs/platform/host/tests/temp_root.h"
#include "libs/platform/host/tests/xvfb.h"

// Last: Xlib defines macros (None, Status, True) that other headers must not see.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include "libs/platform/host/tests/x11_screen.h"

namespace vexa::platform::host {
namespace {

using namespace std::chrono_literals;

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

// A game's window raised over a top-most window: the top-most window is put back above it, still
// click-through (the game gets the click); a window that is not top-most stays covered, and
// another program's top-most window above the game keeps its place.
TEST_F(X11WindowSystem, ATopMostWindowComesBackAboveAWindowRaisedOverIt) {
  const Hwnd overlay = create();
  ASSERT_NE(overlay, 0u);
  CreateWindowParams plain;
  plain.class_name = "Overlay";
  plain.style = kWsPopup;
  plain.width = 1;
  plain.height = 1;
  const Hwnd below = windows_->create_window(plain).value_or(0);
  ASSERT_NE(below, 0u);
  for (const Hwnd w : {overlay, below}) {
    windows_->show_window(w, kSwShow);
    ASSERT_TRUE(windows_->move_window(w, 100, 100, 200, 100, false));
  }

  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0x204080;
  attributes.event_mask = ButtonPressMask;
  const Window game = XCreateWindow(probe_, DefaultRootWindow(probe_), 0, 0, 1920, 1080, 0, CopyFromParent, InputOutput,
                                    CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  // Bottom to top, the positions of `windows` among the root's children (-1: not there).
  const auto stacking = [&](std::vector<Window> windows) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<int> at(windows.size(), -1);
    if (XQueryTree(probe_, DefaultRootWindow(probe_), &root, &parent, &children, &count) == 0) return at;
    for (unsigned i = 0; i < count; ++i)
      for (std::size_t k = 0; k < windows.size(); ++k)
        if (children[i] == windows[k]) at[k] = static_cast<int>(i);
    XFree(children);
    return at;
  };
  const auto settled_above = [&](Window lower, Window upper) {
    for (int tries = 0; tries < 500; ++tries) {
      XSync(probe_, False);
      const auto at = stacking({lower, upper});
      if (at[0] >= 0 && at[1] > at[0]) return true;
      usleep(2000);
    }
    return false;
  };
  XMapRaised(probe_, game);
  EXPECT_TRUE(settled_above(game, static_cast<Window>(overlay)));
  XRaiseWindow(probe_, game);
  EXPECT_TRUE(settled_above(game, static_cast<Window>(overlay)));
  EXPECT_TRUE(settled_above(static_cast<Window>(below), game));

  // Another program's top-most window over the game, then the game raised again: that window
  // keeps its place above the game, and the overlay is above the game too.
  const Window other = XCreateWindow(probe_, DefaultRootWindow(probe_), 0, 0, 50, 50, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWBackPixel, &attributes);
  const Atom state = XInternAtom(probe_, "_NET_WM_STATE", False);
  const Atom above = XInternAtom(probe_, "_NET_WM_STATE_ABOVE", False);
  XChangeProperty(probe_, other, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&above),
                  1);
  XMapRaised(probe_, other);
  XSync(probe_, False);
  XRaiseWindow(probe_, game);
  XRaiseWindow(probe_, other);
  EXPECT_TRUE(settled_above(game, static_cast<Window>(overlay)));
  const auto order = stacking({game, static_cast<Window>(overlay), other});
  EXPECT_TRUE(order[0] < order[1] && order[1] < order[2]) << order[0] << " " << order[1] << " " << order[2];

  // The overlay lets the click through to the game.
  XTestFakeMotionEvent(probe_, -1, 150, 150, CurrentTime);
  XTestFakeButtonEvent(probe_, 1, True, CurrentTime);
  XTestFakeButtonEvent(probe_, 1, False, CurrentTime);
  XSync(probe_, False);
  XEvent event{};
  bool clicked = false;
  for (int tries = 0; tries < 500 && !clicked; ++tries) {
    clicked = XCheckTypedWindowEvent(probe_, game, ButtonPress, &event) == True;
    if (!clicked) usleep(2000);
  }
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(settled_above(game, static_cast<Window>(overlay)));
  XDestroyWindow(probe_, other);
  XDestroyWindow(probe_, game);
  XSync(probe_, False);
}

// A toolkit in the same process (GDK in the desktop program) sets its own X error handler after
// the window system opened its connections, and ends the program on an error it did not expect:
// the window system's own errors never reach it, other connections' errors still do.
std::atomic<int> g_toolkit_errors{0};
int toolkit_handler(Display*, XErrorEvent*) {
  g_toolkit_errors.fetch_add(1);
  return 0;
}

TEST_F(X11WindowSystem, ItsOwnErrorsNeverReachAToolkitsErrorHandler) {
  const XErrorHandler before = XSetErrorHandler(toolkit_handler);
  g_toolkit_errors.store(0);
  const Hwnd gone = 0x7FFFFF;  // no window of the server
  EXPECT_FALSE(windows_->is_window(gone));
  EXPECT_FALSE(windows_->is_window_visible(gone));
  EXPECT_FALSE(windows_->window_rect(gone).has_value());
  EXPECT_EQ(g_toolkit_errors.load(), 0);

  // The toolkit's own connection: its error is the toolkit's.
  XWindowAttributes a{};
  XGetWindowAttributes(probe_, static_cast<Window>(gone), &a);
  XSync(probe_, False);
  EXPECT_EQ(g_toolkit_errors.load(), 1);
  XSetErrorHandler(before);
}

// The same table as without a display: other processes list the combination and press it, and a
// press through the table arrives as the key press does.
TEST_F(X11WindowSystem, HotkeysHeldOnTheServerAreListedAndPressedThroughTheTable) {
  const Hwnd window = create();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(windows_->register_hotkey(window, 48712, kModControl | kModShift | kModNoRepeat, 0x52));
  const auto pid = static_cast<std::uint32_t>(::getpid());
  EXPECT_EQ(list_hotkeys(root_.path()).value(), (std::vector<HotkeyRow>{{6, 0x52, pid, window, 48712}}));

  ASSERT_TRUE(press_hotkey(root_.path(), 6, 0x52));
  Message m;
  ASSERT_EQ(windows_->get_message(m), 1);
  EXPECT_EQ(m.hwnd, window);
  EXPECT_EQ(m.message, kWmHotkey);
  EXPECT_EQ(m.wparam, 48712u);
  EXPECT_EQ(m.lparam, 6 | (0x52 << 16));

  // A combination another X client grabbed is refused and left out of the table.
  XGrabKey(probe_, XKeysymToKeycode(probe_, XK_F2), ControlMask | Mod1Mask, DefaultRootWindow(probe_), False,
           GrabModeAsync, GrabModeAsync);
  XSync(probe_, False);
  EXPECT_EQ(windows_->register_hotkey(window, 7, kModAlt | kModControl, 0x71).error().code,
            kErrorHotkeyAlreadyRegistered);
  EXPECT_EQ(list_hotkeys(root_.path()).value().size(), 1u);

  ASSERT_TRUE(windows_->unregister_hotkey(window, 48712));
  EXPECT_TRUE(list_hotkeys(root_.path()).value().empty());
  EXPECT_EQ(press_hotkey(root_.path(), 6, 0x52).error().code, kErrorHotkeyNotRegistered);
  ASSERT_TRUE(windows_->destroy_window(window));
}

// A layered window over a coloured window, as a person sees the screen: transparent pixels show
// the window beneath, opaque ones the drawing; a compositor blends the partly transparent ones,
// and without one the pixels at least half opaque are shown as drawn and the others not at all.
struct Presentation {
  bool compositor;
  bool thumbnail;  // drawn from another client's window, else presented as pixels
};

std::string presentation_name(const ::testing::TestParamInfo<Presentation>& info) {
  return std::string(info.param.compositor ? "Compositor" : "NoCompositor") +
         (info.param.thumbnail ? "Thumbnail" : "Pixels");
}

class X11Presentation : public X11WindowSystem, public ::testing::WithParamInterface<Presentation> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(X11WindowSystem::SetUp());
    if (!GetParam().compositor) return;
    compositor_.emplace(xvfb_.display());
    ASSERT_TRUE(compositor_->started()) << "xcompmgr did not start";
    ASSERT_TRUE(testing::wait_for_compositor(probe_, 10s));
  }
  void TearDown() override {
    X11WindowSystem::TearDown();
    compositor_.reset();
  }

  // A 32-bit window of the probe's own, showing `image` (the mirrored window of another program).
  Window argb_window(const PixelImage& image, int x, int y) {
    XVisualInfo info{};
    if (!XMatchVisualInfo(probe_, DefaultScreen(probe_), 32, TrueColor, &info)) return 0;
    XSetWindowAttributes a{};
    a.colormap = XCreateColormap(probe_, DefaultRootWindow(probe_), info.visual, AllocNone);
    a.border_pixel = 0;
    a.background_pixel = 0;
    a.override_redirect = True;
    const Window w = XCreateWindow(probe_, DefaultRootWindow(probe_), x, y, static_cast<unsigned>(image.width),
                                   static_cast<unsigned>(image.height), 0, 32, InputOutput, info.visual,
                                   CWColormap | CWBorderPixel | CWBackPixel | CWOverrideRedirect, &a);
    XMapWindow(probe_, w);
    XSync(probe_, False);
    std::vector<std::uint32_t> pixels = image.pixels;
    XImage* ximage =
        XCreateImage(probe_, info.visual, 32, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                     static_cast<unsigned>(image.width), static_cast<unsigned>(image.height), 32, image.width * 4);
    GC gc = XCreateGC(probe_, w, 0, nullptr);
    XPutImage(probe_, w, gc, ximage, 0, 0, 0, 0, static_cast<unsigned>(image.width),
              static_cast<unsigned>(image.height));
    XFreeGC(probe_, gc);
    ximage->data = nullptr;
    XDestroyImage(ximage);
    XSync(probe_, False);
    return w;
  }

  std::optional<testing::Compositor> compositor_;
};

TEST_P(X11Presentation, TransparentPixelsShowTheWindowBeneath) {
  constexpr std::uint32_t kBeneath = 0x2080C0;
  XSetWindowAttributes attributes{};
  attributes.background_pixel = kBeneath;
  attributes.override_redirect = True;
  const Window game = XCreateWindow(probe_, DefaultRootWindow(probe_), 0, 0, 800, 600, 0, CopyFromParent, InputOutput,
                                    CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
  XMapWindow(probe_, game);
  XSync(probe_, False);

  // Premultiplied: an opaque red block, a faint green one (alpha 0x40) and a strong one (0xC0).
  PixelImage image{300, 200, std::vector<std::uint32_t>(300 * 200, 0)};
  const auto fill = [&](int left, int top, int right, int bottom, std::uint32_t pixel) {
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) image.pixels[static_cast<std::size_t>(y * image.width + x)] = pixel;
  };
  fill(20, 20, 120, 70, 0xFFFF0000);
  fill(150, 20, 250, 70, 0x40004000);
  fill(150, 100, 250, 150, 0xC000C000);

  const Hwnd overlay = create();
  ASSERT_NE(overlay, 0u);
  windows_->show_window(overlay, kSwShow);
  ASSERT_TRUE(windows_->move_window(overlay, 100, 100, 300, 200, false));
  Window source = 0;
  if (GetParam().thumbnail) {
    source = argb_window(image, 1200, 700);
    ASSERT_NE(source, 0u);
    ASSERT_TRUE(windows_->is_window(source));
    auto thumbnail = windows_->register_thumbnail(overlay, source);
    ASSERT_TRUE(thumbnail);
    ThumbnailProperties p;
    p.flags = kDwmTnpRectDestination | kDwmTnpRectSource | kDwmTnpOpacity | kDwmTnpVisible;
    p.destination = Rect{0, 0, 300, 200};
    p.source = Rect{0, 0, 300, 200};
    p.opacity = 255;
    p.visible = true;
    ASSERT_TRUE(windows_->update_thumbnail_properties(*thumbnail, p));
  } else {
    ASSERT_TRUE(windows_->update_layered_window(overlay, image));
  }

  // dst * (1 - alpha) + premultiplied src, per channel.
  const auto over = [&](std::uint32_t src, std::uint32_t dst) {
    const std::uint32_t alpha = src >> 24;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
      out |= (((src >> shift) & 0xFF) + ((dst >> shift) & 0xFF) * (255 - alpha) / 255) << shift;
    return out;
  };
  const bool blend = GetParam().compositor;
  struct Point {
    const char* what;
    int x, y;
    std::uint32_t want;
  };
  const Point points[] = {
      {"transparent", 105, 105, kBeneath},
      {"between the blocks", 240, 185, kBeneath},
      {"opaque red", 170, 145, 0xFF0000},
      {"faint green", 300, 145, blend ? over(0x40004000, kBeneath) : kBeneath},
      {"strong green", 300, 225, blend ? over(0xC000C000, kBeneath) : 0x00C000},
      {"outside the overlay", 600, 400, kBeneath},
  };
  const auto all_seen = [&] {
    for (const auto& p : points)
      if (!testing::near_colour(testing::screen_pixel(probe_, p.x, p.y), p.want)) return false;
    return true;
  };
  // The compositor paints on its own time: wait for the screen to settle.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!all_seen() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  for (const auto& p : points)
    EXPECT_PRED3(testing::near_colour, testing::screen_pixel(probe_, p.x, p.y), p.want, 3)
        << p.what << " at (" << p.x << ", " << p.y << ")";

  if (const char* keep = std::getenv("VEXA_KEEP_SCREENSHOTS"); keep != nullptr) {
    XImage* shot = XGetImage(probe_, DefaultRootWindow(probe_), 0, 0, 800, 600, AllPlanes, ZPixmap);
    PixelImage screen{800, 600, {}};
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x)
        screen.pixels.push_back(0xFF000000u | static_cast<std::uint32_t>(XGetPixel(shot, x, y)));
    XDestroyImage(shot);
    const auto path = std::string("/tmp/x11-presentation-") + presentation_name({GetParam(), 0}) + ".png";
    EXPECT_TRUE(write_png(path, screen));
  }

  // What the window presented reads back whole, also where the screen does not show it: for its
  // own program and for another one.
  EXPECT_EQ(presented_image(*windows_, overlay).value(), image);
  auto other_program = make_window_system(root_.path(), xvfb_.display());
  EXPECT_EQ(presented_image(*other_program, overlay).value(), image);
  other_program.reset();
  ASSERT_TRUE(windows_->destroy_window(overlay));
  if (source != 0) XDestroyWindow(probe_, source);
  XDestroyWindow(probe_, game);
  XSync(probe_, False);
}

INSTANTIATE_TEST_SUITE_P(Screens, X11Presentation,
                         ::testing::Values(Presentation{false, false}, Presentation{false, true},
                                           Presentation{true, false}, Presentation{true, true}),
                         presentation_name);

TEST_F(X11WindowSystem, MonitorsComeFromTheServerWithoutAMonitorFile) {
  auto monitors = windows_->monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(monitors->front().monitor, (Rect{0, 0, 1920, 1080}));
}

}  // namespace
}  // namespace vexa::platform::host
