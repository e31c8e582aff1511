#include "service/vexa-service/src/platform/windows/connection.h"

#include <limits>
#include <optional>
#include <utility>

#include "libs/codec/encode_buffer.h"
#include "libs/crypto/session_cipher.h"
#include "libs/runtime/log.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/platform/windows/connection_forward.h"
#include "service/vexa-service/src/platform/windows/connection_handshake.h"
#include "service/vexa-service/src/platform/windows/connection_receive.h"
#include "service/vexa-service/src/platform/windows/connection_send_task.h"

namespace vexa::service::platform_windows {

namespace {

constexpr std::string_view kTarget = kPipeServerLogTarget;
constexpr std::size_t kConnectionEncodeBufferBytes = 16384;

using runtime::Clock;

// Sends `ConnectionClosed` with the epoch on every way out once `ConnectionOpened` went out.
struct EpochGuard {
  const runtime::Sender<ConnectionEvent>* channel = nullptr;
  std::uint64_t epoch = 0;
  ~EpochGuard() {
    if (channel != nullptr) {
      (void)channel->try_send(ConnectionEvent{ConnectionEvent::Kind::Disconnected, epoch});
    }
  }
};

// The set-up in its order, then the two halves side by side (the receive loop here, the send task
// spawned on the same strand), then the collection of the send task.
class Connection {
 public:
  Connection(std::unique_ptr<platform::PipeServer> pipe, ConnectionLoan loan)
      : pipe_(std::move(pipe)),
        in_(loan.inputs),
        loan_(loan),
        d_(loan.inputs.durations),
        connection_(in_.shutdown.child()),
        buffer_(kConnectionEncodeBufferBytes) {}

  asio::awaitable<ConnectionOutcome> run() {
    auto outcome = co_await serve();
    connection_.cancel();
    if (send_task_.valid()) outcome = co_await collect_send_task(outcome);
    pipe_->close();
    co_return outcome;
  }

 private:
  // Everything up to the end of the receive loop. When the send task was started, the returned
  // outcome is only provisional: `collect_send_task` decides the final one.
  asio::awaitable<ConnectionOutcome> serve() {
    const auto pid = pipe_->client_process_id();
    client_pid_ = pid ? *pid : 0;
    auto cipher = co_await negotiate_session_cipher(*pipe_, d_.key_exchange_limit, *loan_.lines);
    if (!cipher) co_return cipher.error();
    crypto::SessionCipher session = std::move(*cipher);

    auto identity = identify_pipe_client(*in_.impersonation, *pipe_);
    if (!identity) {
      loan_.lines->warn(kTarget, "rejecting pipe client: {}", identity.error().text());
      co_return ConnectionOutcome::Reconnect;
    }
    identity_ = std::move(*identity);

    auto epoch = take_epoch();
    if (!epoch) co_return ConnectionOutcome::Stop;
    epoch_ = *epoch;
    if (!in_.coordinator_connections.try_send(ConnectionEvent{ConnectionEvent::Kind::Connected, epoch_})) {
      log::error(kTarget, "failed to publish process-mask connection: {}", "channel closed");
      co_return ConnectionOutcome::Stop;
    }
    epoch_guard_.channel = &in_.coordinator_connections;
    epoch_guard_.epoch = epoch_;

    HandshakeClient client{.pid = client_pid_, .is_desktop_program = in_.is_desktop_program};
    if (auto handshake = co_await exchange_handshake(*pipe_, session, d_.handshake_limit, client, *loan_.lines);
        handshake) {
      co_return *handshake;
    }

    // Binding the client to the actors that act in its name.
    auto [frames_tx, frames_rx] = runtime::make_channel<OutboundFrame>(kFrameMonitorQueueCapacity);
    // Values that cross a co_await are named: g++ 12 destroys some temporaries of a co_await
    // expression twice.
    OptimizerInboxItem optimizer_notice{OptimizerNewClient{identity_}};
    FrameMonitorInboxItem frame_monitor_notice{FrameMonitorClientConnected{identity_, frames_tx}};
    auto bound = co_await forward_to_actor(in_.optimizer, std::move(optimizer_notice),
                                           Clock::now() + d_.forward_deadline, in_.shutdown, connection_);
    if (bound) {
      bound = co_await forward_to_actor(in_.frame_monitor, std::move(frame_monitor_notice),
                                        Clock::now() + d_.forward_deadline, in_.shutdown, connection_);
    }
    if (!bound) {
      const bool service_ends =
          bound.error() == ForwardError::ServiceShutdown || bound.error() == ForwardError::ReceiverClosed;
      if (service_ends) {
        log::error(kTarget, "failed to bind the new connection's client: {}", forward_error_text(bound.error()));
        co_return ConnectionOutcome::Stop;
      }
      loan_.lines->error(kTarget, "failed to bind the new connection's client: {}", forward_error_text(bound.error()));
      co_return ConnectionOutcome::Reconnect;
    }

    auto [telemetry_tx, telemetry_rx] = runtime::make_channel<OutboundFrame>(kTelemetryQueueCapacity);
    auto snapshot = in_.attach_system_telemetry(std::move(telemetry_tx), in_.client_connected, buffer_);
    if (!snapshot) {
      log::error(kTarget, "failed to encode system snapshot: {}", snapshot.error());
      co_return ConnectionOutcome::Reconnect;
    }
    in_.system_monitor_wake.notify_one();

    // The send task shares the connection's strand, so it never touches the pipe at the same
    // moment as the receive loop.
    // A named value moved in: g++ 12 destroys a prvalue argument of a coroutine twice.
    SendTaskInputs send_inputs{
        .system_snapshot = std::move(*snapshot),
        .send_cipher = std::move(session.send),
        .loopback = in_.loopback_rx,
        .frame_monitor = std::move(frames_rx),
        .telemetry = std::move(telemetry_rx),
        .connection = connection_,
        .service = in_.shutdown,
        .pipe = pipe_.get(),
        .frame_write_deadline = d_.frame_write_deadline,
        .closing_write_deadline = d_.closing_write_deadline,
        .last_replies = in_.last_replies,
        .last_replies_limit = d_.last_replies_limit,
        .lines = loan_.lines,
    };
    const auto executor = co_await asio::this_coro::executor;
    send_task_ = runtime::spawn(executor, connection_send_task(std::move(send_inputs)));
    crypto::DirectionCipher receive_cipher = std::move(session.receive);
    ReceiveInputs receive_inputs{
        .inputs = in_,
        .background_service = loan_.background_service,
        .identity = identity_,
        .client_pid = client_pid_,
        .epoch = epoch_,
        .connection = connection_,
        .pipe = *pipe_,
        .receive_cipher = receive_cipher,
        .send_task = send_task_,
        .buffer = buffer_,
        .lines = *loan_.lines,
        .message_lines = *loan_.message_lines,
    };
    ReceiveEnd end = co_await receive_client_messages(std::move(receive_inputs));
    send_result_ = std::move(end.send_task_result);
    co_return end.stop ? ConnectionOutcome::Stop : ConnectionOutcome::Reconnect;
  }

  std::optional<std::uint64_t> take_epoch() {
    std::uint64_t current = loan_.epoch_counter.load(std::memory_order_acquire);
    for (;;) {
      if (current == std::numeric_limits<std::uint64_t>::max()) {
        log::error(kTarget, "process-mask connection epoch exhausted");
        return std::nullopt;
      }
      if (loan_.epoch_counter.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel)) {
        return current + 1;
      }
    }
  }

  // Waits (a grace period at most) for the send task and decides the final outcome; a result the
  // receive loop already took (and logged) is not waited for or logged again.
  asio::awaitable<ConnectionOutcome> collect_send_task(ConnectionOutcome provisional) {
    bool aborted = false;
    const bool send_result_logged = send_result_.has_value();
    if (!send_result_) {
      // At the service's shutdown the task first sends the service's last replies.
      const auto grace = in_.shutdown.is_cancelled() && in_.last_replies ? d_.send_task_grace + d_.last_replies_limit
                                                                         : d_.send_task_grace;
      auto done = co_await runtime::with_timeout(grace, send_task_.on_done());
      if (done) {
        send_result_ = std::move(*done);
      } else {
        loan_.lines->warn(kTarget, "send task did not complete after connection shutdown; aborting");
        send_task_.abort();
        aborted = true;
        send_result_ = co_await send_task_.join();
      }
    }
    if (in_.shutdown.is_cancelled()) co_return ConnectionOutcome::Stop;
    if (!*send_result_) {
      // Logged by the receive loop when the task ended first.
      if (aborted || !send_result_logged) log::error(kTarget, "send task join failed: {}", send_result_->error().text);
      co_return aborted ? ConnectionOutcome::Reconnect : ConnectionOutcome::Stop;
    }
    if (!**send_result_) {
      if (!send_result_logged) loan_.lines->error(kTarget, "send task failed: {}", (*send_result_)->error().text);
      co_return ConnectionOutcome::Reconnect;
    }
    co_return provisional;
  }

  std::unique_ptr<platform::PipeServer> pipe_;
  PipeServerInputs& in_;
  ConnectionLoan loan_;
  const PipeServerDurations& d_;
  runtime::CancellationToken connection_;
  codec::ServerEncodeBuffer buffer_;
  SharedClientIdentity identity_;
  std::uint32_t client_pid_ = 0;  // 0 when the pipe could not say
  std::uint64_t epoch_ = 0;
  EpochGuard epoch_guard_;
  SendTaskHandle send_task_;
  std::optional<SendTaskResult> send_result_;
};

}  // namespace

asio::awaitable<ConnectionOutcome> handle_pipe_connection(std::unique_ptr<platform::PipeServer> pipe,
                                                          ConnectionLoan loan) {
  Connection connection(std::move(pipe), loan);
  co_return co_await connection.run();
}

}  // namespace vexa::service::platform_windows
