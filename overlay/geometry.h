#pragma once
// Monitor geometry of the overlay windows: the monitor rectangles in enumeration order, the
// placement of a window inside a monitor by two fractions, the size of the monitor nearest to a
// window with a remembered last known size, the placement without any monitor, and the
// saturating float conversion they share.

#include <cstdint>
#include <utility>
#include <vector>

#include "libs/platform/window_system.h"

namespace vexa::overlay_program {

// Truncated toward zero and saturated to the i32 range; NaN and infinities give 0 with a WARN.
[[nodiscard]] std::int32_t f32_to_i32_saturated(float value);

// The monitor rectangles (rcMonitor) in enumeration order; a failed enumeration is the error.
[[nodiscard]] platform::WinResult<std::vector<platform::Rect>> collect_monitor_rects(platform::WindowSystem& windows);

// The top-left point of a width x height box at the fractions fx, fy of `monitor`: against the
// right or bottom edge when it would pass it, at the left or top edge when it does not fit.
[[nodiscard]] std::pair<std::int32_t, std::int32_t> position_in_monitor(const platform::Rect& monitor, float fx,
                                                                        float fy, std::int32_t width,
                                                                        std::int32_t height);

// The process-wide last known monitor size (initially 1920 x 1080).
[[nodiscard]] std::pair<std::int32_t, std::int32_t> last_known_monitor_size();
// The size of the monitor nearest to `window`; the last known size when it cannot be read.
[[nodiscard]] std::pair<std::int32_t, std::int32_t> nearest_monitor_size(platform::WindowSystem& windows,
                                                                         platform::Hwnd window);

// Without any monitor: fractions of the nearest monitor's size from the origin, pushed back by
// the window's size at the far edge, never raised to the origin.
[[nodiscard]] std::pair<std::int32_t, std::int32_t> fallback_position(std::pair<std::int32_t, std::int32_t> screen,
                                                                      float fx, float fy, std::int32_t width,
                                                                      std::int32_t height);

}  // namespace vexa::overlay_program
