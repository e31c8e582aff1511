/*
 * Asks the service for a new process list and writes such lists as JSON. The request goes out on
 * the client message queue, while the answer comes back through the shared `ProcessSnapshotState`:
 * its `deliver` stores the list and wakes the waiters, and the woken request copies the list from
 * there.
 */
#include "src/state/process_snapshot.h"

#include "libs/runtime/timer.h"
#include "src/state/shared_state.h"

namespace vexa::app {

asio::awaitable<std::expected<std::vector<ipc::ProcessSnapshotEntry>, std::string>> fetch_process_snapshot(
    runtime::Sender<ipc::ClientMessage> sender, std::shared_ptr<ProcessSnapshotState> state, bool connected) {
  using Result = std::expected<std::vector<ipc::ProcessSnapshotEntry>, std::string>;
  if (!connected) co_return Result(std::unexpect, kServiceNotConnectedText);
  runtime::Notify reply;
  // Registered before the request is queued, so a list delivered straight after the send still
  // finds this waiter.
  const std::uint64_t waiter = state->add_waiter(reply);
  auto sent = co_await sender.send(ipc::ClientMessage(ipc::client::RequestProcessSnapshot{}));
  if (!sent) {
    state->remove_waiter(waiter);
    co_return Result(std::unexpect, "failed to request process snapshot");
  }
  auto answered = co_await runtime::with_timeout(kProcessSnapshotWait, reply.on_notified());
  if (!answered) {
    // `deliver` drops the waiters it wakes, so only a request that gives up has to take its own
    // out.
    state->remove_waiter(waiter);
    co_return Result(std::unexpect, "process snapshot timed out");
  }
  std::lock_guard lock(state->mu);
  if (!state->processes) co_return Result(std::unexpect, "process snapshot unavailable");
  co_return *state->processes;
}

// An absent optional keeps its key with null, so a measured 0 stays distinct from no value.
void write_process_snapshot(json::Writer& w, const std::vector<ipc::ProcessSnapshotEntry>& processes) {
  w.begin_array();
  for (const auto& p : processes) {
    w.begin_object();
    w.key("name").string(p.name);
    w.key("pid").u64(p.pid);
    w.key("working_set_bytes");
    if (p.working_set_bytes)
      w.u64(*p.working_set_bytes);
    else
      w.null();
    w.key("executable_path");
    if (p.executable_path)
      w.string(*p.executable_path);
    else
      w.null();
    w.key("average_cpu_percent");
    if (p.average_cpu_percent)
      w.f32(*p.average_cpu_percent);
    else
      w.null();
    w.end_object();
  }
  w.end_array();
}

}  // namespace vexa::app
