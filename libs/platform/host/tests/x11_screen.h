#pragma once
// What a person sees on a test's X server: the root window's pixels (the screen as composited),
// and the wait for a compositing manager to take the screen. Include it last: Xlib's macros
// (None, Status, Bool) clash with other headers.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "libs/platform/window_system.h"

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

// The whole screen as the X server shows it, each pixel opaque (0xFFRRGGBB); empty when it cannot
// be read.
inline PixelImage screen_image(Display* display) {
  PixelImage out;
  XWindowAttributes a{};
  XGetWindowAttributes(display, DefaultRootWindow(display), &a);
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  out.width = a.width;
  out.height = a.height;
  out.pixels.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      out.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) | 0xFF000000u);
  XDestroyImage(image);
  return out;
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
