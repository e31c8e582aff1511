#include "service/vexa-service/src/system_monitor/windows/worker_manager.h"

#include <utility>

#include <asio/this_coro.hpp>

#include "libs/codec/handshake.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"

namespace vexa::service::system_monitor {
namespace {

namespace link = ipc::worker_link;
using diagnostics::IoError;
using diagnostics::IoErrorKind;
using runtime::Clock;

constexpr auto kTarget = kWorkerManagerTarget;

std::int64_t whole_ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

std::string os_error_text(const std::optional<std::uint32_t>& code) { return debug::debug_string(code); }

IoError io_error_of(const PipeIoError& e) {
  switch (e.kind) {
    case PipeIoError::Kind::Os: return IoError::from_os(e.os);
    case PipeIoError::Kind::TooLarge: return IoError::custom(IoErrorKind::InvalidData, e.text());
    case PipeIoError::Kind::EarlyEof:
    case PipeIoError::Kind::Truncated: return IoError::custom(IoErrorKind::UnexpectedEof, e.text());
  }
  return IoError::custom(IoErrorKind::Other, e.text());
}

WorkerError pipe_error(IoError io) {
  WorkerError e;
  e.kind = WorkerError::Kind::PipeError;
  e.io = std::move(io);
  return e;
}

WorkerError simple_error(WorkerError::Kind kind) {
  WorkerError e;
  e.kind = kind;
  return e;
}

std::optional<std::uint32_t> live_pid(const WorkerManager& m) {
  if (!m.child || m.exit_code) return std::nullopt;
  return m.child->pid();
}

// A pipe operation under a deadline that also ends when the link's stop token is cancelled. The
// operation runs as its own task holding the pipe; when the deadline or the token comes first, the
// pipe's pending operations are cancelled through the pipe itself and the task is awaited, so no
// operation is ever abandoned while it is still registered with the pipe.
// Sends to a running worker are bounded by their deadline only (`stoppable` false): the Shutdown
// message itself goes out after the token was cancelled.
template <typename T>
asio::awaitable<std::expected<T, runtime::Elapsed>> bounded(WorkerManager& m,
                                                            std::shared_ptr<platform::PipeServer> pipe,
                                                            asio::awaitable<T> operation, Clock::duration limit,
                                                            bool stoppable = true) {
  auto task = runtime::spawn(m.executor, std::move(operation));
  runtime::CancellationToken never;
  const auto& stop = stoppable ? m.stop : never;
  auto raced = co_await runtime::select(task.on_done(), m.clock->after(limit), stop.on_cancelled());
  if (raced.index() == 0) {
    auto& done = std::get<0>(raced);
    if (!done) co_return std::unexpected(runtime::Elapsed{});
    co_return std::move(*done);
  }
  pipe->cancel();
  auto joined = co_await task.join();
  (void)joined;
  co_return std::unexpected(runtime::Elapsed{});
}

asio::awaitable<WorkerFrameRead> read_frame(std::shared_ptr<platform::PipeServer> pipe) {
  auto read = co_await read_pipe_frame(*pipe, codec::kWorkerFrames, nullptr);
  co_return read;
}

asio::awaitable<std::expected<void, PipeIoError>> write_frame(std::shared_ptr<platform::PipeServer> pipe,
                                                              std::vector<std::uint8_t> payload) {
  auto written = co_await write_pipe_frame(*pipe, codec::kWorkerFrames, payload, nullptr);
  co_return written;
}

asio::awaitable<platform::WinResult<void>> accept_client(std::shared_ptr<platform::PipeServer> pipe) {
  auto connected = co_await pipe->wait_for_client();
  co_return connected;
}

// One frame of the worker pipe during the start, with a deadline.
asio::awaitable<std::expected<WorkerFrameRead, runtime::Elapsed>> read_with_deadline(WorkerManager& m,
                                                                                     Clock::duration limit) {
  auto pipe = m.pipe;
  auto operation = read_frame(m.pipe);
  auto outcome = co_await bounded(m, std::move(pipe), std::move(operation), limit);
  co_return outcome;
}

// Reads frames until the stream ends or fails; each outcome waits for room in the one-slot queue.
asio::awaitable<void> read_frames(std::shared_ptr<platform::PipeServer> pipe, runtime::Sender<WorkerFrameRead> out) {
  for (;;) {
    auto read = co_await read_pipe_frame(*pipe, codec::kWorkerFrames, nullptr);
    const bool last = !read || !read->has_value();
    auto sent = co_await out.send(std::move(read));
    if (!sent || last) co_return;
  }
}

void start_reader(WorkerManager& m) {
  auto [tx, rx] = runtime::make_channel<WorkerFrameRead>(1);
  m.read_codec.emplace(std::move(rx));
  m.reader.emplace(runtime::spawn(m.executor, read_frames(m.pipe, std::move(tx))));
}

// Waits without blocking until the child has ended or `limit` passed; true when it ended.
asio::awaitable<std::expected<bool, platform::WinError>> wait_for_exit(WorkerManager& m, Clock::duration limit) {
  const auto until = m.clock->now() + limit;
  for (;;) {
    auto ended = m.child->wait(std::chrono::milliseconds(0));
    if (!ended) co_return std::unexpected(ended.error());
    if (*ended) {
      auto code = m.child->exit_code();
      m.exit_code = code ? *code : 0;
      co_return true;
    }
    if (m.clock->now() >= until) co_return false;
    co_await runtime::sleep(m.durations.exit_poll);
  }
}

// The first instance of the worker pipe, no descriptor of its own, into `pipe_server`.
std::expected<void, WorkerError> create_worker_pipe(WorkerManager& m) {
  if (m.pipe_server) {  // a refused client's instance: it must be gone before the first instance is made
    m.pipe_server->close();
    m.pipe_server.reset();
  }
  platform::PipeCreateOptions options;
  options.first_instance = true;
  auto created = m.platform.pipes->create(m.executor, m.pipe_name, options);
  if (!created) {
    const auto io = IoError::from_os(created.error());
    log::error(kTarget, "pipe server creation failed [pipe_name={}, err_kind={}, os_error={}]", m.pipe_name,
               diagnostics::io_error_kind_name(io.kind), os_error_text(io.os_code));
    WorkerError e;
    e.kind = WorkerError::Kind::PipeCreationFailed;
    e.name = m.pipe_name;
    e.io = io;
    return std::unexpected(std::move(e));
  }
  m.pipe_server = std::shared_ptr<platform::PipeServer>(std::move(*created));
  log::debug(kTarget, "pipe server created [pipe_name={}]", m.pipe_name);
  return {};
}

// Waits for the spawned child to connect, at most `connect_timeout` in all. Any other process
// that connects first is refused: its connection is closed with the instance, one WARN line
// names it, and a fresh instance waits for the child in the time that is left.
asio::awaitable<std::expected<void, WorkerError>> accept_worker(WorkerManager& m) {
  const auto deadline = m.clock->now() + m.durations.connect_timeout;
  for (;;) {
    const auto now = m.clock->now();
    if (now >= deadline) co_return std::unexpected(simple_error(WorkerError::Kind::ConnectionTimeout));
    auto accepting = m.pipe_server;
    auto accept = accept_client(m.pipe_server);
    auto connected = co_await bounded(m, std::move(accepting), std::move(accept), deadline - now);
    if (!connected) co_return std::unexpected(simple_error(WorkerError::Kind::ConnectionTimeout));
    if (!*connected) {
      const auto io = IoError::from_os(connected->error());
      log::error(kTarget, "pipe connect failed [err_kind={}, os_error={}]", diagnostics::io_error_kind_name(io.kind),
                 os_error_text(io.os_code));
      co_return std::unexpected(pipe_error(io));
    }
    const auto client = m.pipe_server->client_process_id();
    const std::uint32_t child = m.child->pid();
    if (client && *client == child) co_return std::expected<void, WorkerError>{};
    log::warn(kTarget, "refused worker pipe client: not the spawned worker [client_pid={}, worker_pid={}]",
              client ? std::to_string(*client) : std::string("unknown"), child);
    auto fresh = create_worker_pipe(m);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  }
}

}  // namespace

WorkerManager::~WorkerManager() { release_worker_pipe(*this); }

std::string worker_pipe_name(std::uint32_t pid) { return std::string(kWorkerPipePrefix) + std::to_string(pid); }

std::optional<platform::WinPath> worker_path_beside(const std::optional<platform::WinPath>& service_exe) {
  if (service_exe) {
    if (auto folder = service_exe->parent()) return folder->join(kWorkerFileName);
  }
  return std::nullopt;
}

WorkerManager make_worker_manager(WorkerLinkPlatform platform, WorkerLinkDurations durations,
                                  asio::any_io_executor executor, std::shared_ptr<runtime::TimeSource> clock) {
  WorkerManager m;
  m.pipe_name = worker_pipe_name(platform.processes->current_process_id());
  auto exe = platform.processes->current_executable();
  m.worker_path = worker_path_beside(exe ? std::optional<platform::WinPath>(*exe) : std::nullopt);
  if (!m.worker_path) {
    log::error(kTarget, "sensor worker not found at {}: the service's own folder is unknown", kWorkerFileName);
  } else if (!platform.files->metadata(*m.worker_path)) {
    log::error(kTarget, "sensor worker not found at {}", m.worker_path->text());
  }
  m.platform = std::move(platform);
  m.durations = durations;
  m.executor = std::move(executor);
  m.clock = std::move(clock);
  return m;
}

asio::awaitable<std::expected<std::int32_t, WorkerError>> start_sensor_worker(WorkerManager& m,
                                                                              Clock::time_point attempt_started) {
  // Program check.
  if (!m.worker_path || !m.platform.files->metadata(*m.worker_path))
    co_return std::unexpected(simple_error(WorkerError::Kind::WorkerNotFound));
  const platform::WinPath& worker_path = *m.worker_path;
  // Reset.
  m.last_heartbeat_at.reset();
  m.last_report_at.reset();
  m.ping_sent_at.reset();
  m.started_at.reset();
  m.last_health_check_at.reset();
  m.total_reports_received = 0;
  log::debug(kTarget, "resolving sensor worker path [worker_path={}]", worker_path.text());
  log::info(kTarget, "starting sensor worker [pipe_name={}, worker_path={}]", m.pipe_name, worker_path.text());
  log::debug(kTarget, "creating pipe server [pipe_name={}]", m.pipe_name);

  auto created = create_worker_pipe(m);
  if (!created) co_return std::unexpected(std::move(created.error()));

  // Process.
  log::debug(kTarget, "spawning sensor worker process [cmd={}, args=[--pipe, {}]]", worker_path.text(), m.pipe_name);
  platform::SpawnOptions spawn;
  spawn.image = worker_path;
  spawn.arguments = {"--pipe", m.pipe_name};
  if (m.disable_nvml) spawn.arguments.emplace_back("--disable-nvml");
  auto child = m.platform.processes->spawn(m.executor, spawn);
  if (!child) {
    const auto io = IoError::from_os(child.error());
    log::error(kTarget, "worker process spawn failed [worker_path={}, err_kind={}, os_error={}]", worker_path.text(),
               diagnostics::io_error_kind_name(io.kind), os_error_text(io.os_code));
    WorkerError e;
    e.kind = WorkerError::Kind::ProcessSpawnFailed;
    e.name = worker_path.text();
    e.io = io;
    co_return std::unexpected(std::move(e));
  }
  m.child = std::move(*child);
  m.exit_code.reset();
  log::debug(kTarget, "sensor worker spawned [pid={}]", m.child->pid());

  // Connection.
  const auto connect_started = m.clock->now();
  auto accepted = co_await accept_worker(m);
  if (!accepted) {
    log::error(kTarget, "worker connection failed: {}", debug::debug_string(accepted.error()));
    co_return std::unexpected(std::move(accepted.error()));
  }
  log::debug(kTarget, "worker connected [connect_ms={}]", whole_ms(m.clock->now() - connect_started));

  // Frame halves over the connected end.
  m.pipe = std::move(m.pipe_server);
  m.pipe_server.reset();
  m.write_codec = true;

  // Service envelope first.
  const auto local = link::worker_link_handshake_envelope();
  auto envelope = codec::encode_handshake_envelope(local);
  auto writing = m.pipe;
  auto write = write_frame(m.pipe, std::move(envelope));
  auto sent = co_await bounded(m, std::move(writing), std::move(write), m.durations.handshake_send_timeout);
  if (!sent) {
    co_return std::unexpected(
        pipe_error(IoError::custom(IoErrorKind::TimedOut, "timeout while sending worker handshake")));
  }
  if (!*sent) co_return std::unexpected(pipe_error(io_error_of(sent->error())));

  // Worker envelope.
  auto reply = co_await read_with_deadline(m, m.durations.handshake_reply_timeout);
  if (!reply) co_return std::unexpected(simple_error(WorkerError::Kind::ConnectionTimeout));
  if ((*reply && !reply->value()) || (!*reply && reply->error().peer_closed())) {
    co_return std::unexpected(
        pipe_error(IoError::custom(IoErrorKind::UnexpectedEof, "worker closed before handshake reply")));
  }
  if (!*reply) co_return std::unexpected(pipe_error(io_error_of(reply->error())));
  auto remote = codec::decode_handshake_envelope(*reply->value());
  if (!remote) {
    WorkerError e;
    e.kind = WorkerError::Kind::HandshakeMalformed;
    e.decode = remote.error().kind == codec::HandshakeDecodeError::Kind::TrailingBytes
                   ? codec::DecodeError::other("handshake frame contains trailing bytes")
                   : remote.error().decode;
    co_return std::unexpected(std::move(e));
  }
  const auto comparison = codec::compare_handshake(local, *remote);
  if (!comparison.matched()) {
    log::error(kTarget, "sensor worker protocol mismatch: {} [local_pkg={}, remote_pkg={}]",
               debug::debug_string(comparison), local.package_version, remote->package_version);
    WorkerError e;
    e.kind = WorkerError::Kind::ProtocolMismatch;
    e.comparison = comparison;
    e.local_version = local.package_version;
    e.remote_version = remote->package_version;
    co_return std::unexpected(std::move(e));
  }
  log::info(kTarget, "sensor worker handshake matched");

  // First message.
  const auto init_started = m.clock->now();
  auto first = co_await read_with_deadline(m, m.durations.init_timeout);
  const auto elapsed = whole_ms(m.clock->now() - init_started);
  if (!first) {
    log::warn(kTarget,
              "worker init timed out waiting for first frame [stage=wait_for_init_frame, timeout_secs={}, "
              "elapsed_ms={}, pid={}, pipe_connected={}]",
              std::chrono::duration_cast<std::chrono::seconds>(m.durations.init_timeout).count(), elapsed,
              debug::debug_string(live_pid(m)), m.write_codec);
    co_return std::unexpected(simple_error(WorkerError::Kind::InitTimeout));
  }
  if ((*first && !first->value()) || (!*first && first->error().peer_closed())) {
    log::warn(kTarget,
              "worker pipe closed before init frame [stage=wait_for_init_frame, elapsed_ms={}, pid={}, "
              "pipe_connected={}]",
              elapsed, debug::debug_string(live_pid(m)), m.write_codec);
    co_return std::unexpected(pipe_error(IoError::custom(IoErrorKind::UnexpectedEof, "pipe closed")));
  }
  if (!*first) {
    const auto io = io_error_of(first->error());
    log::error(kTarget, "pipe read failed during init [err_kind={}, os_error={}]",
               diagnostics::io_error_kind_name(io.kind), os_error_text(io.os_code));
    co_return std::unexpected(pipe_error(io));
  }
  const auto& frame = *first->value();
  auto message = link::decode_worker_message(frame);
  if (!message) {
    log::error(kTarget, "decode error during init [frame_len={}, first_64_hex={}]", frame.size(), first_64_hex(frame));
    WorkerError e;
    e.kind = WorkerError::Kind::DecodeError;
    e.decode = message.error();
    co_return std::unexpected(std::move(e));
  }
  if (const auto* ok = std::get_if<link::InitSuccess>(&*message)) {
    const auto now = m.clock->now();
    m.started_at = now;
    log::info(kTarget, "sensor worker initialized successfully [num_sensors={}, init_ms={}, total_start_ms={}]",
              ok->num_sensors, whole_ms(now - init_started), whole_ms(now - attempt_started));
    start_reader(m);
    co_return ok->num_sensors;
  }
  WorkerError e;
  e.kind = WorkerError::Kind::InitFailed;
  if (const auto* failure = std::get_if<link::InitFailure>(&*message)) {
    e.name = failure->error;
  } else {
    e.name = "unexpected first message: " + link::debug_text(*message);
  }
  co_await kill_sensor_worker(m);
  co_return std::unexpected(std::move(e));
}

asio::awaitable<std::expected<std::int32_t, WorkerError>> start_sensor_worker_with_cleanup(WorkerManager& m) {
  const auto started = m.clock->now();
  auto result = co_await start_sensor_worker(m, started);
  if (result) co_return result;
  log::warn(kTarget,
            "worker start failed; cleaning up resources [error_class={}, pid={}, pipe_connected={}, elapsed_ms={}]",
            result.error().error_class(), debug::debug_string(live_pid(m)), m.write_codec,
            whole_ms(m.clock->now() - started));
  co_await close_worker_link(m);
  co_return result;
}

asio::awaitable<std::expected<void, WorkerError>> send_to_worker(WorkerManager& m,
                                                                 const link::ServiceMessage& message) {
  if (!m.write_codec || !m.pipe) {
    co_return std::unexpected(pipe_error(IoError::custom(IoErrorKind::Other, "worker pipe not connected")));
  }
  auto payload = link::encode_service_message(message);
  log::trace(kTarget, "sending worker message [ty={}, frame_len={}]", link::debug_text(message), payload.size());
  auto writing = m.pipe;
  auto write = write_frame(m.pipe, std::move(payload));
  auto written = co_await bounded(m, std::move(writing), std::move(write), m.durations.send_timeout, false);
  if (!written) {
    co_return std::unexpected(
        pipe_error(IoError::custom(IoErrorKind::TimedOut, "timeout while sending message to worker")));
  }
  if (!*written) {
    const auto io = io_error_of(written->error());
    log::error(kTarget, "pipe write error [err_kind={}, os_error={}]", diagnostics::io_error_kind_name(io.kind),
               os_error_text(io.os_code));
    co_return std::unexpected(pipe_error(io));
  }
  co_return std::expected<void, WorkerError>{};
}

asio::awaitable<std::expected<void, WorkerError>> send_connection_state(WorkerManager& m, bool connected) {
  const link::ServiceMessage message{link::SetConnectionState{connected}};
  auto result = co_await send_to_worker(m, message);
  co_return result;
}

asio::awaitable<std::expected<void, WorkerError>> send_sleep_state(WorkerManager& m, bool sleeping) {
  const link::ServiceMessage message{link::SetSleepState{sleeping}};
  auto result = co_await send_to_worker(m, message);
  co_return result;
}

asio::awaitable<void> kill_sensor_worker(WorkerManager& m) {
  if (!m.child) co_return;
  const auto started = m.clock->now();
  const auto pid = live_pid(m);
  log::warn(kTarget, "force-killing sensor worker [pid={}]", debug::debug_string(pid));
  std::optional<platform::WinError> failure;
  if (!m.exit_code) {
    if (auto t = m.child->terminate(1); !t) {
      const bool denied = t.error().code == 5;
      if (!denied || !m.child->exit_code()) failure = t.error();
    }
    if (!failure) {
      // Wait until the process has ended; a terminated process ends promptly.
      for (;;) {
        auto ended = co_await wait_for_exit(m, m.durations.shutdown_wait);
        if (!ended) {
          failure = ended.error();
          break;
        }
        if (*ended) break;
      }
    }
  }
  const auto kill_ms = whole_ms(m.clock->now() - started);
  if (failure) {
    log::warn(kTarget, "failed to kill worker process [pid={}, err={}, kill_ms={}]", debug::debug_string(pid),
              IoError::from_os(*failure).text(), kill_ms);
  } else {
    log::debug(kTarget, "kill signal sent [pid={}, kill_ms={}]", debug::debug_string(pid), kill_ms);
  }
  m.child.reset();
}

void release_worker_pipe(WorkerManager& m) {
  // The reader holds the pipe until its pending read has ended with the close.
  m.reader.reset();
  m.read_codec.reset();
  m.write_codec = false;
  if (m.pipe) {
    m.pipe->close();
    m.pipe.reset();
  }
  if (m.pipe_server) {
    m.pipe_server->close();
    m.pipe_server.reset();
  }
}

asio::awaitable<void> close_worker_link(WorkerManager& m) {
  release_worker_pipe(m);
  co_await kill_sensor_worker(m);
  m.last_heartbeat_at.reset();
  m.last_report_at.reset();
  m.ping_sent_at.reset();
  m.started_at.reset();
  m.last_health_check_at.reset();
  m.total_reports_received = 0;
}

std::optional<std::uint32_t> query_worker_exit_status(WorkerManager& m) {
  if (!m.child) return std::nullopt;
  if (m.exit_code) return m.exit_code;
  auto ended = m.child->wait(std::chrono::milliseconds(0));
  if (!ended) {
    log::warn(kTarget, "failed to query sensor worker exit status: {}", IoError::from_os(ended.error()).text());
    return std::nullopt;
  }
  if (!*ended) return std::nullopt;
  auto code = m.child->exit_code();
  m.exit_code = code ? *code : 0;
  log::debug(kTarget, "sensor worker exited [status={}, code={}]", *m.exit_code, *m.exit_code);
  return m.exit_code;
}

void record_worker_heartbeat(WorkerManager& m) {
  m.last_heartbeat_at = m.clock->now();
  m.ping_sent_at.reset();
  log::trace(kTarget, "received sensor worker Heartbeat");
}

WorkerEvent worker_event_from(std::optional<WorkerFrameRead> read) {
  if (!read) return WorkerPipeClosed{};
  if (!*read) {
    if (read->error().peer_closed()) return WorkerPipeClosed{};
    const auto io = io_error_of(read->error());
    log::error(kTarget, "pipe read error [err_kind={}, os_error={}]", diagnostics::io_error_kind_name(io.kind),
               os_error_text(io.os_code));
    return pipe_error(io);
  }
  if (!read->value()) return WorkerPipeClosed{};
  const auto& frame = *read->value();
  const auto started = Clock::now();
  auto message = link::decode_worker_message(frame);
  if (!message) {
    log::error(kTarget, "worker message decode error [frame_len={}, first_64_hex={}]", frame.size(),
               first_64_hex(frame));
    WorkerError e;
    e.kind = WorkerError::Kind::DecodeError;
    e.decode = message.error();
    return e;
  }
  if (log::enabled(log::Level::Trace, kTarget)) {
    log::trace(kTarget, "received worker message [ty={}, frame_len={}, decode_us={}]", link::debug_text(*message),
               frame.size(), std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
  }
  return std::move(*message);
}

asio::awaitable<std::expected<void, WorkerError>> shutdown_sensor_worker(WorkerManager& m) {
  const auto t0 = m.clock->now();
  log::info(kTarget,
            "sending sensor worker shutdown [uptime={}, total_reports_received={}, total_restarts={}, "
            "consecutive_failures={}]",
            optional_age(m.started_at, t0), m.total_reports_received, m.total_restarts, m.consecutive_failures);
  const link::ServiceMessage shutdown{link::Shutdown{}};
  auto sent = co_await send_to_worker(m, shutdown);
  if (!sent) log::warn(kTarget, "failed to send Shutdown to worker: {}", debug::debug_string(sent.error()));
  if (m.child) {
    std::expected<bool, platform::WinError> ended = m.exit_code.has_value();
    if (!m.exit_code) ended = co_await wait_for_exit(m, m.durations.shutdown_wait);
    if (!ended) co_return std::unexpected(pipe_error(IoError::from_os(ended.error())));
    if (*ended) {
      log::info(kTarget, "sensor worker exited gracefully [status={}, shutdown_ms={}]",
                fmt::format("exit code: {}", m.exit_code.value_or(0)), whole_ms(m.clock->now() - t0));
    } else {
      log::warn(kTarget, "worker did not exit in time; killing");
      co_await kill_sensor_worker(m);
    }
  }
  release_worker_pipe(m);
  m.child.reset();
  co_return std::expected<void, WorkerError>{};
}

std::string optional_age(const std::optional<Clock::time_point>& since, Clock::time_point now) {
  if (!since) return "None";
  const auto age = now > *since ? now - *since : Clock::duration::zero();
  return "Some(" + debug::debug_string(std::chrono::duration_cast<std::chrono::nanoseconds>(age)) + ")";
}

std::string first_64_hex(const std::vector<std::uint8_t>& frame) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  const std::size_t n = std::min<std::size_t>(frame.size(), 64);
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[frame[i] >> 4]);
    out.push_back(kDigits[frame[i] & 0xf]);
  }
  return out;
}

}  // namespace vexa::service::system_monitor
