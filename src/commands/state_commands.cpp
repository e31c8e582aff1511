#include "src/commands/state_commands.h"

#include "libs/runtime/timer.h"
#include "src/app/app.h"
#include "src/app/process_flags.h"
#include "src/contract/core_director_records.h"
#include "src/contract/live_boost_records.h"
#include "src/contract/system_record.h"
#include "src/state/process_snapshot.h"
#include "src/state/shared_state.h"

namespace vexa::app {
namespace {

constexpr std::string_view kNotConnected = kServiceNotConnectedText;

template <class T>
std::shared_ptr<T> state_or_reject(const shell::Invocation& inv, std::string_view field) {
  auto got = shell::state_arg<T>(inv, field);
  if (!got) {
    inv.reject(got.error());
    return nullptr;
  }
  return *got;
}

asio::awaitable<void> process_snapshot_task(shell::Invocation inv, runtime::Sender<ipc::ClientMessage> sender,
                                            std::shared_ptr<ProcessSnapshotState> state) {
  auto processes =
      co_await fetch_process_snapshot(std::move(sender), std::move(state), service_connected_flag().load());
  if (!processes) {
    inv.reject(processes.error());
    co_return;
  }
  json::Writer w;
  write_process_snapshot(w, *processes);
  inv.responder.resolve_rendered(std::move(w).take());
}

asio::awaitable<void> clear_isolation_task(shell::Invocation inv, runtime::Sender<ipc::ClientMessage> sender,
                                           std::shared_ptr<IsolationClearRequests> requests, std::string name) {
  auto [request_id, slot] = requests->add();
  // Named before the co_await: a braced temporary holding a string inside the awaited call is
  // destroyed twice by this compiler.
  ipc::ClientMessage message(ipc::client::ClearProcessIsolation{std::move(name), request_id});
  auto sent = co_await sender.send(std::move(message));
  if (!sent) {
    requests->forget(request_id);
    inv.reject(kNotConnected);
    co_return;
  }
  auto answered = co_await runtime::with_timeout(kIsolationClearWait, slot->answered.on_notified());
  if (!answered) {
    requests->forget(request_id);
    inv.reject("clear process isolation timed out");
    co_return;
  }
  std::optional<ipc::BackgroundIsolationClearResult> result;
  {
    std::lock_guard lock(requests->mu);
    result = slot->result;
  }
  json::Value out = json::Value::object();
  out["status"] = std::string(
      codec_enum(ipc::BackgroundIsolationClearStatus{})
          .names[static_cast<std::size_t>(result ? result->status : ipc::BackgroundIsolationClearStatus::Completed)]);
  out["clearedFailed"] = result ? result->cleared_failed : 0;
  inv.resolve(out);
}

asio::awaitable<void> background_service_task(shell::Invocation inv, runtime::Sender<ipc::ClientMessage> sender,
                                              bool run) {
  auto sent = co_await sender.send(ipc::ClientMessage(ipc::client::BackgroundService{run}));
  if (!sent)
    inv.reject(kNotConnected);
  else
    inv.resolve_null();
}

// A copy of a payload the pipe client keeps, taken under its lock.
template <class Slot, class Value>
Value copy_of(Slot& slot, Value Slot::*member) {
  std::lock_guard lock(slot.mu);
  return slot.*member;
}

// A copy of a live-boost report, unless a failed holder left it poisoned.
template <class Report>
std::expected<Report, std::string> copy_of_report(PoisonMutex<Report>& slot) {
  auto report = slot.lock();
  if (report.poisoned()) return std::unexpected(std::string(kPoisonedLockText));
  return *report;
}

}  // namespace

void request_process_snapshot_command(shell::Invocation inv) {
  auto sender = state_or_reject<ServiceRequestSender>(inv, "messageSender");
  if (!sender) return;
  auto state = state_or_reject<ProcessSnapshotState>(inv, "processState");
  if (!state) return;
  auto rt = services(*inv.shell).runtime;
  (void)rt->spawn(process_snapshot_task(std::move(inv), sender->sender, std::move(state)));
}

void clear_process_isolation_command(shell::Invocation inv) {
  auto sender = state_or_reject<ServiceRequestSender>(inv, "messageSender");
  if (!sender) return;
  auto name = shell::arg<std::string>(inv, "processName");
  if (!name) return inv.reject(name.error());
  auto requests = state_or_reject<IsolationClearRequests>(inv, "isolationClears");
  if (!requests) return;
  if (!service_connected_flag().load()) return inv.reject(kNotConnected);
  auto rt = services(*inv.shell).runtime;
  (void)rt->spawn(clear_isolation_task(std::move(inv), sender->sender, std::move(requests), std::move(*name)));
}

void get_core_director_state_command(shell::Invocation inv) {
  auto payload = state_or_reject<CoreDirectorUpdatePayload>(inv, "handle");
  if (!payload) return;
  const auto games = copy_of(*payload, &CoreDirectorUpdatePayload::games);
  // The bare list of per-game statuses (the event carries it as {"games": [...]}).
  json::Writer w;
  contract::write_game_boost_statuses(w, games);
  (void)inv.responder.resolve_rendered(std::move(w).take());
}

// The record as the main window was last told it, with the number of the last change told
// (`changeSeq`): the page applies the changes numbered after it.
void get_system_state_command(shell::Invocation inv) {
  auto state = state_or_reject<LastSystemSnapshot>(inv, "systemState");
  if (!state) return;
  std::shared_ptr<const system::System> system;
  std::optional<json::Value> shown;
  {
    std::lock_guard lock(state->mu);
    system = state->system;
    if (state->shown) {
      shown = *state->shown;
      (*shown)["changeSeq"] = state->change;
    }
  }
  if (shown) return (void)inv.responder.resolve_rendered(json::render(*shown));
  if (!system) return inv.resolve(json::Value(nullptr));
  (void)inv.responder.resolve_rendered(contract::system_json(*system));
}

void background_service_control_command(shell::Invocation inv) {
  auto sender = state_or_reject<ServiceRequestSender>(inv, "messageSender");
  if (!sender) return;
  auto run = shell::arg<bool>(inv, "run");
  if (!run) return inv.reject(run.error());
  if (!service_connected_flag().load()) return inv.reject(kNotConnected);
  auto rt = services(*inv.shell).runtime;
  (void)rt->spawn(background_service_task(std::move(inv), sender->sender, *run));
}

void get_service_control_state_command(shell::Invocation inv) {
  auto payload = state_or_reject<ServiceControlUpdatePayload>(inv, "handle");
  if (!payload) return;
  auto report = copy_of_report(payload->report);
  if (!report) return inv.reject("service_control state mutex poisoned: " + report.error());
  inv.resolve(contract::service_control_record(*report));
}

void get_background_isolation_state_command(shell::Invocation inv) {
  auto payload = state_or_reject<BackgroundIsolationUpdatePayload>(inv, "handle");
  if (!payload) return;
  auto report = copy_of_report(payload->report);
  if (!report) return inv.reject("background_isolation state mutex poisoned: " + report.error());
  inv.resolve(contract::background_isolation_record(*report));
}

}  // namespace vexa::app
