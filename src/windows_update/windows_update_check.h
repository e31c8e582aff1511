#pragma once
// The Windows Update check of the health page (`check_windows_updates`): whether updates wait to
// be installed and whether Windows waits for a restart. It runs in the desktop program as the
// signed-in user, on a thread of its own ("windows-update-search") that blocks in the Update
// Agent; the command's task only awaits that thread's one result. One search runs at a time in
// the process: the search gate's single permit goes with the worker thread and comes back when it
// ends, so a check whose command timed out keeps later checks "busy" until Windows lets go.
// Every failure becomes a state of the result; the command never fails.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string_view>

#include <asio.hpp>

#include "libs/json/value.h"
#include "libs/platform/com.h"
#include "libs/platform/windows_update.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/runtime.h"
#include "libs/shell/shell.h"

namespace vexa::app::windows_update {

inline constexpr std::string_view kTarget = "VEXA::windows_update::windows";
inline constexpr std::string_view kSearchCriteria =
    "IsInstalled=0 and IsHidden=0 and BrowseOnly=0 and AutoSelectOnWebSites=1";
inline constexpr std::string_view kClientApplicationId = "VEXA";
inline constexpr std::string_view kWorkerThreadName = "windows-update-search";
inline constexpr std::uint32_t kEUnexpected = 0x8000FFFF;

enum class WindowsUpdateCheckState : std::uint8_t {
  Completed,        // the search succeeded
  Incomplete,       // the search succeeded with errors
  TurnedOff,        // the Windows Update service is disabled
  ManagedByPolicy,  // Windows Update is turned off by policy
  Busy,             // another search runs (in this program or in Windows Update)
  Offline,          // Windows Update could not reach its servers
  TimedOut,         // the search or the worker did not finish in time
  Failed,           // any other failure, with its error code
};

struct WindowsUpdateCheck {
  WindowsUpdateCheckState state = WindowsUpdateCheckState::Failed;
  std::uint32_t error_code = 0;  // the state Failed only
  std::uint32_t update_count = 0;
  std::optional<bool> reboot_required;  // nullopt: the restart state could not be read
  friend bool operator==(const WindowsUpdateCheck&, const WindowsUpdateCheck&) = default;
};

// `WindowsUpdateCheck { state: Failed(4), update_count: 0, reboot_required: Some(false) }`.
void debug_text(debug::DebugWriter& w, const WindowsUpdateCheck& check);

// {"state": ..., ["errorCode": ...,] "updateCount": ..., "rebootRequired": true|false|null}.
[[nodiscard]] json::Value to_json(const WindowsUpdateCheck& check);

// The state a failing HRESULT stands for (Failed for any not listed).
[[nodiscard]] WindowsUpdateCheckState state_for_hresult(std::uint32_t hresult);
// The result of a failed call: its state, the HRESULT as error code, no updates.
[[nodiscard]] WindowsUpdateCheck check_failed_with(std::uint32_t hresult, std::optional<bool> reboot_required);

struct WindowsUpdateDurations {
  std::chrono::milliseconds command_limit{150'000};  // from the worker's start to the command's answer
  std::chrono::milliseconds search_limit{120'000};   // for the search's completion signal
  std::chrono::milliseconds abort_wait{15'000};      // for the completion after an abort request
};

// The one-permit search gate: one search at a time. The program makes one at start-up and hands
// it to the command in its `WindowsUpdateContext`; tests make their own.
class SearchGate {
 public:
  [[nodiscard]] bool try_acquire() { return permit_.try_acquire(); }
  void release() { permit_.release(); }

 private:
  std::binary_semaphore permit_{1};
};

// The search's completion signal: set once by the agent's callback, waited for by the worker.
class SearchCompletion {
 public:
  void signal();
  // True when signalled within `limit`.
  [[nodiscard]] bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false;  // guarded by mu_
};

// Gives up a search that did not complete in time: asks the job to abort, waits `abort_wait` for
// the completion, and ends the search when it completed; otherwise leaves it to Windows with a
// warning.
void abort_timed_out_update_search(platform::UpdateSession& searcher, platform::UpdateSearchJob& job,
                                   SearchCompletion& completion, std::chrono::milliseconds abort_wait);

// The worker's body (blocking): the restart state, then one search.
[[nodiscard]] WindowsUpdateCheck run_update_search(platform::UpdateAgent& agent, platform::Com& com,
                                                   const WindowsUpdateDurations& durations);

struct WindowsUpdateCheckInputs {
  std::shared_ptr<platform::UpdateAgent> agent;
  std::shared_ptr<platform::Com> com;
  std::shared_ptr<SearchGate> gate;
  WindowsUpdateDurations durations;
};
// The command's body: takes the permit (none free: "busy"), starts the worker and awaits its result.
[[nodiscard]] asio::awaitable<WindowsUpdateCheck> check_windows_updates(WindowsUpdateCheckInputs in);

// What the command works with, made once by the program's start (one gate for the process) and
// registered with the shell, where the command takes it at its entry.
struct WindowsUpdateContext {
  std::shared_ptr<runtime::Runtime> runtime;  // the command's task
  std::shared_ptr<platform::UpdateAgent> agent;
  std::shared_ptr<platform::Com> com;
  std::shared_ptr<SearchGate> gate;
  WindowsUpdateDurations durations;
};

// The group's one name, check_windows_updates.
[[nodiscard]] std::span<const std::string_view> windows_update_command_names();

// The router's handler of its one-name group: takes `check_windows_updates` (true) into a task that
// answers it; leaves any other invocation unanswered (false). Without a registered
// `WindowsUpdateContext` the command is refused with the shell's "state not managed" text.
bool windows_updates_command_handler(shell::Invocation inv);

}  // namespace vexa::app::windows_update
