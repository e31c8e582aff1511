#pragma once
// The external overlay window: it mirrors a target window (moved off the visible desktop and
// shown there without activation) through a DWM thumbnail, or by copying the target's image
// with PrintWindow and presenting it on the layered window. `DwmThumbnail` falls back to
// copies for the current target once the thumbnail cannot be registered or updated; a new
// target gets a fresh attempt.

#include <cstdint>
#include <utility>

#include "libs/platform/window_system.h"
#include "libs/runtime/notify.h"
#include "overlay/overlay_windows.h"

namespace vexa::overlay_program {

// (largest right edge, smallest top edge) of the monitor rectangles: just right of the rightmost
// monitor at the height of the topmost; (width + 800, height + 600) without monitors.
[[nodiscard]] platform::WinResult<std::pair<std::int32_t, std::int32_t>> find_offscreen_position(
    platform::WindowSystem& windows, std::int32_t width, std::int32_t height);

// SetExternalWindow on an existing overlay: a handle that is not a window becomes none (WARN);
// the thumbnail goes, the fallback is cleared, the target stored and the controller woken.
void set_external_target(platform::WindowSystem& windows, ExternalOverlayState& state, const runtime::Notify& wake,
                         platform::Hwnd target);

// Nothing without a registered thumbnail; else offers the source size and shows the whole
// source scaled to the client size (the source size where that is not known).
[[nodiscard]] platform::WinResult<void> update_thumbnail(platform::WindowSystem& windows, ExternalOverlayState& state);
// Takes the handle out of the state and unregisters it; nothing when there is none.
void unregister_thumbnail(platform::WindowSystem& windows, ExternalOverlayState& state);
// Offers the target's size, moves it offscreen and shows it without activation (a failure there
// is a WARN), copies its whole content and presents it on the overlay window.
[[nodiscard]] platform::WinResult<void> capture_with_print_window(platform::WindowSystem& windows,
                                                                  ExternalOverlayState& state, platform::Hwnd target,
                                                                  platform::Hwnd overlay_window);

// WM_PAINT (validated), WM_SIZE, WM_DISPLAYCHANGE and WM_NCDESTROY of the external window.
void handle_external_window_message(platform::WindowSystem& windows, platform::Hwnd window, std::uint32_t message,
                                    std::uint64_t wparam, std::int64_t lparam);

}  // namespace vexa::overlay_program
