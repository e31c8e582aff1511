// One connection: connect loop, key exchange and handshake, activation, message loop with its
// sender task, teardown.
//
// Tasks: the connection task (this coroutine: activation, loop, dispatch, teardown), a frame
// reader (the receive cipher, hands deciphered frames over a one-slot channel so that a loop turn
// lost to another branch never cuts a frame in half) and the sender task (the send cipher and the
// pipe's writes). Each cipher is used by one task only, so none is locked.
#include "src/pipe_handler/pipe_client.h"

#include <array>
#include <limits>
#include <vector>

#include <fmt/core.h>

#include "common/ipc/pipe_frames.h"
#include "common/ipc/schema.h"
#include "common/ipc/server_message.h"
#include "common/recording/recording_id.h"
#include "libs/codec/frame.h"
#include "libs/codec/handshake.h"
#include "libs/crypto/session_cipher.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "src/contract/app_records.h"
#include "src/events/emit.h"
#include "src/frame_monitor/commands.h"
#include "src/frame_monitor/foreground.h"
#include "src/optimizer/action_lifecycle.h"
#include "src/options/option_store.h"
#include "src/personalize/windows_commands.h"
#include "src/pipe_handler/dispatch.h"
#include "src/pipe_handler/live_boost_settings.h"
#include "src/pipe_handler/pipe_handler_objects.h"
#include "src/pipe_handler/vpn_responses.h"
#include "src/router/default_dispatcher.h"
#include "src/state/core_director_messages.h"
#include "src/state/service_requests.h"
#include "src/state/shared_state.h"

namespace vexa::app::pipe_handler {
namespace {

namespace svc = platform::svc;
using Cipher = codec::PayloadCipherRef<crypto::DirectionCipher>;
using FrameItem = std::expected<std::optional<codec::FrameBuffer>, std::string>;

constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorPipeBusy = 231;
constexpr std::uint64_t kServiceFrameLimit = 268'435'456;

std::string hresult_text(std::uint32_t win32) {
  return platform::windows_error_text(platform::WinError{platform::hresult_from_win32(win32)});
}

// ---- connect -----------------------------------------------------------------------------------

// Opens the pipe once the service runs and LocalSystem owns the pipe; nullptr when the token fired.
asio::awaitable<std::unique_ptr<platform::PipeClient>> connect(const PipeClientContext& c) {
  const auto executor = co_await asio::this_coro::executor;
  bool service_ready = false;
  std::uint32_t open_attempts = 0;
  std::uint64_t busy_count = 0;
  auto retry = c.clock->interval(c.timings.connect_tick);
  for (;;) {
    auto woke = co_await runtime::select(c.token.on_cancelled(), retry.on_tick());
    if (woke.index() == 0) co_return nullptr;

    if (!service_ready) {
      auto started = platform::start_service_enabling_if_disabled(*c.scm, kServiceName);
      if (started) {
        log::debug(kPipeTarget, "service started");
        service_ready = true;
        co_await c.clock->sleep(c.timings.after_start);
      } else if (started.error().code == kErrorServiceAlreadyRunning) {
        service_ready = true;
      } else {
        if (open_attempts % kLogEveryAttempts == 0)
          log::error(kPipeTarget, "start service failed [{}]: {}", open_attempts, hresult_text(started.error().code));
        // A user who may not start services still reaches a service that runs.
        if (started.error().code != kErrorAccessDenied) {
          ++open_attempts;
          continue;
        }
      }
    }

    auto opened =
        c.pipes->open(executor, kServicePipePath,
                      platform::PipeOpenOptions{.impersonation_level = platform::ImpersonationLevel::Impersonation});
    if (opened) {
      std::optional<std::string> refused;
      auto owner = (*opened)->owner_sid();
      if (!owner) {
        refused = "failed to read the pipe owner: " + platform::windows_error_text(owner.error());
      } else if (*owner != kLocalSystemSid) {
        refused = "the pipe server is not LocalSystem";
      }
      if (!refused) {
        if (busy_count > 0) log::info(kPipeTarget, "Recovered from {} error 231 occurrences", busy_count);
        log::debug(kPipeTarget, "opened pipe with {} retries", open_attempts);
        co_return std::move(*opened);
      }
      if (open_attempts % kLogEveryAttempts == 0)
        log::error(kPipeTarget, "refusing service pipe [{}]: {}", open_attempts, *refused);
      ++open_attempts;
      (*opened)->close();
      continue;
    }

    if (opened.error().code == kErrorPipeBusy) {
      if (++busy_count >= kStuckPipeBusyResults) {
        log::warn(kPipeTarget, "Detected stuck pipe (error 231 x{}), attempting service restart", busy_count);
        busy_count = 0;
        if (auto stopped = platform::stop_service(*c.scm, kServiceName); !stopped)
          log::error(kPipeTarget, "Failed to stop service during recovery: {}", hresult_text(stopped.error().code));
        co_await wait_for_service_stop(c);
        service_ready = false;
      }
    } else {
      busy_count = 0;
    }
    if (open_attempts % kLogEveryAttempts == 0)
      log::error(kPipeTarget, "failed to open pipe [{}]: {}", open_attempts, platform::os_error_text(opened.error()));
    ++open_attempts;
  }
}

// ---- session -----------------------------------------------------------------------------------

MismatchTexts mismatch_texts(const codec::HandshakeEnvelope& local, const codec::HandshakeEnvelope* remote) {
  MismatchTexts m{
      local.package_version, local.primary_to_secondary_signature, local.secondary_to_primary_signature, "", "", ""};
  if (remote != nullptr) {
    m.remote_pkg = remote->package_version;
    m.remote_client_sig = remote->primary_to_secondary_signature;
    m.remote_server_sig = remote->secondary_to_primary_signature;
  }
  return m;
}

void log_comparison(const codec::HandshakeEnvelope& l, const codec::HandshakeEnvelope& r,
                    const codec::HandshakeComparison& cmp) {
  using K = codec::HandshakeComparison::Kind;
  switch (cmp.kind) {
    case K::Match: break;
    case K::MagicMismatch:
      log::error(kPipeTarget,
                 "pipe handler: handshake magic mismatch — local={} remote={}; local_pkg={} remote_pkg={} "
                 "sigs(client={}/{}, server={}/{})",
                 codec::handshake_magic_text(l.magic), codec::handshake_magic_text(r.magic), l.package_version,
                 r.package_version, l.primary_to_secondary_signature, r.primary_to_secondary_signature,
                 l.secondary_to_primary_signature, r.secondary_to_primary_signature);
      break;
    case K::VersionMismatch:
      log::error(kPipeTarget,
                 "pipe handler: handshake version mismatch — local={} remote={}; local_pkg={} remote_pkg={} "
                 "sigs(client={}/{}, server={}/{})",
                 l.version, r.version, l.package_version, r.package_version, l.primary_to_secondary_signature,
                 r.primary_to_secondary_signature, l.secondary_to_primary_signature, r.secondary_to_primary_signature);
      break;
    case K::PrimaryToSecondarySignatureMismatch:
      log::error(kPipeTarget,
                 "pipe handler: client-message signature mismatch — local={} remote={}; local_pkg={} remote_pkg={}",
                 l.primary_to_secondary_signature, r.primary_to_secondary_signature, l.package_version,
                 r.package_version);
      break;
    case K::SecondaryToPrimarySignatureMismatch:
      log::error(kPipeTarget,
                 "pipe handler: server-message signature mismatch — local={} remote={}; local_pkg={} remote_pkg={}",
                 l.secondary_to_primary_signature, r.secondary_to_primary_signature, l.package_version,
                 r.package_version);
      break;
  }
}

// Key exchange and handshake; the session cipher on a match, the connection's outcome otherwise.
asio::awaitable<std::expected<crypto::SessionCipher, ConnectionOutcome>> set_up_session(const PipeClientContext& c,
                                                                                        platform::PipeClient& pipe) {
  auto exchanged = co_await runtime::select(
      c.token.on_cancelled(), runtime::on_complete(ipc::exchange_session_keys(pipe, crypto::Role::Client)),
      c.clock->after(c.timings.key_exchange_limit));
  if (exchanged.index() == 0) co_return std::unexpected(ConnectionOutcome::stopped(true));
  if (exchanged.index() == 2) co_return std::unexpected(ConnectionOutcome::failed("service key exchange timed out"));
  auto& session = std::get<1>(exchanged);
  if (!session) co_return std::unexpected(ConnectionOutcome::failed(session.error()));

  const codec::HandshakeEnvelope local = ipc::service_pipe_handshake_envelope();
  log::info(kPipeTarget, "pipe handler: sending handshake (version={}, magic={}, sig_client={}, sig_server={}, pkg={})",
            local.version, codec::handshake_magic_text(local.magic), local.primary_to_secondary_signature,
            local.secondary_to_primary_signature, local.package_version);
  std::vector<std::uint8_t> bytes = codec::encode_handshake_envelope(local);
  Cipher send(session->send);
  if (auto sent = co_await ipc::write_pipe_frame(pipe, codec::kClientToServiceFrames, bytes, &send); !sent) {
    log::error(kPipeTarget, "pipe handler: failed to send handshake envelope: {}", sent.error().text());
    co_return std::unexpected(ConnectionOutcome::failed(sent.error().text()));
  }

  Cipher receive(session->receive);
  auto reply = co_await runtime::select(
      c.token.on_cancelled(),
      runtime::on_complete(ipc::read_pipe_frame(pipe, codec::kServiceToClientHandshakeFrames, &receive)),
      c.clock->after(c.timings.handshake_reply_limit));
  if (reply.index() == 0) co_return std::unexpected(ConnectionOutcome::stopped(true));
  if (reply.index() == 2) {
    log::error(kPipeTarget, "pipe handler: timed out waiting for handshake reply");
    co_return std::unexpected(ConnectionOutcome::failed("handshake reply timeout"));
  }
  auto& frame = std::get<1>(reply);
  if (!frame) {
    log::error(kPipeTarget, "pipe handler: failed to read handshake reply: {}", frame.error().text());
    co_return std::unexpected(ConnectionOutcome::failed(frame.error().text()));
  }
  if (!*frame) {
    log::warn(kPipeTarget, "pipe handler: peer closed pipe before handshake reply");
    co_return std::unexpected(ConnectionOutcome::failed("pipe closed during handshake"));
  }
  auto remote = codec::decode_handshake_envelope(**frame);
  if (!remote) {
    log::error(kPipeTarget,
               "pipe handler: failed to decode handshake reply: {}; the connected service wrote legacy "
               "(pre-handshake) traffic on the wire — treating as terminal protocol mismatch (no restart / no "
               "backoff)",
               remote.error().text());
    co_return std::unexpected(ConnectionOutcome::protocol_mismatch(mismatch_texts(local, nullptr)));
  }
  const auto comparison = codec::compare_handshake(local, *remote);
  if (!comparison.matched()) {
    log_comparison(local, *remote, comparison);
    co_return std::unexpected(ConnectionOutcome::protocol_mismatch(mismatch_texts(local, &*remote)));
  }
  co_return std::move(*session);
}

// ---- loop tasks ----------------------------------------------------------------------------------

asio::awaitable<void> frame_reader(std::shared_ptr<platform::PipeClient> pipe, crypto::DirectionCipher cipher,
                                   runtime::Sender<FrameItem> out) {
  Cipher receive(cipher);
  const codec::FrameFormat format{8, kServiceFrameLimit};
  for (;;) {
    // Each frame goes to the loop in its own buffer, its bytes not zeroed before the pipe's fill it.
    codec::FrameBuffer payload;
    auto read = co_await ipc::read_pipe_frame_into(*pipe, format, payload, &receive);
    if (!read) {
      (void)co_await out.send(std::unexpected(read.error().text()));
      co_return;
    }
    if (!*read) {
      (void)co_await out.send(FrameItem(std::nullopt));
      co_return;
    }
    if (!co_await out.send(FrameItem(std::move(payload)))) co_return;
  }
}

enum class WriteResult : std::uint8_t { Written, Dropped, IoError };

// Encodes, enciphers and writes one message; a message over the frame limit is neither
// enciphered nor written.
asio::awaitable<WriteResult> write_client_frame(const ipc::ClientMessage& message, crypto::DirectionCipher& cipher,
                                                platform::PipeStream& pipe, std::string& io_error) {
  auto encoded = ipc::encode_client_message_to_vec(message);
  if (!encoded) {
    log::error(kPipeTarget, "pipe handler dropped client message: failed to encode client message: {}",
               encoded.error().text());
    co_return WriteResult::Dropped;
  }
  if (auto too_large = codec::check_frame_size(encoded->size(), codec::kClientToServiceFrames)) {
    log::error(kPipeTarget,
               "pipe handler dropped client message: client message encodes to {} bytes, over the {}-byte frame limit",
               too_large->encoded, too_large->limit);
    co_return WriteResult::Dropped;
  }
  Cipher send(cipher);
  if (auto written = co_await ipc::write_pipe_frame(pipe, codec::kClientToServiceFrames, *encoded, &send); !written) {
    io_error = written.error().text();
    log::error(kPipeTarget, "pipe handler sender task failed: {}", io_error);
    co_return WriteResult::IoError;
  }
  co_return WriteResult::Written;
}

// The message could not reach the core director: its channel is closed or the program stops.
void log_lost_core_director_delivery(const core_director::CoreDirectorMessage& message) {
  if (auto* observation = std::get_if<core_director::GameMaskObservation>(&message))
    log::warn(kPipeTarget, "Core Director channel closed or shutdown interrupted GameMask delivery (pid={})",
              observation->pid);
  else if (auto* error = std::get_if<ipc::CpuMaskError>(&message))
    log::warn(kPipeTarget, "Core Director channel closed or shutdown interrupted CpuMaskError delivery (pid={})",
              error->pid);
  else if (auto* result = std::get_if<ipc::MaskOperationResult>(&message))
    log::warn(kPipeTarget,
              "Core Director channel closed or shutdown interrupted mask result delivery (operation_id={})",
              result->operation_id);
}

// ---- activation and teardown ---------------------------------------------------------------------

// Publishes the connection: a new generation, connected, `service_connection_changed` to every
// window.
std::expected<std::uint64_t, std::string> publish_service_connection_state(const PipeHandlerObjects& o) {
  const auto& watch = o.connection_watch;
  const auto previous = watch->sender.get();
  if (previous.generation == std::numeric_limits<std::uint64_t>::max())
    return std::unexpected(std::string("service generation exhausted"));
  const std::uint64_t generation = previous.generation + 1;
  watch->sender.set(ServiceConnectionState{generation, true});
  service_connected_flag().store(true);
  if (auto emitted = emit_to_all_webviews(o.shell, "service_connection_changed",
                                          contract::service_connection_changed_record(true));
      !emitted) {
    watch->sender.set(ServiceConnectionState{generation, false});
    service_connected_flag().store(false);
    return std::unexpected(emit_error_text(emitted).value_or("failed to emit"));
  }
  log::debug(kPipeTarget, "service connection established");
  return generation;
}

// Puts activation's messages in the outgoing queue after the ones already waiting. When the queue
// is full, what waits in it moves to `overflow` ahead of the message, and the loop forwards the
// list before anything else: activation never waits for room that only its own loop can make, and
// the order stays (messages queued earlier first, then activation's in step order).
bool queue_at_activation(const runtime::Sender<ipc::ClientMessage>& outgoing,
                         runtime::Receiver<ipc::ClientMessage>& queue, std::vector<ipc::ClientMessage>& overflow,
                         ipc::ClientMessage message) {
  if (overflow.empty()) {
    auto sent = outgoing.try_send(std::move(message));
    if (sent) return true;
    if (sent.error() == runtime::TrySendError::Closed) return false;
    for (auto& waiting : queue.drain()) overflow.push_back(std::move(waiting));
  }
  overflow.push_back(std::move(message));
  return true;
}

// Every edit still waiting for the service is answered with an error: the connection closed.
void fail_pending_split_tunnel_requests(const PipeHandlerObjects& o) {
  // The edits wait in the option database's registry; without the database none was sent.
  const auto& db = o.options;
  if (!db) return;
  for (const auto& [request_id, edit] : db->split_tunnel_edits->take_all()) {
    log::warn(kPipeTarget, "[VPN] split tunnel request {} unanswered when the service connection closed", request_id);
    (void)emit_to_all_webviews(
        o.shell, "split_tunnel_error",
        json::Value{{"request_id", request_id},
                    {"operation", "connection"},
                    {"message_id", "ERROR_SPLIT_TUNNEL_GENERIC"},
                    {"technical_details", "the service connection closed before the edit was answered"},
                    {"interpolation_values", nullptr}});
  }
}

asio::awaitable<ConnectionOutcome> run_connection_phases(const PipeClientContext& c,
                                                         runtime::Receiver<ipc::ClientMessage>& queue);

}  // namespace

// The connection-loss clean-up of an activated connection: the connected state goes down only
// while it still describes this generation, so a late clean-up never disturbs a newer one. A
// failed emission is ignored.
void withdraw_service_connection_state(const PipeHandlerObjects& o, std::uint64_t generation) {
  service_connected_flag().store(false);
  {
    // The masks the service reported belong to that service's run.
    auto report = o.background_isolation->report.lock();
    if (report.poisoned()) {
      log::warn(kPipeTarget, "background_isolation state mutex poisoned; skipping mask invalidation");
    } else {
      report->cpu_set_masks.clear();
      report->service_cpu_set_masks.clear();
    }
  }
  const auto& watch = o.connection_watch;
  const auto current = watch->sender.get();
  if (current.generation == generation && current.connected)
    watch->sender.set(ServiceConnectionState{generation, false});
  (void)emit_to_all_webviews(o.shell, "service_connection_changed", contract::service_connection_changed_record(false));
  log::debug(kPipeTarget, "service connection terminated");
}

asio::awaitable<std::optional<std::string>> client_sender_task(
    std::shared_ptr<platform::PipeStream> pipe, crypto::DirectionCipher cipher,
    runtime::Receiver<ipc::ClientMessage> queue, runtime::CancellationToken token,
    std::shared_ptr<runtime::TimeSource> clock, std::chrono::milliseconds keep_alive,
    std::optional<runtime::Clock::time_point> first_keep_alive) {
  // The keep-alives are this task's own: they go out while the connection's loop waits on other
  // work (a full core-director inbox, an Explorer restart), so the service never finds the
  // desktop silent for its idle limit while the pipe itself moves.
  runtime::Interval ticker(*clock, keep_alive, first_keep_alive.value_or(clock->now()), runtime::MissedTicks::Skip);
  for (;;) {
    auto got = co_await runtime::select(token.on_cancelled(), queue.on_recv(), ticker.on_tick());
    if (got.index() == 0) co_return std::nullopt;
    std::optional<ipc::ClientMessage> message;
    if (got.index() == 1) {
      auto& item = std::get<1>(got);
      if (!item) co_return std::nullopt;
      message = std::move(*item);
    } else {
      message = ipc::ClientMessage(ipc::client::KeepAlive{});
    }
    std::string io_error;
    if (co_await write_client_frame(*message, cipher, *pipe, io_error) == WriteResult::IoError) co_return io_error;
  }
}

std::optional<ConnectionOutcome> outcome_of_dispatch(const std::expected<DispatchFlow, std::string>& flow) {
  if (!flow) {
    // Every failure a message handler reports is a failed emission to the windows: the front-end
    // misses that one event, the connection to the service is not at fault and goes on.
    log::warn(kPipeTarget, "pipe handler: a service message's event did not reach the windows: {}", flow.error());
    return std::nullopt;
  }
  if (*flow == DispatchFlow::ServiceShutdown) return ConnectionOutcome::stopped(false);
  return std::nullopt;
}

asio::awaitable<ConnectionOutcome> run_connection(const PipeClientContext& c,
                                                  runtime::Receiver<ipc::ClientMessage>& queue) {
  ConnectionOutcome outcome = co_await run_connection_phases(c, queue);
  // Work that waited on this connection fails at every end, in whatever phase it ended.
  if (c.objects != nullptr) {
    fail_pending_split_tunnel_requests(*c.objects);
    if (c.objects->pending_action_results) c.objects->pending_action_results->fail_all();
  }
  c.requests->fail_pending_admin_requests();
  c.requests->fail_pending_verification_request();
  co_return outcome;
}

namespace {

// An activated connection: what its activation, its loop and its teardown share.
struct LiveConnection {
  const PipeClientContext& c;
  runtime::Receiver<ipc::ClientMessage>& queue;
  const PipeHandlerObjects& objects;
  std::shared_ptr<platform::PipeClient> pipe;
  std::uint64_t generation;
  std::shared_ptr<optimizer::ActionRunTable> action_runs;
  DispatchState dispatch;
  std::vector<ipc::ClientMessage> activation;  // what the full outgoing queue could not take

  // The end of every activated connection: its runs fail, the windows learn of the loss, the pipe
  // closes.
  ConnectionOutcome teardown_tail(ConnectionOutcome outcome) {
    action_runs->fail_action_run_on_disconnect(generation);
    withdraw_service_connection_state(objects, generation);
    pipe->cancel();
    pipe->close();
    return outcome;
  }
};

// Publishes the connection to the windows; the connection's generation, or the outcome of a
// connection that could not be published (its pipe is then closed).
std::expected<std::uint64_t, ConnectionOutcome> publish_connection(const PipeHandlerObjects& o,
                                                                   platform::PipeClient& pipe) {
  auto published = publish_service_connection_state(o);
  if (!published) {
    pipe.close();
    return std::unexpected(ConnectionOutcome::failed(published.error()));
  }
  clear_watchdog_service_stop();
  return *published;
}

// Activation's messages for the service, in step order; false when the outgoing queue is closed.
bool queue_activation_messages(LiveConnection& live) {
  const auto outgoing = live.objects.service_requests->sender;
  if (!queue_at_activation(outgoing, live.queue, live.activation, ipc::client::Vpn{ipc::VpnRequest(ipc::vpn::Hello{})}))
    return false;
  resync_vpn_state_on_connect(live.objects);
  if (!queue_at_activation(outgoing, live.queue, live.activation, ipc::client::Pid{live.c.own_pid})) return false;
  const LiveBoostSettings settings = build_live_boost_settings(live.objects.stores.get());
  if (!queue_at_activation(outgoing, live.queue, live.activation, settings.service_control))
    log::warn(kPipeTarget, "failed to push initial ServiceControl({}) to service: channel closed",
              service_control_debug_text(settings.service_control));
  if (!queue_at_activation(outgoing, live.queue, live.activation, settings.background_isolation))
    log::warn(kPipeTarget, "failed to push initial BackgroundIsolation({}) to service: channel closed",
              background_isolation_debug_text(settings.background_isolation));
  if (!queue_at_activation(outgoing, live.queue, live.activation, settings.tracked_process_keys))
    log::warn(kPipeTarget, "failed to push initial SetTrackedProcessKeys to service: channel closed");
  return true;
}

// One turn after another of an activated connection's loop, until an outcome ends it.
struct MessageLoop {
  LiveConnection& live;
  // The loop's end of the sender queue; dropping it closes the queue.
  std::optional<runtime::Sender<ipc::ClientMessage>>& sender_tx;
  runtime::Receiver<FrameItem>& frames_rx;
  const runtime::TaskHandle<std::optional<std::string>>& sender;
  runtime::Interval& ticker;
  std::optional<frame_monitor::ForegroundConnectionHandle>& foreground;
  bool foreground_open = true;
  bool queue_open = true;
  std::size_t activation_next = 0;
  std::optional<ConnectionOutcome> orderly;
  std::optional<ConnectionOutcome> immediate;

  // A forward or a delivery that failed ends the loop: in order when it stopped, at once otherwise.
  void end_with(ConnectionOutcome failed) {
    (failed.kind == ConnectionOutcome::Kind::Stopped ? orderly : immediate) = std::move(failed);
  }

  // Forwards one ordinary message, waiting for room against the token.
  asio::awaitable<std::optional<ConnectionOutcome>> forward(ipc::ClientMessage message) {
    auto sent = co_await runtime::select(live.c.token.on_cancelled(), sender_tx->on_send(std::move(message)));
    if (sent.index() == 0) co_return ConnectionOutcome::stopped(true);
    // A closed sender queue means the sender task has ended; the loop's next turn takes its end
    // (branch 2), which tells a failed write from a service that announced its shutdown.
    co_return std::nullopt;
  }

  // Hands one message to the core director, waiting for room in its inbox. Meanwhile outgoing
  // messages are still forwarded: the director may itself be waiting for room in the outgoing
  // queue, and neither could move on otherwise.
  asio::awaitable<std::optional<ConnectionOutcome>> deliver(core_director::CoreDirectorMessage message) {
    const auto inbox = live.objects.core_director->sender;
    for (;;) {
      auto got = co_await runtime::select(live.c.token.on_cancelled(), inbox.on_send(message),
                                          runtime::when(queue_open, live.queue.on_recv()));
      if (got.index() == 1 && std::get<1>(got)) co_return std::nullopt;
      if (got.index() != 2) {
        log_lost_core_director_delivery(message);
        if (got.index() == 0) co_return ConnectionOutcome::stopped(true);
        co_return std::nullopt;
      }
      auto& outgoing = std::get<2>(got);
      if (!outgoing) {
        queue_open = false;
        continue;
      }
      if (auto failed = co_await forward(std::move(*outgoing))) co_return failed;
    }
  }

  asio::awaitable<void> forward_or_end(ipc::ClientMessage message) {
    if (auto failed = co_await forward(std::move(message))) end_with(std::move(*failed));
  }

  // The sender task ended by itself.
  asio::awaitable<void> on_sender_ended(runtime::TaskResult<std::optional<std::string>>& ended) {
    if (!ended) {
      log::error(kPipeTarget, "pipe handler sender task join error: {}", ended.error().text);
      orderly = ConnectionOutcome::stopped(false);
    } else if (*ended) {
      // A failed write is a broken connection, not the service going away: reconnect. A
      // service that announced its shutdown before closing did go away, though, and its
      // notice may still wait behind the reader: look at what is left on the pipe.
      orderly = ConnectionOutcome::failed(**ended);
      for (;;) {
        auto left =
            co_await runtime::select(frames_rx.on_recv(), live.c.clock->after(live.c.timings.sender_join_limit));
        if (left.index() == 1) break;
        auto& item = std::get<0>(left);
        if (!item || !*item || !**item) break;
        auto decoded = ipc::decode_server_message(***item);
        if (decoded && std::holds_alternative<ipc::server::ConnectionClosing>(*decoded)) {
          orderly = ConnectionOutcome::stopped(false);
          break;
        }
      }
    } else if (live.c.token.is_cancelled()) {
      // The sender ends on the program's token too, and may be seen ending before the token is.
      log::info(kPipeTarget, "pipe handler shutting down");
      orderly = ConnectionOutcome::stopped(true);
    } else {
      log::warn(kPipeTarget, "pipe handler sender task exited unexpectedly");
      orderly = ConnectionOutcome::stopped(false);
    }
  }

  // One frame from the service, or the reader's end.
  asio::awaitable<void> on_frame(std::optional<FrameItem>& item) {
    std::string error;
    if (!item)
      error = "service closed the pipe";
    else if (!*item)
      error = item->error();
    else if (!**item)
      error = "service closed the pipe";
    if (!error.empty()) {
      log::error(kPipeTarget, "pipe handler lost the service connection: {}", error);
      orderly = ConnectionOutcome::failed(error);
      co_return;
    }
    auto decoded = ipc::decode_server_message(***item);
    if (!decoded) {
      immediate = ConnectionOutcome::failed(decoded.error().text());
      co_return;
    }
    if (auto for_director = core_director::core_director_message_of(*decoded)) {
      if (auto failed = co_await deliver(std::move(*for_director))) end_with(std::move(*failed));
      co_return;
    }
    if (const auto* restart = std::get_if<ipc::server::RestartExplorer>(&*decoded)) {
      // The next message waits for the restart, as the service expects.
      co_await personalize::restart_explorer_for_service(*live.objects.personalize, restart->session_id);
      co_return;
    }
    auto flow = dispatch_server_message(live.objects, live.dispatch, std::move(*decoded));
    if (auto ended = outcome_of_dispatch(flow)) orderly = std::move(*ended);
  }

  // One message of the program for the service, or the outgoing queue's end.
  asio::awaitable<void> on_outgoing(std::optional<ipc::ClientMessage>& message) {
    if (!message) {
      queue_open = false;
      co_return;
    }
    // A run request goes out only for a run accepted on this connection: one queued on a
    // connection that has since ended belongs to a run that has already failed.
    if (const auto* optimizer = std::get_if<ipc::client::Optimizer>(&*message))
      if (auto run = optimizer::run_request_identity(optimizer->request);
          run && !live.action_runs->peek_accepted_run(live.generation, run->lifecycle_id)) {
        log::warn(kPipeTarget, "pipe handler dropped the {} request of a run not accepted on this connection",
                  run->operation);
        co_return;
      }
    co_await forward_or_end(std::move(*message));
  }

  // The optimizer client registration, when it is due.
  asio::awaitable<void> on_client_id_tick() {
    auto& dispatch = live.dispatch;
    if (dispatch.optimizer_client_id && dispatch.client_id_due && *dispatch.client_id_due <= live.c.clock->now()) {
      dispatch.client_id_due.reset();
      ipc::ClientMessage registration =
          ipc::client::Optimizer{ipc::OptimizerRequest(ipc::optimizer::OptimizerPing{*dispatch.optimizer_client_id})};
      co_await forward_or_end(std::move(registration));
    }
  }

  // One item of the frame monitor's road, or its end.
  asio::awaitable<void> on_foreground(std::optional<frame_monitor::ForegroundOutbound>& item) {
    if (!item) {
      foreground_open = false;
      co_return;
    }
    auto message = foreground->take(std::move(*item));
    if (!message) co_return;  // a change of a connection that is no longer current
    co_await forward_or_end(std::move(*message));
  }

  asio::awaitable<void> run() {
    const PipeClientContext& c = live.c;
    while (!orderly && !immediate) {
      if (activation_next < live.activation.size()) {
        co_await forward_or_end(std::move(live.activation[activation_next++]));
        continue;
      }
      auto got = co_await runtime::select(c.token.on_cancelled(), sender.on_done(), frames_rx.on_recv(),
                                          runtime::when(queue_open, live.queue.on_recv()),
                                          runtime::when(live.dispatch.client_id_due.has_value(), ticker.on_tick()),
                                          runtime::when(foreground_open, foreground->receiver().on_recv()));
      switch (got.index()) {
        case 0:
          log::info(kPipeTarget, "pipe handler shutting down");
          orderly = ConnectionOutcome::stopped(true);
          break;
        case 1: co_await on_sender_ended(std::get<1>(got)); break;
        case 2: co_await on_frame(std::get<2>(got)); break;
        case 3: co_await on_outgoing(std::get<3>(got)); break;
        case 4: co_await on_client_id_tick(); break;
        case 5: co_await on_foreground(std::get<5>(got)); break;
      }
    }
  }
};

// Stops the loop's tasks: after an orderly end the sender may write what it holds, within its
// join limit.
asio::awaitable<void> stop_loop_tasks(const PipeClientContext& c, MessageLoop& loop,
                                      runtime::TaskHandle<void>& reader) {
  loop.sender_tx.reset();
  if (loop.orderly && !loop.sender.is_finished()) {
    auto joined = co_await runtime::select(loop.sender.on_done(), c.clock->after(c.timings.sender_join_limit));
    if (joined.index() == 1) {
      log::warn(kPipeTarget, "pipe handler sender task shutdown timed out");
    } else if (auto& ended = std::get<0>(joined); !ended) {
      log::warn(kPipeTarget, "pipe handler sender task join error during shutdown: {}", ended.error().text);
    }
  }
  loop.frames_rx.close();
  reader.abort();
  loop.foreground.reset();
}

// The activated connection's message loop with its sender and reader tasks, until it ends.
asio::awaitable<ConnectionOutcome> run_message_loop(LiveConnection& live, crypto::SessionCipher& session) {
  const PipeClientContext& c = live.c;
  const auto executor = co_await asio::this_coro::executor;
  // The frame monitor's road to this connection: replays of the tracked recordings, requests of
  // the recording commands and foreground changes. Released (detached) when the connection ends,
  // before the windows are told: a recording command sent after they learn of the loss is refused
  // or kept for the next connection, never handed to this one.
  if (auto folder = frame_monitor::local_app_data_dir(live.objects.shell))
    live.dispatch.recordings_folder = std::move(*folder);
  std::optional<frame_monitor::ForegroundConnectionHandle> foreground(
      live.objects.foreground->attach_foreground_connection());

  auto [sender_end, sender_rx] = runtime::make_channel<ipc::ClientMessage>(kSenderQueueCapacity);
  std::optional<runtime::Sender<ipc::ClientMessage>> sender_tx(std::move(sender_end));
  auto [frames_tx, frames_rx] = runtime::make_channel<FrameItem>(1);
  // The sender's keep-alives and this loop's ticks share their period and their first instant.
  // The loop's ticks only pace the optimizer client registration: it waits on them only while a
  // registration is due, so an idle connection wakes for the keep-alives alone; a tick missed
  // meanwhile is one late tick, not a burst.
  const auto first_tick = c.clock->now();
  auto sender = runtime::spawn(executor, client_sender_task(live.pipe, std::move(session.send), std::move(sender_rx),
                                                            c.token, c.clock, c.timings.client_tick, first_tick));
  auto reader = runtime::spawn(executor, frame_reader(live.pipe, std::move(session.receive), std::move(frames_tx)));
  runtime::Interval ticker(*c.clock, c.timings.client_tick, first_tick, runtime::MissedTicks::Skip);

  MessageLoop loop{.live = live,
                   .sender_tx = sender_tx,
                   .frames_rx = frames_rx,
                   .sender = sender,
                   .ticker = ticker,
                   .foreground = foreground};
  co_await loop.run();
  co_await stop_loop_tasks(c, loop, reader);
  co_return live.teardown_tail(std::move(loop.orderly ? *loop.orderly : *loop.immediate));
}

asio::awaitable<ConnectionOutcome> run_connection_phases(const PipeClientContext& c,
                                                         runtime::Receiver<ipc::ClientMessage>& queue) {
  if (c.token.is_cancelled()) co_return ConnectionOutcome::stopped(true);
  std::shared_ptr<platform::PipeClient> pipe = co_await connect(c);
  if (!pipe) co_return ConnectionOutcome::stopped(true);

  auto session = co_await set_up_session(c, *pipe);
  if (!session) {
    pipe->close();
    co_return std::move(session.error());
  }
  log::info(kPipeTarget, "pipe handler: handshake matched, activating connection");

  const PipeHandlerObjects& objects = *c.objects;
  auto generation = publish_connection(objects, *pipe);
  if (!generation) co_return std::move(generation.error());
  const auto& action_runs = objects.action_runs;
  LiveConnection live{.c = c,
                      .queue = queue,
                      .objects = objects,
                      .pipe = pipe,
                      .generation = *generation,
                      .action_runs = action_runs,
                      .dispatch = DispatchState{.service_generation = *generation,
                                                .optimizer_client_id = action_runs->start_readiness_probe(*generation),
                                                .client_id_due = c.clock->now(),
                                                .client_id_retry = c.timings.client_id_retry,
                                                .clock = c.clock.get(),
                                                .requests = c.requests.get()},
                      .activation = {}};
  if (!queue_activation_messages(live))
    co_return live.teardown_tail(ConnectionOutcome::failed("outgoing queue closed"));
  co_return co_await run_message_loop(live, *session);
}

}  // namespace

}  // namespace vexa::app::pipe_handler
