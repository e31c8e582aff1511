/*
 * Asks the Windows Update agent for pending updates and reduces every outcome to one small record
 * for the front end. The command's coroutine takes the single permit, starts a detached worker
 * thread and waits a limited time for its answer on a channel. The worker sets up COM, reads the
 * restart flag, runs the search and gives the permit back when it ends, even if the command
 * stopped waiting long before. Failing agent calls arrive as HRESULTs and are mapped to states in
 * one place. The closing part connects the command to the shell's command table.
 */
#include "src/windows_update/windows_update_check.h"

#include <array>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "libs/platform/win_error.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/log.h"
#include "libs/runtime/named_thread.h"
#include "libs/runtime/timer.h"
#include "src/app/command_tables.h"

namespace vexa::app::windows_update {
namespace {

constexpr std::uint32_t kOperationInProgress = 0x80240009;  // WU_E_OPERATIONINPROGRESS
constexpr std::uint32_t kNoConnection = 0x8024001F;         // WU_E_NO_CONNECTION
constexpr std::uint32_t kNameNotResolved = 0x8024402C;      // WU_E_PT_WINHTTP_NAME_NOT_RESOLVED
constexpr std::uint32_t kWuDisabled = 0x8024002E;           // WU_E_WU_DISABLED
// A Win32 error n becomes the HRESULT 0x80070000 + n: 1058 is 0x422, which gives 0x80070422.
constexpr std::uint32_t kServiceDisabled = 0x80070422;      // ERROR_SERVICE_DISABLED as HRESULT
// The WinINet errors 12002, 12007, 12029 and 12030 as HRESULTs.
constexpr std::uint32_t kInternetErrors[] = {0x80072EE2, 0x80072EE7, 0x80072EFD, 0x80072EFE};

// These spellings go into the JSON answer, so changing one changes what the pages receive. The
// return after the switch serves a value outside the enum.
constexpr std::string_view state_name(WindowsUpdateCheckState s) {
  switch (s) {
    case WindowsUpdateCheckState::Completed: return "completed";
    case WindowsUpdateCheckState::Incomplete: return "incomplete";
    case WindowsUpdateCheckState::TurnedOff: return "turnedOff";
    case WindowsUpdateCheckState::ManagedByPolicy: return "managedByPolicy";
    case WindowsUpdateCheckState::Busy: return "busy";
    case WindowsUpdateCheckState::Offline: return "offline";
    case WindowsUpdateCheckState::TimedOut: return "timedOut";
    case WindowsUpdateCheckState::Failed: return "failed";
  }
  return "failed";
}

// Spellings for the debug text only; they differ from the JSON names in their first letter.
constexpr std::string_view variant_name(WindowsUpdateCheckState s) {
  switch (s) {
    case WindowsUpdateCheckState::Completed: return "Completed";
    case WindowsUpdateCheckState::Incomplete: return "Incomplete";
    case WindowsUpdateCheckState::TurnedOff: return "TurnedOff";
    case WindowsUpdateCheckState::ManagedByPolicy: return "ManagedByPolicy";
    case WindowsUpdateCheckState::Busy: return "Busy";
    case WindowsUpdateCheckState::Offline: return "Offline";
    case WindowsUpdateCheckState::TimedOut: return "TimedOut";
    case WindowsUpdateCheckState::Failed: return "Failed";
  }
  return "Failed";
}

// "HRESULT(0x80240009): description" (the description only when the agent left one).
std::string agent_error_text(const platform::UpdateAgentError& e) {
  std::string text = platform::hresult_debug_text(e.hresult);
  if (!e.description.empty()) text += ": " + e.description;
  return text;
}

// For outcomes without a search result: error code and count are zero, and an omitted restart flag
// means it is not known.
WindowsUpdateCheck without_result(WindowsUpdateCheckState state, std::optional<bool> reboot_required = std::nullopt) {
  return WindowsUpdateCheck{state, 0, 0, reboot_required};
}

// The worker's search: a session, the search and its result.
platform::UpdateAgentResult<WindowsUpdateCheck> search(platform::UpdateAgent& agent,
                                                       const WindowsUpdateDurations& durations, bool reboot_required) {
  auto session = agent.create_session();
  if (!session) return std::unexpected(session.error());
  if (auto named = (*session)->set_client_application_id(kClientApplicationId); !named)
    return std::unexpected(named.error());
  // The callback may still run after this frame is gone (an abort left to Windows), so it holds
  // the completion by a shared pointer.
  auto completion = std::make_shared<SearchCompletion>();
  auto job = (*session)->begin_search(kSearchCriteria, [completion] { completion->signal(); });
  if (!job) return std::unexpected(job.error());
  // The callback only signals; this thread does the waiting and ends the search itself.
  if (!completion->wait_for(durations.search_limit)) {
    abort_timed_out_update_search(**session, **job, *completion, durations.abort_wait);
    // A timeout is returned as a value, not an error, so the caller neither maps it to an HRESULT
    // nor logs it as a failed search.
    return without_result(WindowsUpdateCheckState::TimedOut, reboot_required);
  }
  auto outcome = (*session)->end_search(**job);
  if (!outcome) return std::unexpected(outcome.error());
  WindowsUpdateCheck check;
  check.reboot_required = reboot_required;
  // The agent's count is signed; a negative one becomes 0 instead of wrapping to a huge unsigned
  // number.
  check.update_count = outcome->update_count < 0 ? 0 : static_cast<std::uint32_t>(outcome->update_count);
  if (outcome->result_code == platform::update_result::kSucceeded) {
    check.state = WindowsUpdateCheckState::Completed;
  } else if (outcome->result_code == platform::update_result::kSucceededWithErrors) {
    check.state = WindowsUpdateCheckState::Incomplete;
  } else {
    check.state = WindowsUpdateCheckState::Failed;
    // Widened to 64 bits before the sign is dropped, because the lowest 32-bit value has no
    // positive counterpart in 32 bits. So -5 gives 5, and -2147483648 gives 2147483648, which
    // still fits the unsigned field.
    const std::int64_t code = outcome->result_code;
    check.error_code = static_cast<std::uint32_t>(code < 0 ? -code : code);
  }
  return check;
}

}  // namespace

void debug_text(debug::DebugWriter& w, const WindowsUpdateCheck& check) {
  // Rendered by its own function because only Failed carries a value, as in Failed(4).
  auto state = [&check](debug::DebugWriter& sw) {
    if (check.state == WindowsUpdateCheckState::Failed)
      sw.tuple(variant_name(check.state)).field(check.error_code).finish();
    else
      sw.raw(variant_name(check.state));
  };
  w.record("WindowsUpdateCheck")
      .field("state", debug::rendered(state))
      .field("update_count", check.update_count)
      .field("reboot_required", check.reboot_required)
      .finish();
}

json::Value to_json(const WindowsUpdateCheck& check) {
  json::Value out = json::Value::object();
  out["state"] = state_name(check.state);
  // The key is absent for other states, whereas an unknown restart flag is written as null.
  if (check.state == WindowsUpdateCheckState::Failed) out["errorCode"] = check.error_code;
  out["updateCount"] = check.update_count;
  out["rebootRequired"] = check.reboot_required ? json::Value(*check.reboot_required) : json::Value(nullptr);
  return out;
}

// Matches exact codes only; whatever is not listed is Failed.
WindowsUpdateCheckState state_for_hresult(std::uint32_t hresult) {
  if (hresult == kOperationInProgress) return WindowsUpdateCheckState::Busy;
  if (hresult == kNoConnection || hresult == kNameNotResolved) return WindowsUpdateCheckState::Offline;
  for (auto code : kInternetErrors)
    if (hresult == code) return WindowsUpdateCheckState::Offline;
  if (hresult == kWuDisabled) return WindowsUpdateCheckState::ManagedByPolicy;
  if (hresult == kServiceDisabled) return WindowsUpdateCheckState::TurnedOff;
  return WindowsUpdateCheckState::Failed;
}

// Keeps the code only when no state explains it: 0x80070422 gives TurnedOff with code 0, while
// 0x80004005 gives Failed with 0x80004005.
WindowsUpdateCheck check_failed_with(std::uint32_t hresult, std::optional<bool> reboot_required) {
  const auto state = state_for_hresult(hresult);
  return WindowsUpdateCheck{state, state == WindowsUpdateCheckState::Failed ? hresult : 0, 0, reboot_required};
}

void SearchCompletion::signal() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so a waiter cannot test the flag, miss the notification and then sleep.
    // The flag is never cleared: a wait that begins after the signal returns at once.
    signalled_ = true;
  }
  cv_.notify_all();
}

// True if the signal came within the limit. The predicate guards against spurious wakes, and the
// same object serves two waits in turn, the search limit and then the abort wait.
bool SearchCompletion::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return signalled_; });
}

// Called once the search limit has passed. A failed abort request is only logged and the wait
// still follows, since the search may end by itself.
void abort_timed_out_update_search(platform::UpdateSession& searcher, platform::UpdateSearchJob& job,
                                   SearchCompletion& completion, std::chrono::milliseconds abort_wait) {
  if (auto aborted = job.request_abort(); !aborted)
    log::warn(kTarget, "failed to abort the timed-out Windows Update search: {}", agent_error_text(aborted.error()));
  if (!completion.wait_for(abort_wait)) {
    // The callback did not come in time, so the job is asked directly. A failed query counts as
    // still running; a job that did complete goes on to be ended below.
    auto completed = job.is_completed();
    if (!completed || !*completed) {
      std::string waited;
      debug::append_duration(waited, abort_wait);
      log::warn(kTarget, "Windows Update search is still running {} after the abort request; releasing the search gate",
                waited);
      // Returns without end_search, so the worker is not tied to a search that may still be
      // running.
      return;
    }
  }
  // The result of an aborted search is of no use; ending it lets the agent release it.
  (void)searcher.end_search(job);
}

// Runs on the worker thread from COM setup to COM teardown. Each failure becomes a record, so the
// caller has no error value to handle.
WindowsUpdateCheck run_update_search(platform::UpdateAgent& agent, platform::Com& com,
                                     const WindowsUpdateDurations& durations) {
  if (auto init = com.initialize(platform::ComApartment::MultiThreaded); !init)
    return check_failed_with(init.error().code, std::nullopt);
  // Declared only after a successful initialisation, so a failed one is not balanced. Its
  // destructor covers each later return, and by then search() has returned and released its
  // session and job.
  struct Uninitialize {
    platform::Com& com;
    ~Uninitialize() { com.uninitialize(); }
  } uninitialize{com};
  // Read before the search so that a failed or timed-out search can still report it; if the read
  // fails, no search is made.
  auto reboot = agent.reboot_required();
  if (!reboot) {
    log::warn(kTarget, "failed to read the Windows Update restart state: {}", agent_error_text(reboot.error()));
    return check_failed_with(reboot.error().hresult, std::nullopt);
  }
  auto result = search(agent, durations, *reboot);
  if (!result) {
    log::warn(kTarget, "Windows Update search failed: {}", agent_error_text(result.error()));
    return check_failed_with(result.error().hresult, *reboot);
  }
  return *result;
}

asio::awaitable<WindowsUpdateCheck> check_windows_updates(WindowsUpdateCheckInputs in) {
  WindowsUpdateCheck result;
  // Never waits for the permit: a second check during a search answers busy at once.
  if (!in.gate->try_acquire()) {
    result = without_result(WindowsUpdateCheckState::Busy);
  } else {
    // One slot is enough because the worker sends one answer, and its try_send does not wait for a
    // command that has given up.
    auto [tx, rx] = runtime::make_channel<WindowsUpdateCheck>(1);
    bool started = false;
    try {
      // Detached: a worker past the command's limit goes on in the background with the permit.
      std::thread([tx = std::move(tx), in]() mutable {
        runtime::set_current_thread_name(std::string(kWorkerThreadName));
        // Gives the permit back on every way out of the worker, after the answer was offered. It
        // holds the gate by its own shared pointer, so the gate still exists then.
        struct GiveBack {
          std::shared_ptr<SearchGate> gate;
          ~GiveBack() { gate->release(); }
        } give_back{in.gate};
        try {
          (void)tx.try_send(run_update_search(*in.agent, *in.com, in.durations));
        } catch (const std::exception& e) {
          // The slot closes with the sender, so the command answers "failed".
          log::error(kTarget, "Windows Update worker failed: {}", e.what());
        }
      }).detach();
      started = true;
    } catch (const std::system_error& e) {
      // No worker exists to give the permit back, so it is done here; otherwise every later check
      // would answer busy.
      in.gate->release();
      log::warn(kTarget, "failed to start the Windows Update worker: {}", e.what());
    }
    if (!started) {
      result = WindowsUpdateCheck{WindowsUpdateCheckState::Failed, kEUnexpected, 0, std::nullopt};
    } else {
      // Two layers come back. An empty outer value means the limit passed, an empty inner one
      // means the worker ended without an answer, and otherwise the worker's record is inside.
      auto got = co_await runtime::with_timeout(in.durations.command_limit, rx.on_recv());
      if (!got)
        result = without_result(WindowsUpdateCheckState::TimedOut);
      else if (!*got)
        result = WindowsUpdateCheck{WindowsUpdateCheckState::Failed, kEUnexpected, 0, std::nullopt};
      else
        result = **got;
    }
  }
  log::info(kTarget, "windows update check finished: {}", debug::dbg(result));
  co_return result;
}

namespace {

void check_windows_updates_command(shell::Invocation inv, const std::shared_ptr<WindowsUpdateContext>& context) {
  const WindowsUpdateContext& c = *context;
  // Copies the shared pointers, so the task and its worker keep the agent, COM and gate alive by
  // themselves.
  WindowsUpdateCheckInputs in{c.agent, c.com, c.gate, c.durations};
  (void)c.runtime->spawn([](shell::Invocation inv, WindowsUpdateCheckInputs in) -> asio::awaitable<void> {
    // The enclosing lambda captures nothing and takes its data as parameters: these live in the
    // coroutine's frame, whereas captures would vanish with the temporary lambda object at the
    // first suspension.
    auto result = co_await check_windows_updates(std::move(in));
    inv.resolve(to_json(result));
  }(std::move(inv), std::move(in)));
}

struct WindowsUpdateCommand {
  std::string_view name;
  void (*start)(shell::Invocation, const std::shared_ptr<WindowsUpdateContext>&);
};

constexpr std::array<WindowsUpdateCommand, 1> kCommands = {{{"check_windows_updates", check_windows_updates_command}}};

// Key under which the handler below finds the shared context in the shell's state.
constexpr std::string_view kContextField = "windowsUpdate";

}  // namespace

std::span<const std::string_view> windows_update_command_names() { return names_of<kCommands>(); }

// Looks the context up anew for each invocation, so the table itself holds no state.
bool windows_updates_command_handler(shell::Invocation inv) {
  return dispatch_group(kCommands, kContextField, std::move(inv),
                        [](const WindowsUpdateCommand&, const shell::Invocation& i) {
                          return shell::state_arg<WindowsUpdateContext>(i, kContextField);
                        });
}

}  // namespace vexa::app::windows_update

namespace vexa::app {

// Pairs the names with the one handler that serves them; both come from kCommands, so a new
// command needs only an entry there.
CommandTable windows_update_command_table() {
  return {windows_update::windows_update_command_names(), windows_update::windows_updates_command_handler};
}

}  // namespace vexa::app
