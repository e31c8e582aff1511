#pragma once
// The state one overlay window shares between the pipe session (which executes show, enable,
// move and monitor messages), the overlay's controller task (which places and repaints the
// window) and the overlay's window thread (which owns the window and its message loop), and the
// window-thread family every overlay window lives on.
//
// Threads: every field is atomic or has its own lock. `show_overlay`, `hide_overlay` and
// `disable_overlay` hold the visibility lock for their whole run; `enable_overlay` sets enabled
// outside it and re-checks after showing, so a concurrent disable always wins.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "libs/platform/window_system.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/notify.h"
#include "libs/runtime/panic.h"
#include "libs/runtime/poison_mutex.h"
#include "libs/runtime/timer.h"

namespace vexa::overlay_program {

inline constexpr std::chrono::milliseconds kThreadIdWait{1000};
inline constexpr std::chrono::milliseconds kWindowHandleWait{3000};

// How long a starter waits for a window thread's hand-offs.
struct WindowThreadWaits {
  std::shared_ptr<runtime::TimeSource> clock = runtime::steady_clock();
  std::chrono::milliseconds thread_id = kThreadIdWait;
  std::chrono::milliseconds window_handle = kWindowHandleWait;
};

struct OverlayVisibility {
  OverlayVisibility(bool enabled_at_start, float x_at_start, float y_at_start, std::uint64_t monitor_at_start,
                    std::int32_t width_at_start, std::int32_t height_at_start)
      : enabled(enabled_at_start),
        x(x_at_start),
        y(y_at_start),
        width(width_at_start),
        height(height_at_start),
        monitor(monitor_at_start) {}

  std::atomic<platform::Hwnd> window{0};
  std::atomic<bool> enabled;
  std::atomic<bool> visible{false};
  PoisonMutex<int> visibility_lock;
  std::atomic<float> x;
  std::atomic<float> y;
  std::atomic<std::int32_t> width;
  std::atomic<std::int32_t> height;
  std::atomic<std::uint64_t> monitor;
  runtime::Notify reposition;
  runtime::Notify repaint;
  std::atomic<std::uint32_t> thread_id{0};
  PoisonMutex<std::vector<JoinHandle>> thread_handles;
};

// Takes the visibility lock, taking over a poisoned one with a WARN line.
[[nodiscard]] PoisonMutex<int>::Guard lock_overlay_visibility(OverlayVisibility& overlay);
// Stores the thread id and appends the join handle.
void register_overlay_window_thread(OverlayVisibility& overlay, std::uint32_t thread_id, JoinHandle handle);
// Every join handle, taken out of the list (a poisoned list is taken over with a WARN line).
[[nodiscard]] std::vector<JoinHandle> take_overlay_window_threads(OverlayVisibility& overlay);

// Creates a window on the calling thread; the window's own failure.
using WindowCreator = std::function<platform::WinResult<platform::Hwnd>()>;

// The texts a starter reports for each outcome of the handle wait.
struct WindowThreadTexts {
  std::string_view closed;
  std::string_view timed_out;
};

struct StartedWindowThread {
  JoinHandle thread;
  std::uint32_t thread_id = 0;
  platform::Hwnd window = 0;
};

// Starts a window thread running `create` and its message loop, waits for its thread id and
// window handle, and yields the thread with both, or the matching text of `texts` (the thread is
// then ended or ending by itself; its handle comes back in `failed_thread` for the caller to
// keep or detach).
struct WindowThreadFailure {
  std::string text;
  JoinHandle failed_thread;
  std::uint32_t thread_id = 0;
};
[[nodiscard]] asio::awaitable<std::expected<StartedWindowThread, WindowThreadFailure>> spawn_overlay_window_thread(
    std::shared_ptr<platform::WindowSystem> windows, WindowCreator create, WindowThreadTexts texts,
    WindowThreadWaits waits);

void show_overlay(platform::WindowSystem& windows, OverlayVisibility& overlay);
void hide_overlay(platform::WindowSystem& windows, OverlayVisibility& overlay);
void disable_overlay(platform::WindowSystem& windows, OverlayVisibility& overlay);
// Shows an existing window, or re-creates it with `recreate` on a new window thread; the error
// text on failure (enabled stays true: the caller clears it).
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> enable_overlay(
    std::shared_ptr<platform::WindowSystem> windows, std::shared_ptr<OverlayVisibility> overlay, WindowCreator recreate,
    WindowThreadWaits waits);

}  // namespace vexa::overlay_program
