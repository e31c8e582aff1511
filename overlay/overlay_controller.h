#pragma once
// The controller of one overlay window: a task on the program's runtime that places the window
// on its monitor and asks it to repaint, on a reposition or repaint signal, a new content size
// over the dimension channel, and every period. Window operations happen only while the overlay
// is enabled and visible, at most one per 10 ms throttle tick. The task ends once a window it
// had seen valid is gone.

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "libs/platform/window_system.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"
#include "overlay/overlay_visibility.h"
#include "overlay/overlay_windows.h"

namespace vexa::overlay_program {

inline constexpr std::chrono::milliseconds kStatisticsPeriod{1000};
inline constexpr std::chrono::milliseconds kControllerThrottle{10};
inline constexpr std::int32_t kMaxWindowExtent = 32767;

struct ControllerTiming {
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  std::chrono::milliseconds period = kStatisticsPeriod;
  std::chrono::milliseconds throttle = kControllerThrottle;
};

[[nodiscard]] asio::awaitable<void> run_overlay_controller(std::shared_ptr<platform::WindowSystem> windows,
                                                           std::shared_ptr<OverlayVisibility> overlay,
                                                           runtime::Receiver<Dimensions> dimensions,
                                                           ControllerTiming timing);

// Where the controller puts a window of the overlay's clamped size: on the monitor at the
// overlay's index (the first one when the index is beyond the list), or by the fallback
// placement without monitors. Also the clamped size.
struct Placement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 1;
  std::int32_t height = 1;
  friend bool operator==(const Placement&, const Placement&) = default;
};
[[nodiscard]] Placement place_overlay(platform::WindowSystem& windows, const OverlayVisibility& overlay,
                                      platform::Hwnd window);

}  // namespace vexa::overlay_program
