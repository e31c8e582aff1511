#include "overlay/external_window.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>

#include "libs/runtime/log.h"
#include "overlay/log_targets.h"

namespace vexa::overlay_program {
namespace {

using platform::os_error_text;

std::shared_ptr<ExternalOverlayState> state_of(platform::WindowSystem& windows, platform::Hwnd window) {
  const auto held = windows.user_data(window);
  if (held == 0) return nullptr;
  return *reinterpret_cast<std::shared_ptr<ExternalOverlayState>*>(held);
}

// Moves the target offscreen at the top of the z-order and shows it without activating it.
platform::WinResult<void> prepare_target_window(platform::WindowSystem& windows, const ExternalOverlayState& state,
                                                platform::Hwnd target) {
  if (!windows.is_window(target)) return std::unexpected(platform::WinError{platform::kErrorInvalidWindowHandle});
  if (auto moved = windows.set_window_pos(target, 0, state.offscreen_x.load(), state.offscreen_y.load(), 0, 0,
                                          platform::kSwpNoSize | platform::kSwpNoActivate);
      !moved)
    return moved;
  windows.show_window(target, platform::kSwShowNa);
  return {};
}

void capture_and_report(platform::WindowSystem& windows, ExternalOverlayState& state, platform::Hwnd target,
                        platform::Hwnd window) {
  if (auto captured = capture_with_print_window(windows, state, target, window); !captured)
    log::error(kTargetExternal, "failed to paint external overlay: {}", os_error_text(captured.error()));
}

void fall_back(platform::WindowSystem& windows, ExternalOverlayState& state, platform::Hwnd target,
               platform::Hwnd window) {
  state.fallen_back.store(true);
  unregister_thumbnail(windows, state);
  capture_and_report(windows, state, target, window);
}

platform::WinResult<platform::ThumbnailId> register_thumbnail(platform::WindowSystem& windows,
                                                              ExternalOverlayState& state, platform::Hwnd target,
                                                              platform::Hwnd window) {
  if (auto prepared = prepare_target_window(windows, state, target); !prepared) {
    log::debug(kTargetExternal, "prepare_target_window failed before DWM registration: {}",
               os_error_text(prepared.error()));
    return std::unexpected(prepared.error());
  }
  auto enabled = windows.composition_enabled();
  if (!enabled) return std::unexpected(enabled.error());
  if (!*enabled) return std::unexpected(platform::WinError{platform::kDwmECompositionDisabled});
  if (!windows.is_window(window) || !windows.is_window(target))
    return std::unexpected(platform::WinError{platform::kErrorInvalidWindowHandle});
  return windows.register_thumbnail(window, target);
}

void paint(platform::WindowSystem& windows, platform::Hwnd window, ExternalOverlayState& state) {
  std::lock_guard lock(state.mu);
  const platform::Hwnd target = state.target.load();
  if (target == 0) {
    log::warn(kTargetExternal, "no target available");
    unregister_thumbnail(windows, state);
    return;
  }
  if (!windows.is_window(target)) {
    log::warn(kTargetExternal, "target HWND is no longer valid; clearing target");
    state.target.store(0);
    unregister_thumbnail(windows, state);
    return;
  }
  switch (state.capture_strategy) {
    case overlay::CaptureStrategy::PrintWindow:
      unregister_thumbnail(windows, state);
      capture_and_report(windows, state, target, window);
      return;
    case overlay::CaptureStrategy::DwmThumbnail:
      if (state.fallen_back.load()) {
        unregister_thumbnail(windows, state);
        capture_and_report(windows, state, target, window);
        return;
      }
      if (state.thumbnail.load() == 0) {
        auto registered = register_thumbnail(windows, state, target, window);
        if (!registered) {
          log::warn(kTargetExternal, "DWM thumbnail registration failed; falling back to PrintWindow: {}",
                    os_error_text(registered.error()));
          fall_back(windows, state, target, window);
          return;
        }
        state.thumbnail.store(*registered);
        log::debug(kTargetExternal, "registered DWM thumbnail handle={}", *registered);
      }
      if (auto updated = update_thumbnail(windows, state); !updated) {
        log::warn(kTargetExternal, "DWM thumbnail update failed; falling back to PrintWindow: {}",
                  os_error_text(updated.error()));
        fall_back(windows, state, target, window);
      }
      return;
  }
  // A stored value the decoder cannot produce.
  log::warn(kTargetExternal, "unknown capture strategy {}; defaulting to PrintWindow",
            static_cast<int>(state.capture_strategy));
  capture_and_report(windows, state, target, window);
}

void resize(platform::WindowSystem& windows, ExternalOverlayState& state, std::int64_t lparam) {
  const auto width = static_cast<std::int32_t>(lparam & 0xFFFF);
  const auto height = static_cast<std::int32_t>((lparam >> 16) & 0xFFFF);
  if (width != 0 && height != 0) {
    state.client_width.store(width);
    state.client_height.store(height);
    if (auto position = find_offscreen_position(windows, width, height)) {
      state.offscreen_x.store(position->first);
      state.offscreen_y.store(position->second);
    } else {
      log::debug(kTargetExternal, "failed to refresh offscreen position on resize: {}",
                 os_error_text(position.error()));
    }
  }
  const platform::Hwnd target = state.target.load();
  if (state.capture_strategy == overlay::CaptureStrategy::DwmThumbnail && !state.fallen_back.load() &&
      state.thumbnail.load() != 0 && windows.is_window(target)) {
    if (auto updated = update_thumbnail(windows, state); !updated)
      log::debug(kTargetExternal, "failed to update DWM thumbnail during resize: {}", os_error_text(updated.error()));
  }
}

}  // namespace

platform::WinResult<std::pair<std::int32_t, std::int32_t>> find_offscreen_position(platform::WindowSystem& windows,
                                                                                   std::int32_t width,
                                                                                   std::int32_t height) {
  auto monitors = windows.monitors();
  if (!monitors) return std::unexpected(monitors.error());
  if (monitors->empty()) return std::pair{width + 800, height + 600};
  std::int32_t right = std::numeric_limits<std::int32_t>::min();
  std::int32_t top = std::numeric_limits<std::int32_t>::max();
  for (const auto& m : *monitors) {
    right = std::max(right, m.monitor.right);
    top = std::min(top, m.monitor.top);
  }
  return std::pair{right, top};
}

void set_external_target(platform::WindowSystem& windows, ExternalOverlayState& state, const runtime::Notify& wake,
                         platform::Hwnd target) {
  if (target != 0 && !windows.is_window(target)) {
    log::warn(kTargetExternal, "received invalid target HWND {}; clearing target", target);
    target = 0;
  }
  {
    std::lock_guard lock(state.mu);
    unregister_thumbnail(windows, state);
    state.fallen_back.store(false);
    state.target.store(target);
  }
  wake.notify_one();
}

platform::WinResult<void> update_thumbnail(platform::WindowSystem& windows, ExternalOverlayState& state) {
  const platform::ThumbnailId id = state.thumbnail.load();
  if (id == 0) return {};
  auto size = windows.thumbnail_source_size(id);
  if (!size) return std::unexpected(size.error());
  const auto [cx, cy] = *size;
  offer_dimensions(state.dimensions, Dimensions{cx, cy}, kTargetExternal);
  const std::int32_t width = state.client_width.load();
  const std::int32_t height = state.client_height.load();
  platform::ThumbnailProperties properties;
  properties.flags = platform::kDwmTnpRectDestination | platform::kDwmTnpRectSource | platform::kDwmTnpOpacity |
                     platform::kDwmTnpVisible;
  properties.destination = platform::Rect{0, 0, width > 0 ? width : cx, height > 0 ? height : cy};
  properties.source = platform::Rect{0, 0, cx, cy};
  properties.opacity = 255;
  properties.visible = true;
  return windows.update_thumbnail_properties(id, properties);
}

void unregister_thumbnail(platform::WindowSystem& windows, ExternalOverlayState& state) {
  const platform::ThumbnailId id = state.thumbnail.exchange(0);
  if (id == 0) return;
  if (auto done = windows.unregister_thumbnail(id); !done) {
    log::debug(kTargetExternal, "DwmUnregisterThumbnail failed for handle={} (treating as stale): {}", id,
               os_error_text(done.error()));
  } else {
    log::debug(kTargetExternal, "unregistered DWM thumbnail handle={}", id);
  }
}

platform::WinResult<void> capture_with_print_window(platform::WindowSystem& windows, ExternalOverlayState& state,
                                                    platform::Hwnd target, platform::Hwnd overlay_window) {
  const platform::WinError invalid{platform::kErrorInvalidWindowHandle};
  if (target == 0 || !windows.is_window(target) || overlay_window == 0 || !windows.is_window(overlay_window))
    return std::unexpected(invalid);
  auto rect = windows.window_rect(target);
  if (!rect) return std::unexpected(rect.error());
  offer_dimensions(state.dimensions, Dimensions{rect->right - rect->left, rect->bottom - rect->top}, kTargetExternal);
  if (auto prepared = prepare_target_window(windows, state, target); !prepared)
    log::warn(kTargetExternal, "failed to prepare target window for PrintWindow capture: {}",
              os_error_text(prepared.error()));
  auto image = windows.print_window(target, platform::kPwRenderFullContent);
  if (!image) return std::unexpected(image.error());
  return windows.update_layered_window(overlay_window, *image);
}

void handle_external_window_message(platform::WindowSystem& windows, platform::Hwnd window, std::uint32_t message,
                                    std::uint64_t, std::int64_t lparam) {
  // The message's own reference: the window may go while it is handled.
  const auto state = state_of(windows, window);
  if (!state) return;
  switch (message) {
    case platform::kWmPaint: paint(windows, window, *state); return;
    case platform::kWmSize: resize(windows, *state, lparam); return;
    case platform::kWmDisplayChange:
      if (auto position = find_offscreen_position(windows, state->client_width.load(), state->client_height.load())) {
        state->offscreen_x.store(position->first);
        state->offscreen_y.store(position->second);
      } else {
        log::error(kTargetExternal, "failed to find offscreen position (display change): {}",
                   os_error_text(position.error()));
      }
      return;
    case platform::kWmNcDestroy: unregister_thumbnail(windows, *state); return;
    default: return;
  }
}

}  // namespace vexa::overlay_program
