#pragma once
// How the optimizer host and its tasks speak to the desktop: every answer is one encoded
// ServerMessage put on the service's outgoing queue, waiting while the queue is full (nothing is
// dropped), failing only when the queue's reader is gone or the message cannot be encoded. The
// forwarders turn each item of a run's event channels into one message, in order, and end when
// their channel closes or a send fails. Also the small routines the request handlers share: the
// client's SID, the Explorer session of its token and the folding of a task's join outcome into
// the operation's result.
//
// Coroutines on the service's runtime; log target vexa_service::platform::windows::optimizer.
// Callers pass owned arguments as named values moved in, never as temporaries of the co_await
// expression (g++ 12 destroys such a temporary twice).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "common/ipc/optimizer_events.h"
#include "common/ipc/server_message.h"
#include "common/optimizer/errors.h"
#include "common/optimizer/progress.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/task.h"
#include "service/vexa-service/src/optimizer_host/errors.h"
#include "service/vexa-service/src/wiring/channels.h"

namespace vexa::service::optimizer_host {

inline constexpr std::string_view kOptimizerTarget = "vexa_service::platform::windows::optimizer";
// Each event channel of a run (progress, details, updates) holds this many items.
inline constexpr std::size_t kEventChannelCapacity = 100;

using SendResult = std::expected<void, OptimizerResponseError>;
using Outgoing = runtime::Sender<OutboundFrame>;
// What an operation task of the host ends with.
template <typename T>
using OperationResult = std::expected<T, optimizer::OptimizerRunError>;

[[nodiscard]] asio::awaitable<SendResult> send_server_message(ipc::ServerMessage message, const Outgoing& outgoing);
[[nodiscard]] asio::awaitable<SendResult> send_action_event(ipc::RestrictedActionEvent event, std::string run_id,
                                                            const Outgoing& outgoing);
// An error logs ERROR "[Service][Optimizer] {} failed: {}" and sends Failed; success sends
// Finished with neither label nor outcome.
[[nodiscard]] asio::awaitable<SendResult> report_operation_result(OperationResult<void> result,
                                                                  std::string_view action_id, std::string run_id,
                                                                  const Outgoing& outgoing);
// Logs INFO "[Service][Optimizer] {} aborted: {}" and sends Failed with the abort record.
[[nodiscard]] asio::awaitable<SendResult> report_operation_aborted(std::string_view action_id, AbortReason reason,
                                                                   std::string run_id, const Outgoing& outgoing);
[[nodiscard]] asio::awaitable<SendResult> report_action_completed(std::optional<ipc::ActionOutcome> outcome,
                                                                  std::string run_id, std::string_view label,
                                                                  const Outgoing& outgoing);
// ServerMessage 25: no record means success.
[[nodiscard]] asio::awaitable<SendResult> send_request_reply(std::uint64_t request_id,
                                                             std::optional<ipc::OptimizerFailureContext> failure,
                                                             const Outgoing& outgoing);

// Forwarders, each one task per run; they end silently when their channel is closed and empty.
// Progress values become Progress {event name, value}; detail texts ServerMessage 4 {event name,
// text} (a text that cannot be encoded is skipped); updates Progress or Stage.
[[nodiscard]] asio::awaitable<void> send_progress(std::string run_id, runtime::Receiver<float> progress,
                                                  Outgoing outgoing, std::string_view event_name);
[[nodiscard]] asio::awaitable<void> send_details(runtime::Receiver<std::string> details, Outgoing outgoing,
                                                 std::string_view event_name);
[[nodiscard]] asio::awaitable<void> forward_action_updates(runtime::Receiver<optimizer::ActionProgressEvent> updates,
                                                           Outgoing outgoing, std::string run_id,
                                                           std::string_view event_name);

// An update channel (capacity 100) and its forwarder task, started on `executor`: the sender goes
// to the operation, which drops it when it ends, and the forwarder then ends after draining.
struct UpdateForwarding {
  runtime::Sender<optimizer::ActionProgressEvent> updates;
  runtime::TaskHandle<void> forwarder;
};
[[nodiscard]] UpdateForwarding spawn_update_forwarder(const asio::any_io_executor& executor, Outgoing outgoing,
                                                      std::string run_id, std::string_view event_name);

// The client identity's SID as a fresh copy; none without an identity.
[[nodiscard]] std::optional<std::string> user_sid_text(const SharedClientIdentity& identity);
// The Windows session of the identity's token; logs WARN "Could not identify the Explorer
// session: {}" and gives none when the token cannot be asked.
[[nodiscard]] std::optional<std::uint32_t> lookup_explorer_session(const SharedClientIdentity& identity);

// "JoinError::Panic(Id(7), \"boom\", ...)", or without a message "JoinError::Panic(Id(7), ...)".
[[nodiscard]] std::string join_panic_text(std::uint64_t task_id, const runtime::TaskFailure& failure);
// A finished task's own result; an aborted one `Cancelled`; a panicked one `TaskPanicked` with
// the join text of task `task_id`.
template <typename T>
[[nodiscard]] OperationResult<T> map_task_join_result(runtime::TaskResult<OperationResult<T>> joined,
                                                      std::uint64_t task_id) {
  if (joined) return std::move(*joined);
  if (joined.error().is_cancelled()) return std::unexpected(optimizer::OptimizerRunError::cancelled());
  return std::unexpected(optimizer::OptimizerRunError::with_text(optimizer::OptimizerRunError::Kind::TaskPanicked,
                                                                 join_panic_text(task_id, joined.error())));
}

}  // namespace vexa::service::optimizer_host
