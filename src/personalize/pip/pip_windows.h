#pragma once
// Picture-in-picture window operations shared by the commands and the background threads:
// the process-wide state with its two locks, the error codes, remembering the window the user
// chose (`remember_pip_window` {hwnd}) and resizing it (`resize_pip_window` {hwnd, width,
// height}, clamped to 160..1920 x 90..1080, without moving, reordering or activating it), the
// event `pip_window_updated` with the remembered window's record, and `pip_click_through_changed`.
//
// A handle is unsigned decimal text ("+" allowed in front). Failure codes, the commands' answers,
// in this order: pip_unknown_window (not a number), pip_window_closed (0, no such window, or no
// candidate), pip_not_a_popup (not likely picture-in-picture), pip_window_not_selected,
// pip_state_busy (the state lock is poisoned), pip_no_handles, pip_access_denied (the styles did
// not stick), pip_window_enumeration_failed and pip_resize_failed (with the system's error).
//
// Locks: every multi-step operation takes `operation` first and the state lock only inside it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "libs/json/value.h"
#include "libs/platform/top_level_windows.h"
#include "libs/runtime/poison_mutex.h"
#include "libs/shell/invocation.h"
#include "src/state/shared_state.h"

namespace vexa::shell {
class Shell;
}

namespace vexa::app {

inline constexpr std::int32_t kPipMinWidth = 160;
inline constexpr std::int32_t kPipMaxWidth = 1920;
inline constexpr std::int32_t kPipMinHeight = 90;
inline constexpr std::int32_t kPipMaxHeight = 1080;

enum class PipError : std::uint8_t {
  UnknownWindow,
  WindowClosed,
  NotAPopup,
  WindowNotSelected,
  StateBusy,
  NoHandles,
  AccessDenied,
  WindowEnumerationFailed,
  ResizeFailed,
};
[[nodiscard]] std::string_view pip_error_code(PipError error);

// A PiP failure with the system error of the enumeration and resize failures.
struct PipFault {
  PipError error = PipError::UnknownWindow;
  std::optional<platform::WinError> system;
  PipFault(PipError e, std::optional<platform::WinError> s = std::nullopt) : error(e), system(s) {}  // NOLINT
  friend bool operator==(const PipFault& a, PipError b) { return a.error == b; }
};

// One candidate window as the page lists it.
struct PipWindow {
  std::uint64_t hwnd = 0;
  std::uint32_t pid = 0;
  std::string process_name;  // image stem, ASCII lower-case ("chrome")
  std::string title;         // trimmed, never empty
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool likely_pip = false;
  std::string display;
  bool topmost = false;    // not serialised
  bool maximized = false;  // not serialised
};
// {"hwnd": decimal text, "pid", "processName", "title", "width", "height", "likelyPip", "display"}
[[nodiscard]] json::Value pip_window_json(const PipWindow& window);

struct PipClickThroughStatus {
  bool enabled = false;
  std::optional<std::string> display;
  friend bool operator==(const PipClickThroughStatus&, const PipClickThroughStatus&) = default;
};
// {"enabled", "display"}
[[nodiscard]] json::Value pip_click_through_status_json(const PipClickThroughStatus& status);

// The write end of a running watchdog's standard input; closed when destroyed.
class WatchdogInput {
 public:
  virtual ~WatchdogInput() = default;
  // One text line, the line feed added here; the error's text on failure.
  [[nodiscard]] virtual std::expected<void, std::string> write_line(std::string_view line) = 0;
};
// Starts a watchdog for this program and answers its input, or the reason it has none.
using WatchdogLauncher = std::function<std::expected<std::unique_ptr<WatchdogInput>, std::string>()>;

struct SavedStyle {
  std::uint32_t pid = 0;
  std::int64_t ex_style = 0;
};

// The process-wide state, under the state lock.
struct PipStateData {
  std::unique_ptr<WatchdogInput> watchdog_input;
  std::string click_through_label;
  std::map<std::uint64_t, SavedStyle> saved_styles;
  std::map<std::uint64_t, std::uint32_t> region_windows;  // window -> owner pid
  std::set<std::uint64_t> seen_windows;
  bool baseline_taken = false;
  std::uint64_t click_through_window = 0;
  std::uint64_t remembered = 0;
  std::int32_t remembered_width = 0;
  std::int32_t remembered_height = 0;
  bool click_through_active = false;
};
struct PipState {
  PoisonMutex<PipStateData> data;
};

struct PipDurations {
  std::chrono::milliseconds tracking_pass{400};
  std::chrono::milliseconds click_through_watch{1500};
};

// The feature's services and shared state (managed state of the program).
struct PipServices {
  std::shared_ptr<platform::TopLevelWindows> windows;
  // The image stem of a process ("chrome"), nullopt when it cannot be read.
  std::function<std::optional<std::string>(std::uint32_t pid)> process_name;
  // Unset: click-through runs without a watchdog.
  WatchdogLauncher launch_watchdog;
  std::shared_ptr<PipState> state = std::make_shared<PipState>();
  PipDurations durations;
  // The PiP operation lock: guards no data, orders the multi-step operations.
  std::mutex operation;
  // The application handle the background threads emit through; null until a command stores it.
  std::atomic<shell::Shell*> app{nullptr};
  // The program's token, handed by the setup before the program's first command (a click-through
  // change is not emitted once it is cancelled); null: never skipped.
  std::shared_ptr<const AppCancellationToken> app_token;

  PipServices() = default;
  PipServices(const PipServices&) = delete;
  PipServices& operator=(const PipServices&) = delete;
  // Stops the background threads (they run for the life of the program's services).
  ~PipServices();

  // Sleeps `period` unless the services are going; false when they are.
  bool pause(std::chrono::milliseconds period);

  std::once_flag threads_started;
  std::thread tracking_thread;
  std::thread watch_thread;

 private:
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

[[nodiscard]] std::expected<std::uint64_t, PipError> parse_window_handle(std::string_view text);

// `shell` may be null (no events then).
[[nodiscard]] std::expected<void, PipError> remember_pip_window(PipServices& pip, shell::Shell* shell,
                                                                std::string_view hwnd);
// The caller holds the operation lock.
[[nodiscard]] std::expected<PipWindow, PipFault> resize_pip_window(PipServices& pip, std::string_view hwnd,
                                                                   std::int32_t width, std::int32_t height);
void emit_pip_click_through_changed(PipServices& pip, shell::Shell& shell);

// The picture-in-picture commands of the Windows-customisation group, one handler each (the
// group's table names them), handed the services and the shell they emit through.
void list_pip_windows_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip, shell::Shell& shell);
void remember_pip_window_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip, shell::Shell& shell);
void resize_pip_window_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip, shell::Shell& shell);
void enable_pip_click_through_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip,
                                      shell::Shell& shell);
void disable_pip_click_through_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip,
                                       shell::Shell& shell);
void toggle_pip_click_through_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip,
                                      shell::Shell& shell);
void get_pip_click_through_status_command(shell::Invocation inv, const std::shared_ptr<PipServices>& pip,
                                          shell::Shell& shell);

}  // namespace vexa::app
