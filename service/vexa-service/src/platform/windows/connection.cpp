#include "service/vexa-service/src/platform/windows/connection.h"

#include <array>
#include <cctype>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "common/ipc/client_message.h"
#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "libs/codec/encode_buffer.h"
#include "libs/codec/frame.h"
#include "libs/codec/handshake.h"
#include "libs/crypto/session_cipher.h"
#include "libs/crypto/x25519.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/platform/windows/connection_forward.h"
#include "service/vexa-service/src/platform/windows/connection_io.h"
#include "service/vexa-service/src/platform/windows/connection_replies.h"
#include "service/vexa-service/src/platform/windows/connection_send_task.h"

namespace vexa::service::platform_windows {

std::string_view connection_outcome_name(ConnectionOutcome outcome) {
  switch (outcome) {
    case ConnectionOutcome::Stop: return "Stop";
    case ConnectionOutcome::Reconnect: return "Reconnect";
    case ConnectionOutcome::ProtocolMismatch: return "ProtocolMismatch";
    case ConnectionOutcome::HandshakeMalformed: return "HandshakeMalformed";
  }
  return "Unknown";
}

namespace {

constexpr std::string_view kTarget = kPipeServerLogTarget;
constexpr std::uint32_t kKeepAliveLogEvery = 6000;
constexpr std::size_t kConnectionEncodeBufferBytes = 16384;

using runtime::Clock;
using Cipher = codec::PayloadCipherRef<crypto::DirectionCipher>;

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// Sends `ConnectionClosed` with the epoch on every way out once `ConnectionOpened` went out.
struct EpochGuard {
  const runtime::Sender<MaskCoordinatorConnectionEvent>* channel = nullptr;
  std::uint64_t epoch = 0;
  ~EpochGuard() {
    if (channel != nullptr) {
      (void)channel->try_send(MaskCoordinatorConnectionEvent{MaskCoordinatorConnectionEvent::Kind::Closed, epoch});
    }
  }
};

// How the receive loop goes on after one message.
enum class Next : std::uint8_t { Continue, EndKeep, EndStop };

Next end_for(ForwardError error) {
  return (error == ForwardError::ServiceShutdown || error == ForwardError::ReceiverClosed) ? Next::EndStop
                                                                                           : Next::EndKeep;
}

std::string_view vpn_label(std::size_t index) {
  static constexpr std::array<std::string_view, 7> kLabels = {
      "vpn.hello", "vpn.create_interface", "vpn.switch_interface", "vpn.remove_interface",
      "", "vpn.update_split_tunnel", "vpn.recovery_readback"};
  return index < kLabels.size() ? kLabels[index] : "vpn";
}

std::string_view message_label(const ipc::ClientMessage& message) {
  static constexpr std::array<std::string_view, 17> kLabels = {
      "optimizer.request", "frame_monitor.request", "vpn", "background_service", "set_game_mask",
      "clear_game_mask", "pid", "keep_alive", "service_control", "background_isolation",
      "request_process_snapshot", "clear_process_isolation", "set_tracked_process_keys",
      "resolve_external_mask_conflict", "set_game_mask_for_identity", "clear_game_mask_for_identity",
      "context_menu_action"};
  if (const auto* vpn = std::get_if<ipc::client::Vpn>(&message)) return vpn_label(vpn->request.index());
  return kLabels[message.index()];
}

std::string_view context_menu_error_code(const ContextMenuApplyError& error) {
  static constexpr std::array<std::string_view, 10> kByKind = {
      "invalid_path", "invalid_label", "invalid_command", "invalid_entry", "unsupported_command",
      "unsupported_child_creation", "read_only", "unexpected_registration", "unsupported_scope",
      "applies_to_conflict"};
  if (error.kind >= 1 && error.kind <= 10) return kByKind[error.kind - 1];
  if (error.kind == 11) {
    switch (error.os_error) {
      case platform::win::kFileNotFound:
      case platform::win::kPathNotFound: return "not_found";
      case platform::win::kAccessDenied: return "access_denied";
      case platform::win::kFileExists:
      case platform::win::kAlreadyExists: return "already_exists";
      default: return "failed";
    }
  }
  if (error.kind == 12) return "invalid_path";
  return "failed";
}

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
    auto cipher = co_await runtime::with_timeout(d_.key_exchange_limit, key_exchange());
    if (!cipher) {
      log::warn(kTarget, "timed out negotiating split cipher after {}; recreating pipe",
                duration_text(d_.key_exchange_limit));
      co_return ConnectionOutcome::Reconnect;
    }
    if (!*cipher) {
      log::error(kTarget, "failed to negotiate split cipher: {}", cipher->error());
      co_return ConnectionOutcome::Reconnect;
    }
    crypto::SessionCipher session = std::move(**cipher);

    auto identity = identify_pipe_client(*in_.impersonation, *pipe_);
    if (!identity) {
      log::warn(kTarget, "rejecting pipe client: {}", identity.error().text());
      co_return ConnectionOutcome::Reconnect;
    }
    identity_ = std::move(*identity);

    auto epoch = take_epoch();
    if (!epoch) co_return ConnectionOutcome::Stop;
    epoch_ = *epoch;
    if (!in_.coordinator_connections.try_send(
            MaskCoordinatorConnectionEvent{MaskCoordinatorConnectionEvent::Kind::Opened, epoch_})) {
      log::error(kTarget, "failed to publish process-mask connection: {}", "channel closed");
      co_return ConnectionOutcome::Stop;
    }
    epoch_guard_.channel = &in_.coordinator_connections;
    epoch_guard_.epoch = epoch_;

    if (auto handshake = co_await handshake_exchange(session); handshake) co_return *handshake;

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
      log::error(kTarget, "failed to bind the new connection's client: {}", forward_error_text(bound.error()));
      co_return end_for(bound.error()) == Next::EndStop ? ConnectionOutcome::Stop : ConnectionOutcome::Reconnect;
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
    };
    const auto executor = co_await asio::this_coro::executor;
    send_task_ = runtime::spawn(executor, connection_send_task(std::move(send_inputs)));
    receive_cipher_.emplace(std::move(session.receive));
    co_await receive_loop();
    co_return stop_ ? ConnectionOutcome::Stop : ConnectionOutcome::Reconnect;
  }

  asio::awaitable<std::expected<crypto::SessionCipher, std::string>> key_exchange() {
    auto keys = crypto::X25519KeyPair::generate();
    if (!keys) co_return std::unexpected(keys.error().text);
    std::array<std::uint8_t, crypto::kX25519KeySize> mine = keys->public_key();
    if (auto written = co_await pipe_->write_all(mine); !written) {
      co_return std::unexpected(platform::os_error_text(written.error()));
    }
    std::array<std::uint8_t, crypto::kX25519KeySize> theirs{};
    if (auto read = co_await read_exact(*pipe_, theirs); !read) co_return std::unexpected(read.error().text());
    auto secret = keys->shared_secret(theirs);
    if (!secret) co_return std::unexpected(secret.error().text);
    auto session = crypto::derive_session_cipher(*secret, crypto::Role::Server);
    if (!session) co_return std::unexpected(session.error().text);
    co_return std::move(*session);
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

  // nullopt: matched and answered, go on; otherwise the outcome that ends the connection.
  asio::awaitable<std::optional<ConnectionOutcome>> handshake_exchange(crypto::SessionCipher& session) {
    const codec::HandshakeEnvelope local = ipc::service_pipe_handshake_envelope();
    const std::string local_magic = codec::handshake_magic_text(local.magic);
    log::info(kTarget, "pipe server: waiting for handshake (version={}, magic={}, sig_client={}, sig_server={}, pkg={})",
              local.version, local_magic, local.primary_to_secondary_signature, local.secondary_to_primary_signature,
              local.package_version);

    Cipher receive(session.receive);
    auto frame = co_await runtime::with_timeout(d_.handshake_limit,
                                                read_pipe_frame(*pipe_, codec::kClientToServiceFrames, &receive));
    if (!frame) {
      log::error(kTarget, "pipe server: timed out waiting for handshake envelope");
      co_return ConnectionOutcome::Reconnect;
    }
    if (!*frame) {
      log::error(kTarget, "pipe server: failed to read handshake frame: {}", frame->error().text());
      co_return ConnectionOutcome::Reconnect;
    }
    if (!**frame) {
      log::warn(kTarget, "pipe server: peer closed pipe before handshake completed");
      co_return ConnectionOutcome::Reconnect;
    }
    auto remote = codec::decode_handshake_envelope(***frame);
    if (!remote) {
      log::error(kTarget,
                 "pipe server: failed to decode handshake envelope: {}; treating as connection-scoped "
                 "HandshakeMalformed (close this pipe, recreate the server, keep accepting clients)",
                 remote.error().text());
      co_return ConnectionOutcome::HandshakeMalformed;
    }

    const auto comparison = codec::compare_handshake(local, *remote);
    std::optional<ConnectionOutcome> outcome;
    switch (comparison.kind) {
      case codec::HandshakeComparison::Kind::Match:
        log::info(kTarget, "pipe server: handshake matched, activating connection");
        break;
      case codec::HandshakeComparison::Kind::MagicMismatch:
        log::error(kTarget,
                   "pipe server: handshake magic mismatch — local={} remote={}; local_pkg={} remote_pkg={} "
                   "sigs(client={}/{}, server={}/{})",
                   local_magic, codec::handshake_magic_text(remote->magic), local.package_version,
                   remote->package_version, local.primary_to_secondary_signature,
                   remote->primary_to_secondary_signature, local.secondary_to_primary_signature,
                   remote->secondary_to_primary_signature);
        outcome = ConnectionOutcome::ProtocolMismatch;
        break;
      case codec::HandshakeComparison::Kind::VersionMismatch:
        log::error(kTarget,
                   "pipe server: handshake version mismatch — local={} remote={}; local_pkg={} remote_pkg={} "
                   "sigs(client={}/{}, server={}/{})",
                   local.version, remote->version, local.package_version, remote->package_version,
                   local.primary_to_secondary_signature, remote->primary_to_secondary_signature,
                   local.secondary_to_primary_signature, remote->secondary_to_primary_signature);
        outcome = ConnectionOutcome::ProtocolMismatch;
        break;
      case codec::HandshakeComparison::Kind::PrimaryToSecondarySignatureMismatch:
        log::error(kTarget, "pipe server: client-message signature mismatch — local={} remote={}; local_pkg={} remote_pkg={}",
                   local.primary_to_secondary_signature, remote->primary_to_secondary_signature,
                   local.package_version, remote->package_version);
        outcome = ConnectionOutcome::ProtocolMismatch;
        break;
      case codec::HandshakeComparison::Kind::SecondaryToPrimarySignatureMismatch:
        log::error(kTarget, "pipe server: server-message signature mismatch — local={} remote={}; local_pkg={} remote_pkg={}",
                   local.secondary_to_primary_signature, remote->secondary_to_primary_signature,
                   local.package_version, remote->package_version);
        outcome = ConnectionOutcome::ProtocolMismatch;
        break;
    }

    std::vector<std::uint8_t> reply = codec::encode_handshake_envelope(local);
    Cipher send(session.send);
    auto sent = co_await write_pipe_frame(*pipe_, codec::kServiceToClientFrames, reply, &send);
    if (!sent) {
      if (outcome) {
        log::error(kTarget, "pipe server: failed to send handshake reply: {}; outcome stays as {}", sent.error().text(),
                   connection_outcome_name(*outcome));
      } else {
        log::error(kTarget,
                   "pipe server: handshake matched but reply send failed: {}; routing to Reconnect so the "
                   "connection state is never published on a handshake the peer did not receive",
                   sent.error().text());
        outcome = ConnectionOutcome::Reconnect;
      }
    }
    co_return outcome;
  }

  asio::awaitable<void> receive_loop() {
    Cipher receive(*receive_cipher_);
    for (;;) {
      auto woke = co_await runtime::select(
          send_task_.on_done(), connection_.on_cancelled(),
          runtime::on_complete(read_pipe_frame(*pipe_, codec::kClientToServiceFrames, &receive)));
      if (woke.index() == 0) {
        log::info(kTarget, "send task completed early");
        auto& finished = std::get<0>(woke);
        if (!finished) {
          log::error(kTarget, "send task join failed: {}", finished.error().text);
          stop_ = true;
        } else if (!*finished) {
          log::error(kTarget, "send task failed: {}", finished->error().text);
          stop_ = false;
        } else {
          log::info(kTarget, "send task completed normally");
          stop_ = in_.shutdown.is_cancelled();
        }
        send_result_ = std::move(finished);
        send_result_logged_ = true;
        co_return;
      }
      if (woke.index() == 1) {
        if (in_.shutdown.is_cancelled()) {
          log::info(kTarget, "received shutdown signal");
          stop_ = true;
        } else {
          log::info(kTarget, "connection send task completed");
        }
        co_return;
      }
      auto& frame = std::get<2>(woke);
      if (!frame) {
        log::error(kTarget, "failed to read client frame: {}", frame.error().text());
        co_return;
      }
      if (!*frame) {
        log::info(kTarget, "client closed the pipe");
        co_return;
      }
      if (in_.shutdown.is_cancelled()) {
        log::info(kTarget, "received shutdown signal");
        stop_ = true;
        co_return;
      }
      auto message = ipc::decode_client_message(**frame);
      if (!message) {
        log::error(kTarget, "failed to decode message: {}", message.error().text());
        co_return;
      }
      if (std::holds_alternative<ipc::client::KeepAlive>(*message)) {
        if (++keep_alive_streak_ % kKeepAliveLogEvery == 0) log::info(kTarget, "pipe server at kas={}", keep_alive_streak_);
        continue;
      }
      const bool quiet = std::holds_alternative<ipc::client::Vpn>(*message) &&
                         std::get<ipc::client::Vpn>(*message).request.index() == 4;
      if (!quiet) log::info(kTarget, "pipe server handling {} [kas={}]", message_label(*message), keep_alive_streak_);
      keep_alive_streak_ = 0;
      const Next next = co_await dispatch(std::move(*message));
      if (next != Next::Continue) {
        stop_ = next == Next::EndStop;
        co_return;
      }
      log::info(kTarget, "pipe server waiting for message");
    }
  }

  // Waiting forward with the connection's deadline; logs `what` on failure.
  template <typename T>
  asio::awaitable<Next> forward(const runtime::Sender<T>& to, std::type_identity_t<T>&& item, std::string_view what) {
    auto result = co_await forward_to_actor(to, std::move(item), Clock::now() + d_.forward_deadline, in_.shutdown,
                                            connection_);
    if (result) co_return Next::Continue;
    log::error(kTarget, "{}: {}", what, forward_error_text(result.error()));
    co_return end_for(result.error());
  }

  // The coordinator's queue is never waited on: polling form, tagged with this connection's epoch.
  asio::awaitable<Next> forward_mask(MaskCoordinatorRequest::Request&& request, std::string_view what) {
    MaskCoordinatorRequest tagged{epoch_, std::move(request)};
    auto result = co_await forward_polling(in_.coordinator, std::move(tagged), Clock::now() + d_.forward_deadline,
                                           in_.shutdown, connection_);
    if (result) co_return Next::Continue;
    log::error(kTarget, "{}: {}", what, forward_error_text(result.error()));
    co_return end_for(result.error());
  }

  // An encoded reply through the loopback queue (polling form).
  asio::awaitable<Next> deliver_reply(const ipc::ServerMessage& reply, std::string_view encode_failed,
                                      std::string_view deliver_failed, bool stop_on_encode_failure) {
    auto frame = ipc::encode_server_message(buffer_, reply);
    if (!frame) {
      log::error(kTarget, "{}: {}", encode_failed, frame.error().text());
      co_return stop_on_encode_failure ? Next::EndStop : Next::EndKeep;
    }
    auto result = co_await forward_polling(in_.loopback_tx, std::move(*frame), Clock::now() + d_.forward_deadline,
                                           in_.shutdown, connection_);
    if (result) co_return Next::Continue;
    log::error(kTarget, "{}: {}", deliver_failed, forward_error_text(result.error()));
    co_return end_for(result.error());
  }

  asio::awaitable<Next> dispatch(ipc::ClientMessage message) {
    using namespace ipc::client;
    switch (message.index()) {
      case 0: co_return co_await optimizer(std::move(std::get<Optimizer>(message).request));
      case 1: {
        FrameMonitorInboxItem request{std::move(std::get<FrameMonitor>(message).request)};
        co_return co_await forward(in_.frame_monitor, std::move(request), "failed to forward frame monitor request");
      }
      case 2: co_return co_await vpn(std::move(std::get<Vpn>(message).request));
      case 3:
        loan_.background_service.set(std::get<BackgroundService>(message).enabled);
        co_return Next::Continue;
      case 4:
        {
        MaskCoordinatorRequest::Request request(std::move(std::get<SetGameMask>(message)));
        co_return co_await forward_mask(std::move(request), "failed to forward SetGameMask");
      }
      case 5:
        {
        MaskCoordinatorRequest::Request request(std::move(std::get<ClearGameMask>(message)));
        co_return co_await forward_mask(std::move(request), "failed to forward ClearGameMask");
      }
      case 6: co_return Next::Continue;
      case 8:
        co_return co_await forward(in_.service_control, std::move(std::get<ServiceControl>(message)),
                                   "failed to forward ServiceControl to background_control");
      case 9:
        co_return co_await forward(in_.isolation_settings, std::move(std::get<BackgroundIsolation>(message)),
                                   "failed to forward BackgroundIsolation");
      case 10:
        co_return co_await forward(in_.process_snapshot, ProcessSnapshotRequest{},
                                   "failed to forward RequestProcessSnapshot to process_monitor");
      case 11:
        co_return co_await forward(in_.clear_isolation, std::move(std::get<ClearProcessIsolation>(message)),
                                   "failed to forward ClearProcessIsolation");
      case 12: co_return co_await tracked_keys(std::move(std::get<SetTrackedProcessKeys>(message).keys));
      case 13:
        {
        MaskCoordinatorRequest::Request request(std::move(std::get<ResolveExternalMaskConflict>(message)));
        co_return co_await forward_mask(std::move(request), "failed to forward ResolveExternalMaskConflict");
      }
      case 14:
        {
        MaskCoordinatorRequest::Request request(std::move(std::get<SetGameMaskForIdentity>(message)));
        co_return co_await forward_mask(std::move(request), "failed to forward SetGameMaskForIdentity");
      }
      case 15:
        {
        MaskCoordinatorRequest::Request request(std::move(std::get<ClearGameMaskForIdentity>(message)));
        co_return co_await forward_mask(std::move(request), "failed to forward ClearGameMaskForIdentity");
      }
      case 16: co_return co_await context_menu(std::move(std::get<ipc::client::ContextMenuAction>(message)));
      default: co_return Next::Continue;
    }
  }

  asio::awaitable<Next> optimizer(ipc::OptimizerRequest request) {
    if (std::holds_alternative<ipc::optimizer::ListPrograms>(request)) {
      (void)in_.program_updater.try_send(ProgramUpdateNudge{});
      co_return Next::Continue;
    }
    auto sent = in_.optimizer.try_send(OptimizerInboxItem{request});
    if (sent) co_return Next::Continue;
    if (sent.error() == runtime::TrySendError::Closed) {
      log::error(kTarget, "failed to send message to optimizer (optimizer closed)");
      co_return Next::EndStop;
    }
    log::error(kTarget, "failed to send message to optimizer (optimizer full)");
    std::optional<ipc::ServerMessage> reply;
    bool windows_customize = false;
    if (const auto* verify = std::get_if<ipc::optimizer::ContractVerification>(&request)) {
      reply = ipc::ServerMessage{ipc::server::VerificationReply{
          .request_id = verify->request_id,
          .result = ipc::VerificationResult{
              ipc::verification_result::Err{ipc::OptimizerVerificationTransportError::ServiceBusy}}}};
    } else if (const auto* customize = std::get_if<ipc::optimizer::WindowsCustomizeAdmin>(&request)) {
      windows_customize = true;
      reply = ipc::ServerMessage{ipc::server::AdminOperationReply{
          .request_id = customize->request_id,
          .result = ipc::AdminOperationResult{
              ipc::admin_result::Err{optimizer_channel_full_error("windows_customize_admin")}}}};
    } else {
      reply = to_optimizer_error_reply(request);
      if (!reply) {
        queue_process_monitor_update(in_.loopback_tx, buffer_,
                                     ipc::ServerMessage{ipc::server::OptimizerFailed{optimizer_channel_full_error("unknown")}},
                                     "optimizer_failed message");
        queue_process_monitor_update(in_.loopback_tx, buffer_, ipc::ServerMessage{ipc::server::TaskFinished{"unknown"}},
                                     "optimizer finished message");
        co_return Next::Continue;
      }
    }
    co_return co_await deliver_reply(*reply, "failed to encode optimizer queue rejection",
                                     "failed to deliver optimizer queue rejection", !windows_customize);
  }

  asio::awaitable<Next> vpn(ipc::VpnRequest request) {
    const std::size_t variant = request.index();
    const std::optional<std::uint64_t> split_tunnel_id =
        variant == 5 ? std::optional(std::get<ipc::vpn::UpdateSplitTunnel>(request).request_id) : std::nullopt;
    auto sent = in_.vpn.try_send(std::move(request));
    if (sent) co_return Next::Continue;
    if (sent.error() == runtime::TrySendError::Closed) {
      log::error(kTarget, "failed to send message to vpn host (closed)");
      co_return Next::EndStop;
    }
    const auto receiver_full = ipc::ServerMessage{ipc::server::Vpn{ipc::VpnResponse{ipc::vpn_response::Error{"receiver full"}}}};
    switch (variant) {
      case 1:
        log::warn(kTarget, "failed to send create interface to vpn host (full)");
        queue_process_monitor_update(in_.loopback_tx, buffer_, receiver_full, "vpn create_interface receiver-full reply");
        co_return Next::Continue;
      case 2:
        log::warn(kTarget, "failed to send switch interface to vpn host (full)");
        queue_process_monitor_update(in_.loopback_tx, buffer_, receiver_full, "vpn switch_interface receiver-full reply");
        co_return Next::Continue;
      case 3:
        log::error(kTarget, "failed to send remove interface to vpn host (full)");
        co_return Next::EndStop;
      case 5:
        log::warn(kTarget, "failed to send update split tunnel request {} to vpn host (full)", *split_tunnel_id);
      {
        const ipc::ServerMessage reply{ipc::server::Vpn{split_tunnel_queue_full_response(*split_tunnel_id)}};
        co_return co_await deliver_reply(reply, "failed to encode split tunnel queue-full reply",
                                         "failed to deliver split tunnel queue-full reply", false);
      }
      default:
        log::warn(kTarget, "failed to send non-critical message to vpn host (full)");
        co_return Next::Continue;
    }
  }

  asio::awaitable<Next> tracked_keys(std::vector<std::string> keys) {
    std::set<std::string> normalised;
    for (const auto& key : keys) {
      std::string_view trimmed = key;
      while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
      while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
      if (trimmed.empty()) continue;
      normalised.insert(normalize_path_string(trimmed));
    }
    if (!in_.tracked_keys_watch.send(std::make_shared<const std::set<std::string>>(std::move(normalised)))) {
      log::warn(kTarget, "failed to publish tracked process keys to monitor: {}", "no receiver");
    }
    co_return co_await forward(in_.tracked_keys, std::move(keys), "failed to forward SetTrackedProcessKeys");
  }

  asio::awaitable<Next> context_menu(ipc::client::ContextMenuAction message) {
    std::optional<std::string> error_code;
    const std::uint64_t now = in_.tick_count_ms();
    const std::uint64_t age = now > message.issued_at_ms ? now - message.issued_at_ms : 0;
    if (age > static_cast<std::uint64_t>(d_.context_menu_expiry.count())) {
      log::warn(kTarget, "refusing expired context menu action {}", message.request_id);
      error_code = "service_timeout";
    } else {
      auto apply = in_.apply_context_menu;
      const bool is_admin = identity_->is_admin;
      auto worker = in_.blocking->spawn([apply, action = std::move(message.action), is_admin] {
        return apply(action, is_admin);
      });
      auto joined = co_await worker.join();
      if (!joined) {
        log::error(kTarget, "Context-menu worker failed: {}", joined.error().text);
        error_code = "failed";
      } else if (!*joined) {
        log::error(kTarget, "Failed to apply context-menu change: {}", joined->error().text);
        error_code = std::string(context_menu_error_code(joined->error()));
      }
    }
    const ipc::ServerMessage reply{
        ipc::server::ContextMenuResult{.request_id = message.request_id, .error_code = error_code}};
    co_return co_await deliver_reply(reply, "failed to encode context menu action result",
                                     "failed to deliver context menu action result", false);
  }

  asio::awaitable<ConnectionOutcome> collect_send_task(ConnectionOutcome provisional) {
    bool aborted = false;
    if (!send_result_) {
      auto done = co_await runtime::with_timeout(d_.send_task_grace, send_task_.on_done());
      if (done) {
        send_result_ = std::move(*done);
      } else {
        log::warn(kTarget, "send task did not complete after connection shutdown; aborting");
        send_task_.abort();
        aborted = true;
        send_result_ = co_await send_task_.join();
      }
    }
    if (in_.shutdown.is_cancelled()) co_return ConnectionOutcome::Stop;
    if (!*send_result_) {
      // Logged by the receive loop when the task ended first.
      if (aborted || !send_result_logged_) log::error(kTarget, "send task join failed: {}", send_result_->error().text);
      co_return aborted ? ConnectionOutcome::Reconnect : ConnectionOutcome::Stop;
    }
    if (!**send_result_) {
      if (!send_result_logged_) log::error(kTarget, "send task failed: {}", (*send_result_)->error().text);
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
  std::uint64_t epoch_ = 0;
  EpochGuard epoch_guard_;
  std::optional<crypto::DirectionCipher> receive_cipher_;
  runtime::TaskHandle<std::expected<void, SendTaskError>> send_task_;
  std::optional<runtime::TaskResult<std::expected<void, SendTaskError>>> send_result_;
  bool send_result_logged_ = false;
  std::uint32_t keep_alive_streak_ = 0;
  bool stop_ = false;
};

}  // namespace

asio::awaitable<ConnectionOutcome> handle_pipe_connection(std::unique_ptr<platform::PipeServer> pipe,
                                                          ConnectionLoan loan) {
  Connection connection(std::move(pipe), loan);
  co_return co_await connection.run();
}

}  // namespace vexa::service::platform_windows
