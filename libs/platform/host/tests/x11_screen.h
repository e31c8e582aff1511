#pragma once
// What a person sees on a test's X server: the root window's pixels (the screen as composited),
// and the wait for a compositing manager to take the screen. Include it last: Xlib's macros
// (None, Status, Bool) clash with other headers.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

namespace vexa::platform::host::testing {

// The colour (0xRRGGBB) of the screen at (x, y).
inline std::uint32_t screen_pixel(Display* display, int x, int y) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0xFFFFFFFFu;
  const auto pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
  XDestroyImage(image);
  return pixel;
}

// Whether each channel of two colours is within `tolerance` (blending rounds).
inline bool near_colour(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// Waits for the owner of the screen's compositing-manager selection (_NET_WM_CM_S0) on XFixes'
// selection event, subscribed before the first look so that an owner that came first counts.
inline bool wait_for_compositor(Display* display, std::chrono::milliseconds limit) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) return false;
  const Window root = DefaultRootWindow(display);
  const Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
  XFixesSelectSelectionInput(display, root, selection, XFixesSetSelectionOwnerNotifyMask);
  XSync(display, False);
  const auto until = std::chrono::steady_clock::now() + limit;
  bool owned = XGetSelectionOwner(display, selection) != 0;
  while (!owned) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    if (XPending(display) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      (void)::poll(&fd, 1, static_cast<int>(std::max<long long>(1, left)));
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    owned = XGetSelectionOwner(display, selection) != 0;
  }
  XFixesSelectSelectionInput(display, root, selection, 0);
  XSync(display, False);
  return owned;
}

}  // namespace vexa::platform::host::testing
