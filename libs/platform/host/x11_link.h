#pragma once
// The X server side of the host window system when a display exists: every window is an
// override-redirect top-level window with a 32-bit ARGB visual and an empty input shape (clicks
// go through it), never focused and raised when shown; its id is the window's handle, and the X
// server decides whether it exists, where it is and whether it is mapped. What a window presents
// (put_image, draw_scaled) is kept as its surface, a 32-bit pixmap of premultiplied pixels, and
// copied onto it: a compositing manager blends it over what lies beneath; without one (X copies
// a window's pixels, it never blends them) the window's bounding shape is cut to its pixels that
// are at least half opaque, so only what it draws covers the screen. The surface is named on the
// window (property _VEXA_LAYERED_SURFACE), so other programs read what it presented whole, as
// the system keeps a layered window's bitmap, also where the shape hides it. Global hotkeys are key
// grabs on the root window (virtual keys to keysyms, MOD_ALT/CONTROL/SHIFT/WIN to Mod1, Control,
// Shift and Mod4, each also grabbed with Lock and NumLock); a grab another client holds is 1409.
//
// Top-most windows (WS_EX_TOPMOST) stay above every window that is not top-most: they carry
// _NET_WM_STATE_ABOVE (what a window manager keeps above, and how the links of other programs
// tell a top-most window), and the link watches the stacking of the root's children; when another
// window is mapped or restacked above one of them, the link puts the ones it covers directly above
// it again (what stays below, and top-most windows of other programs above it, keep their place,
// so two programs never take turns).
//
// Threads: window operations use one connection under a lock; the grabs, their key events and the
// root's stacking events use a second connection read by the link's own thread, which reports each
// press of a grabbed combination through the callback given at opening and does the re-raising.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/window_system.h"

namespace vexa::platform::host {

class X11Link {
 public:
  using HotkeyPressed = std::function<void(std::uint32_t modifiers, std::uint32_t virtual_key)>;
  // Null when the display cannot be opened or has no 32-bit TrueColor visual.
  [[nodiscard]] static std::unique_ptr<X11Link> open(const std::string& display, HotkeyPressed pressed);
  virtual ~X11Link() = default;

  [[nodiscard]] virtual WinResult<Hwnd> create(const Rect& rect) = 0;
  virtual void destroy(Hwnd window) = 0;
  [[nodiscard]] virtual bool exists(Hwnd window) = 0;
  [[nodiscard]] virtual bool mapped(Hwnd window) = 0;
  virtual void map(Hwnd window, bool shown) = 0;
  // Makes a window of this link top-most (raising it) or not.
  virtual void set_topmost(Hwnd window, bool topmost) = 0;
  virtual void move_resize(Hwnd window, const Rect& rect) = 0;
  [[nodiscard]] virtual std::optional<Rect> geometry(Hwnd window) = 0;
  // Puts premultiplied ARGB pixels on the window's surface at (0, 0) (the ARGB visual's own pixel
  // form) and shows the surface.
  [[nodiscard]] virtual WinResult<void> put_image(Hwnd window, const PixelImage& image) = 0;
  // The window's pixels as the server holds them (its 32-bit contents, alpha included): its
  // surface once it presented one at its current size.
  [[nodiscard]] virtual WinResult<PixelImage> read_image(Hwnd window) = 0;
  // Windows of other clients, as the compositor holds them: a window is redirected (automatic,
  // the server keeps showing it) the first time one of these reaches it, so that its image
  // survives a move off the screen. Without Composite the window's own pixels are read instead.
  // Redirects a window of another client, once (is_window calls it for every such window).
  virtual void watch(Hwnd window) = 0;
  // Moves a window of another client (its size stays) and raises it.
  virtual void move_other(Hwnd window, std::int32_t x, std::int32_t y) = 0;
  // Its image (a layered window of a link: its surface); a window of depth 24 reads as opaque.
  [[nodiscard]] virtual WinResult<PixelImage> read_composited(Hwnd window) = 0;
  // XRender: `from` of `source` scaled (nearest pixel) into `to` of the 32-bit `destination`'s
  // surface, `opacity` applied, the rest of it transparent, then shown. 0x80263001 without
  // Composite.
  [[nodiscard]] virtual WinResult<void> draw_scaled(Hwnd destination, Hwnd source, const Rect& from, const Rect& to,
                                                    std::uint8_t opacity) = 0;
  // RandR monitors in the server's order; empty when RandR has none.
  [[nodiscard]] virtual std::vector<Rect> monitors() = 0;
  [[nodiscard]] virtual WinResult<void> grab(std::uint32_t modifiers, std::uint32_t virtual_key) = 0;
  virtual void ungrab(std::uint32_t modifiers, std::uint32_t virtual_key) = 0;
};

// The keysym a virtual-key code stands for (0 when there is none here).
[[nodiscard]] std::uint64_t keysym_for_virtual_key(std::uint32_t virtual_key);

}  // namespace vexa::platform::host
