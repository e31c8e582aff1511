#include "overlay/geometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "overlay/log_targets.h"

namespace vexa::overlay_program {
namespace {

// Two independent cells, as the controllers share them: each always holds a reading.
std::atomic<std::int32_t> g_last_width{1920};
std::atomic<std::int32_t> g_last_height{1080};

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}
std::int32_t saturating_sub(std::int32_t a, std::int32_t b) {
  const std::int64_t diff = std::int64_t{a} - b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(diff, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}
// The f32 product truncated and saturated, NaN giving 0 (without the non-finite warning: the
// clamped fraction times a finite span is never infinite).
std::int32_t scaled(float fraction, std::int32_t span) {
  const float product = std::clamp(fraction, 0.0f, 1.0f) * static_cast<float>(span);
  if (std::isnan(product)) return 0;
  if (product >= 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
  if (product <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(product);
}

}  // namespace

std::int32_t f32_to_i32_saturated(float value) {
  if (!std::isfinite(value)) {
    log::warn(kTargetUtil, "non-finite value {} in f32_to_i32_saturated; returning 0", debug::debug_string(value));
    return 0;
  }
  if (value > 2147483520.0f) return std::numeric_limits<std::int32_t>::max();
  if (value < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

platform::WinResult<std::vector<platform::Rect>> collect_monitor_rects(platform::WindowSystem& windows) {
  auto monitors = windows.monitors();
  if (!monitors) return std::unexpected(monitors.error());
  std::vector<platform::Rect> rects;
  rects.reserve(monitors->size());
  for (const auto& m : *monitors) rects.push_back(m.monitor);
  return rects;
}

std::pair<std::int32_t, std::int32_t> position_in_monitor(const platform::Rect& r, float fx, float fy,
                                                          std::int32_t width, std::int32_t height) {
  if (r.right < r.left || r.bottom < r.top) {
    log::debug(kTargetUtil, "malformed work area rect: left={}, top={}, right={}, bottom={}", r.left, r.top, r.right,
               r.bottom);
    return {r.left, r.top};
  }
  if (r.right == r.left || r.bottom == r.top) return {r.left, r.top};
  const std::int32_t span_x = saturating_sub(r.right, r.left);
  const std::int32_t span_y = saturating_sub(r.bottom, r.top);
  std::int32_t x = r.left;
  if (width <= span_x) {
    x = saturating_add(r.left, scaled(fx, span_x));
    if (std::int64_t{x} + width > r.right) x = saturating_sub(r.right, width);
    x = std::max(x, r.left);
  }
  std::int32_t y = r.top;
  if (height <= span_y) {
    y = saturating_add(r.top, scaled(fy, span_y));
    if (std::int64_t{y} + height > r.bottom) y = saturating_sub(r.bottom, height);
    y = std::max(y, r.top);
  }
  return {x, y};
}

std::pair<std::int32_t, std::int32_t> last_known_monitor_size() {
  return {g_last_width.load(std::memory_order_relaxed), g_last_height.load(std::memory_order_relaxed)};
}

std::pair<std::int32_t, std::int32_t> nearest_monitor_size(platform::WindowSystem& windows, platform::Hwnd window) {
  auto monitor = windows.nearest_monitor(window);
  if (!monitor) {
    log::warn(kTargetRuntime, "GetMonitorInfoA() failed; using last known / fallback resolution");
    return last_known_monitor_size();
  }
  const std::int32_t width = monitor->monitor.right - monitor->monitor.left;
  const std::int32_t height = monitor->monitor.bottom - monitor->monitor.top;
  if (width > 0 && height > 0) {
    g_last_width.store(width, std::memory_order_relaxed);
    g_last_height.store(height, std::memory_order_relaxed);
  }
  return {width, height};
}

std::pair<std::int32_t, std::int32_t> fallback_position(std::pair<std::int32_t, std::int32_t> screen, float fx,
                                                        float fy, std::int32_t width, std::int32_t height) {
  auto axis = [](std::int32_t extent, float fraction, std::int32_t size) {
    std::int32_t at = scaled(fraction, std::max(extent, 1));
    if (std::int64_t{at} + size > extent) at = saturating_sub(extent, size);
    return at;
  };
  return {axis(screen.first, fx, width), axis(screen.second, fy, height)};
}

}  // namespace vexa::overlay_program
