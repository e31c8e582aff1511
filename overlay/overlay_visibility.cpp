#include "overlay/overlay_visibility.h"

#include <utility>

#include "libs/runtime/log.h"
#include "overlay/log_targets.h"

namespace vexa::overlay_program {

PoisonMutex<int>::Guard lock_overlay_visibility(OverlayVisibility& overlay) {
  auto guard = overlay.visibility_lock.lock();
  if (guard.poisoned()) log::warn(kTargetBaseOverlay, "overlay visibility lock was poisoned; recovering lock");
  return guard;
}

void register_overlay_window_thread(OverlayVisibility& overlay, std::uint32_t thread_id, JoinHandle handle) {
  overlay.thread_id.store(thread_id);
  auto handles = overlay.thread_handles.lock();
  if (handles.poisoned()) log::warn(kTargetBaseOverlay, "thread_handles mutex poisoned; recovering");
  handles->push_back(std::move(handle));
}

std::vector<JoinHandle> take_overlay_window_threads(OverlayVisibility& overlay) {
  auto handles = overlay.thread_handles.lock();
  if (handles.poisoned()) log::warn(kTargetBaseOverlay, "thread_handles mutex poisoned; recovering");
  return std::exchange(*handles, {});
}

asio::awaitable<std::expected<StartedWindowThread, WindowThreadFailure>> spawn_overlay_window_thread(
    std::shared_ptr<platform::WindowSystem> windows, WindowCreator create, WindowThreadTexts texts,
    WindowThreadWaits waits) {
  auto [id_tx, id_rx] = runtime::make_channel<std::uint32_t>(4);
  auto [window_tx, window_rx] = runtime::make_channel<platform::Hwnd>(1);
  JoinHandle thread = spawn_thread(std::nullopt, [windows, create = std::move(create), id_tx = std::move(id_tx),
                                                  window_tx = std::move(window_tx)]() mutable {
    (void)id_tx.try_send(windows->current_thread_id());
    auto window = create();
    if (!window) {
      log::error(kTargetRuntime, "Failed to create overlay window");
      return;
    }
    if (!window_tx.try_send(*window)) {
      log::error(kTargetRuntime, "Failed to send window handle");
      return;
    }
    platform::Message message;
    while (windows->get_message(message) > 0) windows->dispatch_message(message);
  });

  std::uint32_t thread_id = 0;
  if (auto id = co_await runtime::with_timeout(*waits.clock, waits.thread_id, id_rx.recv()); id && *id)
    thread_id = **id;
  { auto dropped = std::move(id_rx); }

  auto handle = co_await runtime::with_timeout(*waits.clock, waits.window_handle, window_rx.recv());
  if (!handle)
    co_return std::unexpected(WindowThreadFailure{std::string(texts.timed_out), std::move(thread), thread_id});
  if (!*handle) co_return std::unexpected(WindowThreadFailure{std::string(texts.closed), std::move(thread), thread_id});
  co_return StartedWindowThread{std::move(thread), thread_id, **handle};
}

void show_overlay(platform::WindowSystem& windows, OverlayVisibility& overlay) {
  auto guard = lock_overlay_visibility(overlay);
  if (!overlay.enabled.load()) {
    log::warn(kTargetBaseOverlay, "show requested but overlay is disabled; ignoring (visible={})",
              overlay.visible.load());
    return;
  }
  if (overlay.visible.exchange(true)) return;
  const auto window = overlay.window.load();
  if (window == 0 || !windows.is_window(window)) {
    overlay.visible.store(false);
    log::warn(kTargetBaseOverlay, "show requested but hwnd is invalid; skipping ShowWindow (leaving visible=false)");
    return;
  }
  windows.show_window(window, platform::kSwShow);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (overlay.enabled.load()) {
    overlay.repaint.notify_one();
    overlay.reposition.notify_one();
    return;
  }
  windows.show_window(window, platform::kSwHide);
  overlay.visible.store(false);
  log::warn(kTargetBaseOverlay,
            "show requested but overlay became disabled during show; forced hidden + visible=false");
}

void hide_overlay(platform::WindowSystem& windows, OverlayVisibility& overlay) {
  auto guard = lock_overlay_visibility(overlay);
  const bool was_visible = overlay.visible.exchange(false);
  if (!was_visible || !overlay.enabled.load()) return;
  const auto window = overlay.window.load();
  if (window != 0 && windows.is_window(window)) {
    windows.show_window(window, platform::kSwHide);
  } else {
    log::warn(kTargetBaseOverlay, "hide requested but hwnd is invalid; skipping ShowWindow");
  }
}

void disable_overlay(platform::WindowSystem& windows, OverlayVisibility& overlay) {
  auto guard = lock_overlay_visibility(overlay);
  if (!overlay.enabled.exchange(false)) return;
  overlay.visible.store(false);
  const auto window = overlay.window.load();
  if (window != 0 && windows.is_window(window)) {
    log::debug(kTargetBaseOverlay, "disable_overlay: hiding window (hwnd={})", window);
    windows.show_window(window, platform::kSwHide);
  } else {
    log::warn(kTargetBaseOverlay, "disable requested but hwnd is invalid; skipping ShowWindow");
  }
}

asio::awaitable<std::expected<void, std::string>> enable_overlay(std::shared_ptr<platform::WindowSystem> windows,
                                                                 std::shared_ptr<OverlayVisibility> overlay,
                                                                 WindowCreator recreate, WindowThreadWaits waits) {
  if (overlay->enabled.exchange(true)) co_return std::expected<void, std::string>{};
  const auto window = overlay->window.load();
  if (window != 0 && windows->is_window(window)) {
    show_overlay(*windows, *overlay);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!overlay->enabled.load()) overlay->visible.store(false);
    overlay->reposition.notify_one();
    co_return std::expected<void, std::string>{};
  }
  auto started = co_await spawn_overlay_window_thread(
      windows, std::move(recreate),
      WindowThreadTexts{"overlay window handle channel closed", "timed out waiting for overlay window handle"}, waits);
  if (!started) {
    started.error().failed_thread.detach();
    co_return std::unexpected(std::move(started.error().text));
  }
  if (started->window == 0 || !windows->is_window(started->window)) {
    started->thread.detach();
    co_return std::unexpected(std::string("received invalid HWND during enable"));
  }
  overlay->window.store(started->window);
  register_overlay_window_thread(*overlay, started->thread_id, std::move(started->thread));
  overlay->reposition.notify_one();
  co_return std::expected<void, std::string>{};
}

}  // namespace vexa::overlay_program
