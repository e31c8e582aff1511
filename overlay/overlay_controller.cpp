/*
 * Computes where an overlay window belongs and runs the loop that moves and repaints it. The loop
 * waits for one of four events, updates the shared size cells when a new content size arrives, and
 * then touches the window only if the overlay is enabled, visible and still has a live handle.
 * Placement reads the shared cells at the moment of the move, so it uses the latest values
 * whichever signal woke the loop.
 */
#include "overlay/overlay_controller.h"

#include <algorithm>
#include <vector>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "overlay/geometry.h"
#include "overlay/log_targets.h"

namespace vexa::overlay_program {

Placement place_overlay(platform::WindowSystem& windows, const OverlayVisibility& overlay, platform::Hwnd window) {
  std::vector<platform::Rect> rects;
  // A failed listing leaves `rects` empty and so takes the same fallback as a machine without
  // monitors.
  if (auto listed = collect_monitor_rects(windows)) {
    rects = std::move(*listed);
  } else {
    log::warn(kTargetRuntime, "failed to enumerate monitors: {}", platform::os_error_text(listed.error()));
  }
  Placement p;
  // A stored extent of 0 or less becomes 1, so the window never gets an empty size.
  p.width = std::clamp(overlay.width.load(), 1, kMaxWindowExtent);
  p.height = std::clamp(overlay.height.load(), 1, kMaxWindowExtent);
  // NaN never reaches the cells (Move clamps), but a clamp of NaN stays NaN: count it as 0.
  auto fraction = [](float f) { return f != f ? 0.0f : std::clamp(f, 0.0f, 1.0f); };
  const float fx = fraction(overlay.x.load());
  const float fy = fraction(overlay.y.load());
  if (!rects.empty()) {
    const auto index = overlay.monitor.load();
    // With two monitors, index 2 is out of range and takes the first one.
    const auto& rect = index < rects.size() ? rects[index] : rects.front();
    std::tie(p.x, p.y) = position_in_monitor(rect, fx, fy, p.width, p.height);
  } else {
    std::tie(p.x, p.y) = fallback_position(nearest_monitor_size(windows, window), fx, fy, p.width, p.height);
  }
  return p;
}

asio::awaitable<void> run_overlay_controller(std::shared_ptr<platform::WindowSystem> windows,
                                             std::shared_ptr<OverlayVisibility> overlay,
                                             runtime::Receiver<Dimensions> dimensions, ControllerTiming timing) {
  auto& clock = *timing.clock;
  auto period = clock.interval(timing.period);
  auto throttle = clock.interval(timing.throttle);
  // An overlay that starts disabled has handle 0; until a valid window has been seen, that means
  // "not yet created" and does not end the task.
  bool seen_valid = false;
  bool dimensions_active = true;
  for (;;) {
    const auto current = overlay->window.load();
    if (current != 0 && windows->is_window(current)) {
      seen_valid = true;
    } else if (seen_valid) {
      log::debug(kTargetRuntime, "overlay window destroyed; controller exiting");
      co_return;
    }

    // The event index follows the argument order: 0 reposition, 1 repaint, 2 content size, 3
    // period. A closed channel would be ready at every pass, so it is switched off through
    // `dimensions_active`.
    auto event = co_await runtime::select(overlay->reposition.on_notified(), overlay->repaint.on_notified(),
                                          runtime::when(dimensions_active, dimensions.on_recv()), period.on_tick());
    bool reposition = false;
    switch (event.index()) {
      case 0: reposition = true; break;
      case 2: {
        const auto& size = std::get<2>(event);
        if (!size) {
          log::debug(kTargetRuntime, "dimension channel closed; continuing controller without dim updates");
          dimensions_active = false;
          continue;
        }
        // Both exchanges run before the test, so a changed width cannot keep the new height from
        // being stored.
        const bool width_changed = overlay->width.exchange(size->first) != size->first;
        const bool height_changed = overlay->height.exchange(size->second) != size->second;
        if (!width_changed && !height_changed) continue;
        reposition = true;
        break;
      }
      default: break;
    }

    // An event that comes while the overlay is hidden or disabled ends here, but a new size stays
    // in the cells for the next placement.
    if (!overlay->enabled.load() || !overlay->visible.load()) continue;
    // The handle is read again because the window can change or vanish during the wait.
    const auto window = overlay->window.load();
    if (window == 0 || !windows->is_window(window)) {
      log::warn(kTargetRuntime, "overlay hwnd is invalid; skipping window operations");
      continue;
    }
    if (reposition) {
      const auto p = place_overlay(*windows, *overlay, window);
      if (auto moved = windows->move_window(window, p.x, p.y, p.width, p.height, true); !moved)
        log::error(kTargetRuntime, "failed to move window: {}", platform::os_error_text(moved.error()));
    }
    if (windows->is_window(window)) (void)windows->invalidate_rect(window, true);
    // Only passes that reached the window wait here; the `continue` paths skip the throttle.
    co_await throttle.tick();
  }
}

}  // namespace vexa::overlay_program
