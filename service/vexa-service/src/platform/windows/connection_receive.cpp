/*
 * Reads a client's frames one at a time, decodes each and hands it to the actor or worker
 * responsible, until the client, the send task, a cancellation, the idle limit or a failed
 * hand-over ends the connection. One loop waits on all of these together and starts the next read
 * only after the current message is dealt with, so messages are handled in the order they arrive
 * and one frame buffer is enough. Handlers answer with a small verdict: go on, end this
 * connection, or end it and stop the service. Replies made here go back through the loopback queue
 * and not straight to the pipe.
 */
#include "service/vexa-service/src/platform/windows/connection_receive.h"

#include <array>
#include <concepts>
#include <exception>
#include <memory>
#include <set>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>

#include "common/ipc/client_message.h"
#include "common/text/process_key.h"
#include "libs/codec/frame.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "libs/runtime/white_space.h"
#include "service/vexa-service/src/optimizer_host/errors.h"
#include "service/vexa-service/src/platform/windows/connection_forward.h"
#include "service/vexa-service/src/wiring/pipe_frames.h"

namespace vexa::service::platform_windows {

namespace {

// Used by `queue_process_monitor_update` for all its lines, so a "receiver full" VPN reply dropped
// there is logged under this target too.
constexpr std::string_view kProcessMonitorTarget = "vexa_service::process_monitor";

using runtime::Clock;
using Cipher = codec::PayloadCipherRef<crypto::DirectionCipher>;

constexpr std::string_view kTarget = kPipeServerLogTarget;
// Counts keep-alives in a row: a line is written at 6000, 12000 and so on, and any other message
// starts the count again at zero.
constexpr std::uint32_t kKeepAliveLogEvery = 6000;

// How the receive loop goes on after one message.
enum class Next : std::uint8_t { Continue, EndKeep, EndStop };

// A closed receiver means an actor is gone, which the service cannot work without, so it stops
// like a shutdown. A time-out or a cancelled connection costs only this connection.
Next end_for(ForwardError error) {
  return (error == ForwardError::ServiceShutdown || error == ForwardError::ReceiverClosed) ? Next::EndStop
                                                                                           : Next::EndKeep;
}

// What "pipe server handling <label>" names for each message. The VPN's interface-details poll has
// none: the desktop sends it all the time, so it is not logged.
using Label = std::optional<std::string_view>;
// One overload for each request type and no catch-all, so a new alternative in the variant does
// not compile until it is given a label or `std::nullopt`.
Label vpn_label(const ipc::vpn::Hello&) { return "vpn.hello"; }
Label vpn_label(const ipc::vpn::CreateInterface&) { return "vpn.create_interface"; }
Label vpn_label(const ipc::vpn::SwitchInterface&) { return "vpn.switch_interface"; }
Label vpn_label(const ipc::vpn::RemoveInterface&) { return "vpn.remove_interface"; }
Label vpn_label(const ipc::vpn::RequestInterfaceDetails&) { return std::nullopt; }
Label vpn_label(const ipc::vpn::UpdateSplitTunnel&) { return "vpn.update_split_tunnel"; }
Label vpn_label(const ipc::vpn::RequestRecoveryReadback&) { return "vpn.recovery_readback"; }

Label handling_label(const ipc::client::Optimizer&) { return "optimizer.request"; }
Label handling_label(const ipc::client::FrameMonitor&) { return "frame_monitor.request"; }
// Passes on the label of the inner request, including a missing one, which then silences the
// loop's "handling" line. The cast hands `std::visit` the plain variant.
Label handling_label(const ipc::client::Vpn& message) {
  return std::visit([](const auto& request) { return vpn_label(request); },
                    static_cast<const ipc::VpnRequest::variant&>(message.request));
}
Label handling_label(const ipc::client::BackgroundService&) { return "background_service"; }
Label handling_label(const ipc::client::SetGameMask&) { return "set_game_mask"; }
Label handling_label(const ipc::client::ClearGameMask&) { return "clear_game_mask"; }
Label handling_label(const ipc::client::Pid&) { return "pid"; }
Label handling_label(const ipc::client::KeepAlive&) { return "keep_alive"; }
Label handling_label(const ipc::client::ServiceControl&) { return "service_control"; }
Label handling_label(const ipc::client::BackgroundIsolation&) { return "background_isolation"; }
Label handling_label(const ipc::client::RequestProcessSnapshot&) { return "request_process_snapshot"; }
Label handling_label(const ipc::client::ClearProcessIsolation&) { return "clear_process_isolation"; }
Label handling_label(const ipc::client::SetTrackedProcessKeys&) { return "set_tracked_process_keys"; }
Label handling_label(const ipc::client::ResolveExternalMaskConflict&) { return "resolve_external_mask_conflict"; }
Label handling_label(const ipc::client::SetGameMaskForIdentity&) { return "set_game_mask_for_identity"; }
Label handling_label(const ipc::client::ClearGameMaskForIdentity&) { return "clear_game_mask_for_identity"; }
Label handling_label(const ipc::client::ContextMenuAction&) { return "context_menu_action"; }

// What the connection does when the VPN host's inbox cannot take a request, by the request's type.
// Nothing here ends the service or the connection: a full queue is the host being busy, and any
// local client can fill it.
struct VpnQueueFull {
  enum class Kind : std::uint8_t {
    Drop,                // WARN and go on
    AnswerReceiverFull,  // WARN and answer "receiver full"
    AnswerSplitTunnel,   // WARN and answer with the split-tunnel update's own error
  };
  Kind kind = Kind::Drop;
  std::string_view name;         // AnswerReceiverFull: the request as the log names it
  std::string_view reply_label;  // AnswerReceiverFull: the reply as a dropped reply's WARN names it
  std::uint64_t request_id = 0;  // AnswerSplitTunnel
};
// The texts are literals, so the views in the result stay valid after the request itself has been
// moved away.
VpnQueueFull when_vpn_queue_full(const ipc::vpn::CreateInterface&) {
  return {VpnQueueFull::Kind::AnswerReceiverFull, "create interface", "vpn create_interface receiver-full reply"};
}
VpnQueueFull when_vpn_queue_full(const ipc::vpn::SwitchInterface&) {
  return {VpnQueueFull::Kind::AnswerReceiverFull, "switch interface", "vpn switch_interface receiver-full reply"};
}
// The removal is answered like a create or switch, so the desktop knows it did not happen and
// asks again.
VpnQueueFull when_vpn_queue_full(const ipc::vpn::RemoveInterface&) {
  return {VpnQueueFull::Kind::AnswerReceiverFull, "remove interface", "vpn remove_interface receiver-full reply"};
}
// Copies the id out of the request, because the answer is built after the request was offered to
// the queue.
VpnQueueFull when_vpn_queue_full(const ipc::vpn::UpdateSplitTunnel& request) {
  return {.kind = VpnQueueFull::Kind::AnswerSplitTunnel, .request_id = request.request_id};
}
// Chosen only when no overload above fits exactly: `Hello`, `RequestInterfaceDetails` and
// `RequestRecoveryReadback`. A new request type lands here without a compile error and is dropped
// when the queue is full, so one that needs an answer must get its own overload.
VpnQueueFull when_vpn_queue_full(const auto&) { return {VpnQueueFull::Kind::Drop}; }

// The five mask requests all go to the process-mask coordinator, tagged with the epoch and the
// client's account.
template <typename T, typename Variant>
struct IsAlternativeOf;
// True when `T` is exactly one of the variant's alternatives; the fold over no alternatives gives
// false.
template <typename T, typename... Ts>
struct IsAlternativeOf<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};
// Lets one `handle` template serve all mask messages. Adding an alternative to
// `ForwardedMaskMessage` routes it to the coordinator without a new handler.
template <typename T>
concept MaskRequest = IsAlternativeOf<T, ForwardedMaskMessage>::value;

// State and handlers of one connection's receive loop. It holds references into the
// `ReceiveInputs` it was given, so those must outlive it, and at most one frame read is under way
// at a time.
class Receiver {
 public:
  // `clock` and, later, `identity` are dereferenced without a test, so both must be set.
  explicit Receiver(ReceiveInputs& r)
      : r_(r),
        in_(r.inputs),
        d_(r.inputs.durations),
        connection_(r.connection),
        buffer_(r.buffer),
        lines_(r.lines),
        message_lines_(r.message_lines),
        clock_(*r.inputs.clock) {}
  // Not copyable: the running read refers to this object's `frame_` and `receive_`, and the
  // destructor aborts the read it owns.
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  // Left while a read goes on (its execution context went away): the read is cancelled, not
  // waited for.
  ~Receiver() {
    if (reading_.valid() && !reading_.is_finished()) reading_.abort();
  }

  // The loop, then the end of a frame read it left running: that read uses the pipe, the cipher
  // and the frame buffer.
  asio::awaitable<ReceiveEnd> run() {
    auto end = co_await loop();
    if (reading_.valid() && !reading_.is_finished()) {
      reading_.abort();
      (void)co_await reading_.join();
    }
    // Handed back only once no read is left, so the caller may use or destroy the pipe and the
    // cipher right away.
    co_return end;
  }

 private:
  asio::awaitable<ReceiveEnd> loop() {
    const auto executor = co_await asio::this_coro::executor;
    // The idle limit counts from the moment the loop waits again, so the time the service spends
    // on a request is never taken for the client's silence. Its timer stays set from frame to
    // frame (a kernel timer set per keep-alive otherwise): when it fires while the silence is
    // shorter than the limit, it is set for the rest and the same read goes on.
    auto quiet_since = clock_.now();
    // The first tick is due one full limit from now; later ones are shifted by `reset_after` when
    // they come too early.
    runtime::Interval idle(clock_, d_.idle_limit, quiet_since + d_.idle_limit, runtime::MissedTicks::Skip);
    for (;;) {
      // After an early idle tick the old read is still running and is kept. Starting a second one
      // would have two reads taking bytes from the same pipe into the same buffer. `quiet_since`
      // is renewed only together with a new read, so an idle tick cannot extend the client's time.
      if (!reading_.valid()) {
        quiet_since = clock_.now();
        reading_ =
            runtime::spawn(executor, read_pipe_frame_into(r_.pipe, codec::kClientToServiceFrames, frame_, &receive_));
      }
      // The index tested below is the position in this argument list: 0 send task, 1 cancellation,
      // 2 read, 3 idle tick. Reordering the events means renumbering the branches.
      auto woke = co_await runtime::select(r_.send_task.on_done(), connection_.on_cancelled(), reading_.on_done(),
                                           idle.on_tick());
      if (woke.index() == 0) {
        lines_.info(kTarget, "send task completed early");
        // The outer result says whether the task could be joined, the inner one how it ended. A
        // failed join stops the service, an error of the task's own ends only the connection, and
        // a normal end stops the service only if a shutdown is under way.
        auto& finished = std::get<0>(woke);
        if (!finished) {
          log::error(kTarget, "send task join failed: {}", finished.error().text);
          end_.stop = true;
        } else if (!*finished) {
          lines_.error(kTarget, "send task failed: {}", finished->error().text);
          end_.stop = false;
        } else {
          lines_.info(kTarget, "send task completed normally");
          end_.stop = in_.shutdown.is_cancelled();
        }
        // `finished` refers into `woke`, so the result is moved into the end before `woke` goes
        // away, and after the log lines that still read it.
        end_.send_task_result = std::move(finished);
        co_return std::move(end_);
      }
      if (woke.index() == 1) {
        // The connection's token can fire for either reason, so the service's token decides
        // whether this end also stops the service.
        if (in_.shutdown.is_cancelled()) {
          log::info(kTarget, "received shutdown signal");
          end_.stop = true;
        } else {
          lines_.info(kTarget, "connection send task completed");
        }
        co_return std::move(end_);
      }
      if (woke.index() == 3) {
        // With a limit of 10 s, a read begun at second 4 and a tick at second 10, the silence is 6
        // s: the timer is set for the remaining 4 s and fires at second 14, when the full 10 s
        // have passed.
        if (const auto quiet = clock_.now() - quiet_since; quiet < d_.idle_limit) {
          idle.reset_after(d_.idle_limit - quiet);
          continue;
        }
        lines_.warn(kTarget, "ending the connection of client pid {}: nothing received for {}ms", r_.client_pid,
                    d_.idle_limit.count());
        co_return std::move(end_);
      }
      // The result is taken out first and the handle emptied after it. An empty handle makes the
      // next turn start a new read, and tells `run` and the destructor that there is nothing to
      // abort.
      auto finished = std::move(std::get<2>(woke));
      reading_ = {};
      if (!finished) {
        // The read threw or was cancelled: as when it was raced directly, the throw goes on.
        if (finished.error().exception) std::rethrow_exception(finished.error().exception);
        // No exception was stored, so the read was cancelled; it surfaces as `operation_aborted`,
        // the error asio uses for cancelled operations.
        throw std::system_error(asio::error::operation_aborted, finished.error().text);
      }
      // An error means the read failed, `false` that the client closed the pipe, `true` that a
      // complete frame is in `frame_`.
      auto& read = *finished;
      if (!read) {
        lines_.error(kTarget, "failed to read client frame: {}", read.error().text());
        co_return std::move(end_);
      }
      if (!*read) {
        lines_.info(kTarget, "client closed the pipe");
        co_return std::move(end_);
      }
      // The frame and the shutdown can become ready together and the read may be the event that
      // was picked, so the token is tested again before the message is acted on.
      if (in_.shutdown.is_cancelled()) {
        log::info(kTarget, "received shutdown signal");
        end_.stop = true;
        co_return std::move(end_);
      }
      // A message that does not decode ends the connection; the service is not asked to stop.
      // `frame_` is not overwritten while the message is in use, since the next read starts only
      // on the next turn.
      auto message = ipc::decode_client_message(frame_);
      if (!message) {
        lines_.error(kTarget, "failed to decode message: {}", message.error().text());
        co_return std::move(end_);
      }
      // Neither dispatched nor logged one by one. It still counts as a sign of life: its read is
      // finished, so the next turn starts a new one and renews `quiet_since`.
      if (std::holds_alternative<ipc::client::KeepAlive>(*message)) {
        if (++keep_alive_streak_ % kKeepAliveLogEvery == 0)
          log::info(kTarget, "pipe server at kas={}", keep_alive_streak_);
        continue;
      }
      // Worked out before `dispatch`, which moves the message's contents away.
      const Label label = std::visit([](const auto& m) { return handling_label(m); },
                                     static_cast<const ipc::ClientMessage::variant&>(*message));
      // Written before the reset below, so "kas=12" means twelve keep-alives came since the last
      // other message.
      if (label) message_lines_.info(kTarget, "pipe server handling {} [kas={}]", *label, keep_alive_streak_);
      keep_alive_streak_ = 0;
      const Next next = co_await dispatch(*message);
      if (next != Next::Continue) {
        end_.stop = next == Next::EndStop;
        co_return std::move(end_);
      }
      message_lines_.info(kTarget, "pipe server waiting for message");
    }
  }

  // Hands the message to the handler of its type; the handler takes it over.
  asio::awaitable<Next> dispatch(ipc::ClientMessage& message) {
    // The handlers take their message by value, so it lives in the handler's own coroutine frame
    // and stays valid after this visit has returned.
    return std::visit([this](auto& m) { return handle(std::move(m)); },
                      static_cast<ipc::ClientMessage::variant&>(message));
  }

  asio::awaitable<Next> handle(ipc::client::Optimizer message) {
    co_return co_await optimizer(std::move(message.request));
  }
  asio::awaitable<Next> handle(ipc::client::FrameMonitor message) {
    FrameMonitorInboxItem request{std::move(message.request)};
    co_return co_await forward(in_.frame_monitor, std::move(request), "failed to forward frame monitor request");
  }
  asio::awaitable<Next> handle(ipc::client::Vpn message) { co_return co_await vpn(std::move(message.request)); }
  asio::awaitable<Next> handle(ipc::client::BackgroundService message) {
    // Set directly, with no queue in between, so this handler cannot fail or wait.
    r_.background_service.set(message.enabled);
    co_return Next::Continue;
  }
  template <MaskRequest M>
  asio::awaitable<Next> handle(M message) {
    CoordinatorRequest request = coordinator_request(std::move(message), r_.epoch, *r_.identity);
    // A local string, because `forward_mask` keeps only a view of it and may read it after having
    // been suspended.
    const std::string what = fmt::format("failed to forward {}", M::kTypeName);
    co_return co_await forward_mask(std::move(request), what);
  }
  // Accepted without any action; like every message other than a keep-alive, it has already been
  // logged and has reset the streak by now.
  asio::awaitable<Next> handle(ipc::client::Pid) { co_return Next::Continue; }
  // Counted by the loop before dispatch; never reaches here.
  asio::awaitable<Next> handle(ipc::client::KeepAlive) { co_return Next::Continue; }
  asio::awaitable<Next> handle(ipc::client::ServiceControl message) {
    co_return co_await forward(in_.service_control, std::move(message),
                               "failed to forward ServiceControl to background_control");
  }
  asio::awaitable<Next> handle(ipc::client::BackgroundIsolation message) {
    co_return co_await forward(in_.isolation_settings, std::move(message), "failed to forward BackgroundIsolation");
  }
  asio::awaitable<Next> handle(ipc::client::RequestProcessSnapshot) {
    co_return co_await forward(in_.process_snapshot, ProcessSnapshotRequest{},
                               "failed to forward RequestProcessSnapshot to process_monitor");
  }
  asio::awaitable<Next> handle(ipc::client::ClearProcessIsolation message) {
    co_return co_await forward(in_.clear_isolation, std::move(message), "failed to forward ClearProcessIsolation");
  }
  asio::awaitable<Next> handle(ipc::client::SetTrackedProcessKeys message) {
    co_return co_await tracked_keys(std::move(message.keys));
  }
  asio::awaitable<Next> handle(ipc::client::ContextMenuAction message) {
    co_return co_await context_menu(std::move(message));
  }

  // Waiting forward with the connection's deadline; logs `what` on failure.
  template <typename T>
  asio::awaitable<Next> forward(const runtime::Sender<T>& to, std::type_identity_t<T>&& item, std::string_view what) {
    // Each call gets the whole `forward_deadline`, counted from now. The deadline is taken from
    // `runtime::Clock`, the clock the forward compares it with, and not from the `clock_` that
    // measures idle time.
    auto result =
        co_await forward_to_actor(to, std::move(item), Clock::now() + d_.forward_deadline, in_.shutdown, connection_);
    if (result) co_return Next::Continue;
    log::error(kTarget, "{}: {}", what, forward_error_text(result.error()));
    co_return end_for(result.error());
  }

  // The coordinator's queue is never waited on: polling form, tagged with this connection's epoch.
  asio::awaitable<Next> forward_mask(CoordinatorRequest&& request, std::string_view what) {
    auto result = co_await forward_polling(in_.coordinator, std::move(request), Clock::now() + d_.forward_deadline,
                                           in_.shutdown, connection_);
    // Unlike a full VPN inbox, a coordinator queue that stays full until the deadline ends the
    // connection, through `end_for`.
    if (result) co_return Next::Continue;
    log::error(kTarget, "{}: {}", what, forward_error_text(result.error()));
    co_return end_for(result.error());
  }

  // An encoded reply through the loopback queue (polling form).
  asio::awaitable<Next> deliver_reply(const ipc::ServerMessage& reply, std::string_view encode_failed,
                                      std::string_view deliver_failed, bool stop_on_encode_failure) {
    // Encoding comes first, so a reply that cannot be encoded never reaches the queue.
    auto frame = ipc::encode_server_message(buffer_, reply);
    if (!frame) {
      log::error(kTarget, "{}: {}", encode_failed, frame.error().text());
      // The caller decides how serious an encoding failure is; a failed delivery below is always
      // judged by `end_for`.
      co_return stop_on_encode_failure ? Next::EndStop : Next::EndKeep;
    }
    auto result = co_await forward_polling(in_.loopback_tx, std::move(*frame), Clock::now() + d_.forward_deadline,
                                           in_.shutdown, connection_);
    if (result) co_return Next::Continue;
    log::error(kTarget, "{}: {}", deliver_failed, forward_error_text(result.error()));
    co_return end_for(result.error());
  }

  asio::awaitable<Next> optimizer(ipc::OptimizerRequest request) {
    // Listing programs is not queued for the optimizer; it only nudges the program updater. The
    // result is ignored, so a nudge that finds no room is lost and the connection goes on.
    if (std::holds_alternative<ipc::optimizer::ListPrograms>(request)) {
      (void)in_.program_updater.try_send(ProgramUpdateNudge{});
      co_return Next::Continue;
    }
    // The item gets a copy, because the original is still needed below to build the answers to a
    // full queue.
    auto sent = in_.optimizer.try_send(OptimizerInboxItem{request});
    if (sent) co_return Next::Continue;
    if (sent.error() == runtime::TrySendError::Closed) {
      log::error(kTarget, "failed to send message to optimizer (optimizer closed)");
      co_return Next::EndStop;
    }
    log::error(kTarget, "failed to send message to optimizer (optimizer full)");
    // For this request an encoding failure ends only the connection; for the others it also stops
    // the service, hence the negated flag below.
    const bool windows_customize = std::holds_alternative<ipc::optimizer::WindowsCustomizeAdmin>(request);
    // One request can call for several replies. They are delivered in order, and the first that
    // fails leaves the rest unsent and ends the loop with its verdict.
    for (const auto& reply : optimizer_host::queue_full_replies(request)) {
      const Next next = co_await deliver_reply(reply, "failed to encode optimizer queue rejection",
                                               "failed to deliver optimizer queue rejection", !windows_customize);
      if (next != Next::Continue) co_return next;
    }
    co_return Next::Continue;
  }

  asio::awaitable<Next> vpn(ipc::VpnRequest request) {
    // Decided before the send, because the request is moved into `try_send` and may no longer be
    // looked at afterwards.
    const VpnQueueFull when_full = std::visit([](const auto& r) { return when_vpn_queue_full(r); },
                                              static_cast<const ipc::VpnRequest::variant&>(request));
    auto sent = in_.vpn.try_send(std::move(request));
    if (sent) co_return Next::Continue;
    if (sent.error() == runtime::TrySendError::Closed) {
      log::error(kTarget, "failed to send message to vpn host (closed)");
      co_return Next::EndStop;
    }
    switch (when_full.kind) {
      case VpnQueueFull::Kind::Drop:
        message_lines_.warn(kTarget, "failed to send non-critical message to vpn host (full)");
        co_return Next::Continue;
      case VpnQueueFull::Kind::AnswerReceiverFull: {
        message_lines_.warn(kTarget, "failed to send {} to vpn host (full)", when_full.name);
        const ipc::ServerMessage receiver_full{
            ipc::server::Vpn{ipc::VpnResponse{ipc::vpn_response::Error{"receiver full"}}}};
        // Tried once without waiting: if the loopback queue is full too, the reply is dropped with
        // a WARN and the connection still goes on.
        queue_process_monitor_update(in_.loopback_tx, buffer_, receiver_full, when_full.reply_label, message_lines_);
        co_return Next::Continue;
      }
      case VpnQueueFull::Kind::AnswerSplitTunnel: {
        message_lines_.warn(kTarget, "failed to send update split tunnel request {} to vpn host (full)",
                            when_full.request_id);
        const ipc::ServerMessage reply{ipc::server::Vpn{split_tunnel_queue_full_response(when_full.request_id)}};
        // This reply does wait for room until the deadline, so failing to deliver it can end the
        // connection, unlike the "receiver full" answer above.
        co_return co_await deliver_reply(reply, "failed to encode split tunnel queue-full reply",
                                         "failed to deliver split tunnel queue-full reply", false);
      }
    }
    co_return Next::Continue;
  }

  asio::awaitable<Next> tracked_keys(std::vector<std::string> keys) {
    // Process keys, as the process monitor compares them: a path or a name with ".exe" tracks the
    // same game as its bare key.
    std::set<std::string> normalised;
    // Blank keys and keys that normalise to nothing are left out, and keys that normalise alike
    // become one entry. An empty list therefore publishes an empty set.
    for (const auto& key : keys) {
      if (vexa::text::trim_white_space(key).empty()) continue;
      if (auto process_key = vexa::text::normalize_path_string(key); !process_key.empty())
        normalised.insert(std::move(process_key));
    }
    // The watch carries the normalised set, shared and immutable for its readers. Nobody listening
    // is only worth a WARN, since the list is still forwarded below.
    if (!in_.tracked_keys_watch.send(std::make_shared<const std::set<std::string>>(std::move(normalised)))) {
      log::warn(kTarget, "failed to publish tracked process keys to monitor: {}", "no receiver");
    }
    // The actor gets the keys as the client sent them. They are moved, so this has to stay after
    // the loop that reads them.
    co_return co_await forward(in_.tracked_keys, std::move(keys), "failed to forward SetTrackedProcessKeys");
  }

  asio::awaitable<Next> context_menu(ipc::client::ContextMenuAction message) {
    std::optional<std::string> error_code;
    const std::uint64_t now = in_.tick_count_ms();
    // The values are unsigned: an issue time ahead of the clock counts as age 0 instead of
    // wrapping to a huge number. Issued at 1000 and handled at 4500 gives 3500.
    const std::uint64_t age = now > message.issued_at_ms ? now - message.issued_at_ms : 0;
    // An age exactly equal to the expiry is still carried out.
    if (age > static_cast<std::uint64_t>(d_.context_menu_expiry.count())) {
      log::warn(kTarget, "refusing expired context menu action {}", message.request_id);
      error_code = "service_timeout";
    } else {
      // The function, the action and the admin flag are handed to the worker as its own copies, so
      // it never reaches into this object from its thread.
      auto apply = in_.apply_context_menu;
      const bool is_admin = r_.identity->is_admin;
      auto worker = in_.blocking->spawn(
          [apply, action = std::move(message.action), is_admin] { return apply(action, is_admin); });
      // The loop waits here without blocking its thread, and no further message is read until the
      // worker is done.
      auto joined = co_await worker.join();
      // A worker that could not be joined is reported as "failed"; an error of the change itself
      // is reported with its own code. `error_code` stays empty on success.
      if (!joined) {
        log::error(kTarget, "Context-menu worker failed: {}", joined.error().text);
        error_code = "failed";
      } else if (!*joined) {
        log::error(kTarget, "Failed to apply context-menu change: {}", joined->error().display_text());
        error_code = std::string(joined->error().code_text());
      }
    }
    // Expired, failed and successful actions all get this reply, with the request's id so the
    // client can match it.
    const ipc::ServerMessage reply{
        ipc::server::ContextMenuResult{.request_id = message.request_id, .error_code = error_code}};
    co_return co_await deliver_reply(reply, "failed to encode context menu action result",
                                     "failed to deliver context menu action result", false);
  }

  ReceiveInputs& r_;
  PipeServerInputs& in_;
  const PipeServerDurations& d_;
  const runtime::CancellationToken& connection_;
  codec::ServerEncodeBuffer& buffer_;
  // `lines_` limits what is logged about the connection itself, `message_lines_` what is logged
  // for single messages.
  log::LogRateLimiter& lines_;
  log::LogRateLimiter& message_lines_;
  runtime::TimeSource& clock_;
  // Filled in by the loop and moved out by whichever branch ends it; branches that do not touch
  // `stop` leave its initial value.
  ReceiveEnd end_;
  std::uint32_t keep_alive_streak_ = 0;
  // Every frame of the connection is read into this one buffer, which keeps its capacity.
  codec::FrameBuffer frame_;
  // Initialised from `r_`, so `r_` has to stay declared before it.
  Cipher receive_{r_.receive_cipher};
  // The frame being read; it goes on across an idle tick that came early.
  runtime::TaskHandle<std::expected<bool, ipc::PipeIoError>> reading_;
};

}  // namespace

// `inputs` is taken by value and so lives in this coroutine's frame, where the receiver's
// references point. The receiver is declared after it and is destroyed first.
asio::awaitable<ReceiveEnd> receive_client_messages(ReceiveInputs inputs) {
  Receiver receiver(inputs);
  co_return co_await receiver.run();
}

// Repeats the request's id, so the failure can be matched to the update that was not applied.
ipc::VpnResponse split_tunnel_queue_full_response(std::uint64_t request_id) {
  return ipc::VpnResponse{ipc::vpn_response::SplitTunnelUpdateError{
      .request_id = request_id,
      .context = ipc::SplitTunnelFailureContext{
          .operation = "queue",
          .message_id = "ERROR_SPLIT_TUNNEL_GENERIC",
          .technical_details = "UpdateSplitTunnel not applied: VPN host queue is full",
          .interpolation_values = std::nullopt,
      }}};
}

// Makes a single attempt and never waits, so it is for messages that may be lost: every failure is
// logged and the caller is not told.
void queue_process_monitor_update(const runtime::Sender<OutboundFrame>& loopback, codec::ServerEncodeBuffer& buffer,
                                  const ipc::ServerMessage& message, std::string_view label,
                                  log::LogRateLimiter& lines) {
  auto frame = ipc::encode_server_message(buffer, message);
  if (!frame) {
    log::warn(kProcessMonitorTarget, "failed to encode {}: {}", label, frame.error().text());
    return;
  }
  auto sent = loopback.try_send(std::move(*frame));
  if (sent) return;
  // A closed queue is logged each time, while a full one goes through the rate limiter, as it can
  // recur with every message while the queue stays full.
  if (sent.error() == runtime::TrySendError::Closed) {
    log::warn(kProcessMonitorTarget, "loopback closed; dropping {}: {}", label, "receiving side is gone");
  } else {
    lines.warn(kProcessMonitorTarget, "loopback outbound queue full; dropping {}", label);
  }
}

}  // namespace vexa::service::platform_windows
