#pragma once
// The picture-in-picture watchdog: a copy of VEXA.exe that outlives a desktop program killed
// while click-through was on and puts the windows back. The desktop program writes a line per
// changed window to the watchdog's standard input:
//   "style <hwnd> <pid> <exstyle>"  restore this extended style (signed 64-bit numbers)
//   "region <hwnd> <pid>"           remove this window's empty region
//   "release"                       the desktop program has restored everything itself
// The watchdog restores (in arrival order, only windows that exist and still belong to the
// recorded pid, then one frame refresh per window) when the desktop program ends without a
// "release" (2 s of grace for one still in the pipe). It writes and logs nothing.
//
// Start chain: the desktop program starts "VEXA.exe --pip-watchdog-launch <pid>" with a pipe on
// standard input; that launcher starts "VEXA.exe --pip-watchdog <pid>" with the same standard
// input, detached from it, and ends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/processes.h"
#include "libs/platform/top_level_windows.h"
#include "src/personalize/pip/pip_windows.h"

namespace vexa::app::personalize {

inline constexpr std::chrono::milliseconds kWatchdogGrace{2000};
// How long the end of a watchdog's input waits for its launcher to end.
inline constexpr std::chrono::milliseconds kLauncherWait{5000};
// CreateProcess flags of the hidden child.
inline constexpr std::uint32_t kCreateBreakawayFromJob = 0x01000000;
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

enum class WatchdogEvent : std::uint8_t { Release, InputClosed, ParentExited };

struct WatchdogRecord {
  enum class Kind : std::uint8_t { Style, Region } kind = Kind::Style;
  std::int64_t hwnd = 0;
  std::uint32_t pid = 0;
  std::int64_t ex_style = 0;  // style records only
  friend bool operator==(const WatchdogRecord&, const WatchdogRecord&) = default;
};

struct WatchdogRelease {};
struct WatchdogIgnored {};
// One line without its line feed: the release, a record, or a line to ignore.
[[nodiscard]] std::variant<WatchdogRelease, WatchdogRecord, WatchdogIgnored> parse_watchdog_line(std::string_view line);

// The event channel of the two worker threads; receiving ends when no sender is left.
class WatchdogEvents {
 public:
  void send(WatchdogEvent event);
  void add_sender();
  void drop_sender();
  // The next event; nullopt when the deadline passes or no sender is left and nothing is queued.
  [[nodiscard]] std::optional<WatchdogEvent> receive(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<WatchdogEvent> queue_;
  int senders_ = 0;
};

struct WatchdogRecords {
  std::mutex mutex;
  std::vector<WatchdogRecord> list;
};

// The input thread's body: records until "release" (Release), or the end of the input, a failed
// read or a line that is not UTF-8 (InputClosed).
void read_watchdog_input(std::istream& input, WatchdogRecords& records, WatchdogEvents& events);
// The parent thread's body: ParentExited once the process has ended (or the wait failed).
void wait_for_parent_exit(platform::ProcessHandle& process, WatchdogEvents& events);
// Applies the records as the restore does.
void restore_watchdog_records(platform::TopLevelWindows& windows, const std::vector<WatchdogRecord>& records);

// The watchdog's main routine: returns when it is finished (worker threads are not joined).
void run_pip_watchdog(std::unique_ptr<platform::ProcessHandle> parent, std::shared_ptr<std::istream> input,
                      std::shared_ptr<platform::TopLevelWindows> windows,
                      std::chrono::milliseconds grace = kWatchdogGrace);

// Starts a prepared child without a window, outside the caller's job when allowed (output and
// errors to the null device); a second try without leaving the job when the first fails.
[[nodiscard]] platform::WinResult<std::unique_ptr<platform::ChildProcess>> spawn_hidden_child(
    platform::Processes& processes, const asio::any_io_executor& executor, platform::SpawnOptions options);
// "<program> --pip-watchdog <pid>" with the standard input inherited.
[[nodiscard]] platform::WinResult<std::unique_ptr<platform::ChildProcess>> launch_pip_watchdog(
    platform::Processes& processes, std::uint32_t pid, const platform::WinPath& program);

// The desktop side: starts "--pip-watchdog-launch <own pid>" with a pipe on standard input.
[[nodiscard]] WatchdogLauncher make_watchdog_launcher(std::shared_ptr<platform::Processes> processes);

}  // namespace vexa::app::personalize
