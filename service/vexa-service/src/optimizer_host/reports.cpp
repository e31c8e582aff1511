#include "service/vexa-service/src/optimizer_host/reports.h"

#include <optional>
#include <utility>
#include <vector>

#include "libs/platform/win_error.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/system/windows_error.h"

namespace vexa::service::optimizer_host {
namespace {

constexpr std::string_view kTarget = kOptimizerTarget;

std::expected<OutboundFrame, OptimizerResponseError> encode(const ipc::ServerMessage& message) {
  auto frame = ipc::encode_server_message_to_vec(message);
  if (!frame) {
    return std::unexpected(OptimizerResponseError{.kind = OptimizerResponseError::Kind::EncodingFailed,
                                                  .encode = EncodeError{EncodeError::Kind::InvalidText}});
  }
  return std::move(*frame);
}

SendResult queue_closed() {
  return std::unexpected(
      OptimizerResponseError{.kind = OptimizerResponseError::Kind::SendingFailed, .send = SendError::Closed});
}

asio::awaitable<SendResult> queue(OutboundFrame frame, const Outgoing& outgoing) {
  auto queued = co_await outgoing.send(std::move(frame));
  if (!queued) co_return queue_closed();
  co_return SendResult{};
}

// Queues the frame at once when the queue has room, neither suspending nor starting a coroutine;
// nullopt when it is full, the frame then left with the caller for `queue` to wait with.
std::optional<SendResult> try_queue(OutboundFrame& frame, const Outgoing& outgoing) {
  auto tried = outgoing.try_send(std::move(frame));
  if (tried) return std::make_optional<SendResult>();
  if (tried.error() == runtime::TrySendError::Full) return std::nullopt;
  return queue_closed();
}

std::expected<OutboundFrame, OptimizerResponseError> encode_action_event(ipc::RestrictedActionEvent event,
                                                                         const std::string& run_id) {
  return encode(ipc::ServerMessage{ipc::server::RestrictedActionUpdate{.run_id = run_id, .event = std::move(event)}});
}

// The next items of a forwarder's channel: waits for one, then takes it with every item queued
// behind it, so that a runner blocked on the full channel is woken once for the whole batch rather
// than once per item. Empty once the channel is closed and drained.
template <typename T>
asio::awaitable<std::vector<T>> next_batch(const runtime::Receiver<T>& items) {
  std::vector<T> batch = items.drain();
  if (!batch.empty()) co_return batch;
  std::optional<T> first = co_await items.recv();
  if (!first) co_return batch;
  batch = items.drain();
  batch.insert(batch.begin(), std::move(*first));
  co_return batch;
}

std::string update_debug_text(const optimizer::ActionProgressEvent& update) {
  std::string out;
  if (update.kind == optimizer::ActionProgressEvent::Kind::Progress) {
    out = "Progress(";
    debug::append_f32(out, update.increment);
  } else {
    out = "Stage(";
    debug::append_debug(out, update.stage);
  }
  out += ')';
  return out;
}

}  // namespace

asio::awaitable<SendResult> send_server_message(ipc::ServerMessage message, const Outgoing& outgoing) {
  auto frame = encode(message);
  if (!frame) co_return std::unexpected(frame.error());
  if (auto sent = try_queue(*frame, outgoing)) co_return *sent;
  co_return co_await queue(std::move(*frame), outgoing);
}

asio::awaitable<SendResult> send_action_event(ipc::RestrictedActionEvent event, std::string run_id,
                                              const Outgoing& outgoing) {
  ipc::ServerMessage message{
      ipc::server::RestrictedActionUpdate{.run_id = std::move(run_id), .event = std::move(event)}};
  co_return co_await send_server_message(std::move(message), outgoing);
}

asio::awaitable<SendResult> report_operation_result(OperationResult<void> result, std::string_view action_id,
                                                    std::string run_id, const Outgoing& outgoing) {
  ipc::RestrictedActionEvent event{ipc::action_event::Finished{}};
  if (!result) {
    log::error(kTarget, "[Service][Optimizer] {} failed: {}", action_id, result.error().message());
    event = ipc::RestrictedActionEvent{ipc::action_event::Failed{optimizer_error_message(action_id, result.error())}};
  }
  co_return co_await send_action_event(std::move(event), std::move(run_id), outgoing);
}

asio::awaitable<SendResult> report_operation_aborted(std::string_view action_id, AbortReason reason, std::string run_id,
                                                     const Outgoing& outgoing) {
  log::info(kTarget, "[Service][Optimizer] {} aborted: {}", action_id, abort_reason_text(reason));
  ipc::RestrictedActionEvent event{ipc::action_event::Failed{map_optimizer_error_code(action_id, reason)}};
  co_return co_await send_action_event(std::move(event), std::move(run_id), outgoing);
}

asio::awaitable<SendResult> report_action_completed(std::optional<ipc::ActionOutcome> outcome, std::string run_id,
                                                    std::string_view label, const Outgoing& outgoing) {
  ipc::RestrictedActionEvent event{
      ipc::action_event::Finished{.progress_event = std::string(label), .outcome = std::move(outcome)}};
  co_return co_await send_action_event(std::move(event), std::move(run_id), outgoing);
}

asio::awaitable<SendResult> send_request_reply(std::uint64_t request_id,
                                               std::optional<ipc::OptimizerFailureContext> failure,
                                               const Outgoing& outgoing) {
  ipc::AdminOperationResult result{ipc::admin_result::Ok{}};
  if (failure) result = ipc::AdminOperationResult{ipc::admin_result::Err{std::move(*failure)}};
  ipc::ServerMessage message{ipc::server::AdminOperationReply{.request_id = request_id, .result = std::move(result)}};
  co_return co_await send_server_message(std::move(message), outgoing);
}

// The forwarders take their channel's items a batch per wake-up and queue each message without
// suspending while the outgoing queue has room: a runner that sends faster than the desktop reads
// costs a wake-up per batch, not per item. `encode` makes an item's frame; an item it cannot
// encode is skipped when `skip_unencodable`, else it ends the forwarder like a failed send, which
// `failed` logs.
template <typename T, typename Encode, typename Failed>
asio::awaitable<void> forward_items(runtime::Receiver<T> items, Outgoing outgoing, Encode encode, bool skip_unencodable,
                                    Failed failed) {
  for (;;) {
    std::vector<T> batch = co_await next_batch(items);
    if (batch.empty()) co_return;
    for (T& item : batch) {
      std::expected<OutboundFrame, OptimizerResponseError> frame = encode(item);
      if (!frame && skip_unencodable) continue;
      std::optional<SendResult> sent;
      if (!frame) sent = SendResult{std::unexpected(frame.error())};
      if (!sent) sent = try_queue(*frame, outgoing);
      if (!sent) sent = co_await queue(std::move(*frame), outgoing);
      if (!*sent) {
        failed(sent->error());
        co_return;
      }
    }
  }
}

asio::awaitable<void> send_progress(std::string run_id, runtime::Receiver<float> progress, Outgoing outgoing,
                                    std::string_view event_name) {
  auto encode = [run_id = std::move(run_id), event_name](float value) {
    if (log::enabled(log::Level::Debug, kTarget)) {
      std::string shown;
      debug::append_f32(shown, value);
      log::debug(kTarget, "[Service][Optimizer] send_progress: event={} progress={}", event_name, shown);
    }
    return encode_action_event(ipc::RestrictedActionEvent{ipc::action_event::Progress{
                                   .progress_event = std::string(event_name), .increment = value}},
                               run_id);
  };
  auto failed = [event_name](const OptimizerResponseError& error) {
    log::error(kTarget, "progress failed to send {}: {}", event_name, error.text());
  };
  co_await forward_items(std::move(progress), std::move(outgoing), std::move(encode), false, std::move(failed));
}

asio::awaitable<void> send_details(runtime::Receiver<std::string> details, Outgoing outgoing,
                                   std::string_view event_name) {
  auto encode_text = [event_name](std::string& text) {
    log::debug(kTarget, "[Service][Optimizer] send_details: event={} details={}", event_name, text);
    return encode(
        ipc::ServerMessage{ipc::server::FrontendEvent{.event = std::string(event_name), .text = std::move(text)}});
  };
  auto failed = [event_name](const OptimizerResponseError&) {
    log::error(kTarget, "details failed to send {}", event_name);
  };
  co_await forward_items(std::move(details), std::move(outgoing), std::move(encode_text), true, std::move(failed));
}

asio::awaitable<void> forward_action_updates(runtime::Receiver<optimizer::ActionProgressEvent> updates,
                                             Outgoing outgoing, std::string run_id, std::string_view event_name) {
  auto encode = [run_id = std::move(run_id), event_name](const optimizer::ActionProgressEvent& update) {
    if (log::enabled(log::Level::Debug, kTarget))
      log::debug(kTarget, "[Service][Optimizer] {} update: {}", event_name, update_debug_text(update));
    ipc::RestrictedActionEvent event{ipc::action_event::Stage{.stage = update.stage}};
    if (update.kind == optimizer::ActionProgressEvent::Kind::Progress)
      event = ipc::RestrictedActionEvent{
          ipc::action_event::Progress{.progress_event = std::string(event_name), .increment = update.increment}};
    return encode_action_event(std::move(event), run_id);
  };
  auto failed = [event_name](const OptimizerResponseError& error) {
    log::error(kTarget, "{} update failed to send: {}", event_name, error.text());
  };
  co_await forward_items(std::move(updates), std::move(outgoing), std::move(encode), false, std::move(failed));
}

UpdateForwarding spawn_update_forwarder(const asio::any_io_executor& executor, Outgoing outgoing, std::string run_id,
                                        std::string_view event_name) {
  auto [updates, received] = runtime::make_channel<optimizer::ActionProgressEvent>(kEventChannelCapacity);
  auto forwarder = runtime::spawn(
      executor, forward_action_updates(std::move(received), std::move(outgoing), std::move(run_id), event_name));
  return UpdateForwarding{std::move(updates), std::move(forwarder)};
}

std::optional<std::string> user_sid_text(const SharedClientIdentity& identity) {
  if (!identity) return std::nullopt;
  return std::string(identity->sid);
}

std::optional<std::uint32_t> lookup_explorer_session(const SharedClientIdentity& identity) {
  auto failed = [](std::uint32_t win32) {
    const auto error = system::windows_error_from_win32(win32);
    log::warn(kTarget, "Could not identify the Explorer session: {}", error.text());
    return std::nullopt;
  };
  if (!identity || !identity->token) return failed(platform::win::kInvalidHandle);
  auto session = identity->token->session_id();
  if (!session) return failed(session.error().code);
  return *session;
}

std::string join_panic_text(std::uint64_t task_id, const runtime::TaskFailure& failure) {
  constexpr std::string_view kPanicPrefix = "task panicked: ";
  std::string out = "JoinError::Panic(Id(" + std::to_string(task_id) + ")";
  std::string_view message = failure.text;
  if (message.starts_with(kPanicPrefix)) message.remove_prefix(kPanicPrefix.size());
  if (!message.empty()) {
    out += ", ";
    debug::append_quoted(out, message);
  }
  out += ", ...)";
  return out;
}

}  // namespace vexa::service::optimizer_host
