#pragma once
// The foreground game observer: keeps `ForegroundGameState` told which process owns the
// foreground window, so that the service can measure how long a recorded game was not in front.
// A minimised window, a locked or disconnected session and a desktop that does not receive input
// (a secure desktop) all count as process 0; a Store application is recognised inside its frame
// window once its one content window of another process is there (timed retries until then).
//
// Thread: everything here but the retry task runs on the desktop program's UI thread. The
// observer lives in a thread-local slot of that thread; WinEvent hooks are out of context and the
// message window belongs to the thread, so callbacks arrive through its message loop and never
// run concurrently. The slot has a borrow check: a callback that finds the observer in use (or
// the slot empty or torn down) does nothing. The retry task runs on the async runtime and touches
// the observer only through work it asks the shell to run on the UI thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "libs/platform/window_manager.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/timer.h"
#include "src/frame_monitor/foreground.h"

namespace vexa::app::foreground_game {

inline constexpr std::string_view kTarget = "VEXA::foreground_game::windows";

// RPC_S_INVALID_BINDING as an HRESULT: the session's terminal services are not ready yet.
inline constexpr std::uint32_t kRetryableSetupFailure = 0x800706A6;
// A failed call whose last error is 0 still fails: E_FAIL.
inline constexpr std::uint32_t kSetupFailedWithoutError = 0x80004005;
inline constexpr std::uintptr_t kRetryTimerId = 1;
inline constexpr std::uint64_t kMaxUwpRetryIndex = 4;

using UwpRetryDelays = std::array<std::chrono::milliseconds, 5>;
using SetupRetryDelays = std::array<std::chrono::milliseconds, 8>;
inline constexpr UwpRetryDelays kUwpRetryDelays{std::chrono::milliseconds(125), std::chrono::milliseconds(250),
                                                std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
                                                std::chrono::milliseconds(2000)};
inline constexpr SetupRetryDelays kSetupRetryDelays{std::chrono::milliseconds(250),   std::chrono::milliseconds(500),
                                                    std::chrono::milliseconds(1000),  std::chrono::milliseconds(2000),
                                                    std::chrono::milliseconds(4000),  std::chrono::milliseconds(8000),
                                                    std::chrono::milliseconds(16000), std::chrono::milliseconds(32000)};

inline constexpr std::string_view kStoreFrameClass = "ApplicationFrameWindow";
inline constexpr std::string_view kStoreContentClass = "Windows.UI.Core.CoreWindow";

// What the observer needs of its surroundings: the window manager and the retry delays of an
// unresolved Store frame.
struct ObserverEnvironment {
  std::shared_ptr<platform::WindowManager> windows;
  UwpRetryDelays uwp_retry_delays = kUwpRetryDelays;
};

struct ForegroundObserver {
  ObserverEnvironment env;
  std::shared_ptr<frame_monitor::ForegroundGameState> state;
  // The retry timer of an unresolved Store frame.
  bool retry_armed = false;
  platform::WindowHandle retry_window = 0;
  std::uint64_t retry_index = 0;  // the index to use when it fires, 1 to 5
  // In creation order: foreground, minimise start to end, desktop switch.
  std::array<platform::HookHandle, 3> hooks{};
  platform::WindowHandle message_window = 0;
  platform::WindowHandle last_foreground = 0;
  std::uint32_t ui_thread_id = 0;
  bool session_usable = false;  // active and unlocked
  bool input_desktop = false;   // the UI thread's desktop receives input
};

// Builds the observer on the calling (UI) thread, evaluates the current foreground once and
// stores it in the slot (releasing one already there). 0, or the HRESULT of the last error after
// every partly made resource was released in reverse order.
[[nodiscard]] std::uint32_t create_foreground_message_window(std::shared_ptr<frame_monitor::ForegroundGameState> state,
                                                             ObserverEnvironment env);
// Releases an observer: its three hooks in creation order, its session notification and its
// window (failures of those two ignored), then its state reference.
void drop_foreground_hook(std::unique_ptr<ForegroundObserver> observer);
// The slot of the calling thread: taken out (empty afterwards), and whether it holds one.
[[nodiscard]] std::unique_ptr<ForegroundObserver> take_foreground_observer();
[[nodiscard]] bool foreground_observer_installed();

void on_foreground_win_event(platform::HookHandle hook, std::uint32_t event, platform::WindowHandle window,
                             std::int32_t object_id, std::int32_t child_id, std::uint32_t event_thread,
                             std::uint32_t event_time_ms);
std::intptr_t foreground_window_subclass_proc(platform::WindowHandle window, std::uint32_t message,
                                              std::uint64_t wparam, std::int64_t lparam, std::uintptr_t subclass_id,
                                              std::uintptr_t ref_data);
void evaluate_foreground_window(ForegroundObserver& observer, platform::WindowHandle window, std::uint64_t qpc,
                                bool minimised, std::uint64_t retry_index);

enum class SessionUnlocked : std::uint8_t { Yes, No, Unknown };
[[nodiscard]] SessionUnlocked query_session_unlocked(platform::WindowManager& windows);
[[nodiscard]] bool thread_desktop_receives_input(platform::WindowManager& windows, std::uint32_t thread_id);

// The counter value of a WinEvent's time: now minus the 32-bit tick difference converted to
// counter ticks, 0 when that difference exceeds now.
[[nodiscard]] std::uint64_t win_event_time_stamp(std::uint64_t now_qpc, std::uint64_t frequency,
                                                 std::uint32_t tick_count_low, std::uint32_t event_time_ms);

// The retry task's surroundings: the shell's "run on the UI thread" (its refusal is a display
// text), the application-wide token, and the clock and delays it waits with.
struct ForegroundObserverRetry {
  std::function<std::expected<void, std::string>(std::function<void()>)> run_on_ui;
  runtime::CancellationToken token;
  std::shared_ptr<frame_monitor::ForegroundGameState> state;
  ObserverEnvironment env;
  std::uint32_t first_error = 0;
  std::shared_ptr<runtime::TimeSource> clock;
  SetupRetryDelays delays = kSetupRetryDelays;
};
[[nodiscard]] asio::awaitable<void> foreground_observer_retry_task(ForegroundObserverRetry retry);

}  // namespace vexa::app::foreground_game
