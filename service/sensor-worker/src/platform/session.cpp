/*
 * Runs one worker session as a single coroutine: start-up opens the pipe, checks the handshake and
 * loads the library, then a loop waits for whichever comes first of heartbeat, poll and incoming
 * frame. Each handler returns an empty optional to keep looping, or a result that ends the
 * session. The library binding is moved into blocking tasks and back, so an empty `hwinfo_` means
 * it is lent out. Handlers schedule work by changing `next_poll_` and `next_heartbeat_`, which the
 * loop reads again on every turn. The free functions above the class compute init flags and
 * history timestamps.
 */
#include "service/sensor-worker/src/platform/session.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "common/ipc/worker_link.h"
#include "libs/codec/handshake.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/log_rate_limit.h"
#include "libs/runtime/task.h"
#include "service/sensor-worker/src/platform/hwinfo.h"
#include "service/sensor-worker/src/platform/log_target.h"
#include "service/sensor-worker/src/platform/sensor_update_task.h"
#include "service/sensor-worker/src/platform/telemetry_tracker.h"
#include "service/sensor-worker/src/platform/worker_transport.h"

namespace vexa::sensor_worker {

namespace link = ipc::worker_link;

std::uint64_t extra_init_bits(const WorkerArgs& args) {
  std::uint64_t extra = args.flags.value_or(0);
  if (args.disable_nvml) extra |= kDisableNvmlFlag;
  return extra;
}

// Bits above the low 32 are dropped before the cast. With only `kDisableNvmlFlag` set the result
// is 0x184C0 | 0x400000 = 0x4184C0; an extra value of 0x100000001 adds just bit 0 and gives
// 0x184C1.
std::uint32_t vendor_init_flags(std::uint64_t extra_bits) {
  return kBaseInitFlags | static_cast<std::uint32_t>(extra_bits & 0xFFFF'FFFFu);
}

// Takes the larger of the wall clock and a floor built from the previous result. With a previous
// value of 10000 and 1000 ms elapsed, a wall clock set back to 7000 still yields 11000, while one
// showing 12500 yields 12500.
std::uint64_t UpdateTimestamps::next(SteadyTime now, WallTime wall) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  std::uint64_t timestamp = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  if (previous_instant) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *previous_instant).count();
    const auto elapsed_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
    // Compares by subtraction because the sum itself could wrap; near the top of the range the
    // floor stays at the maximum.
    const std::uint64_t floor = previous_ms > std::numeric_limits<std::uint64_t>::max() - elapsed_ms
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : previous_ms + elapsed_ms;
    timestamp = std::max(timestamp, floor);
  }
  // Both fields must be stored together: the next floor is this result plus the time since this
  // instant.
  previous_instant = now;
  previous_ms = timestamp;
  return timestamp;
}

// Trims before inserting, so a full history of 64 drops its oldest entry and ends at 64 again. A
// timestamp not above the newest entry is raised: with 500 in front, both 500 and 480 are stored
// as 501.
void push_history_timestamp(system::Deque<std::uint64_t>& history, std::uint64_t timestamp_ms) {
  while (history.size() >= kHistoryLength) history.pop_back();
  std::uint64_t entry = timestamp_ms;
  if (!history.empty()) {
    const std::uint64_t newest = history.front();
    // At the maximum value there is no room for one more, so the entry repeats it instead of
    // wrapping to 0.
    const std::uint64_t above = newest == std::numeric_limits<std::uint64_t>::max() ? newest : newest + 1;
    entry = std::max(timestamp_ms, above);
  }
  history.push_front(entry);
}

namespace {

constexpr auto kTarget = kSessionLogTarget;
constexpr std::uint32_t kStateLinesPerWindow = 10;

std::string duration_text(std::chrono::nanoseconds d) {
  std::string out;
  debug::append_duration(out, d);
  return out;
}

SessionResult fail(std::string message, int code = 1) {
  return std::unexpected(SessionFailure{code, std::move(message)});
}

// Takes the shared pointer by value so that the coroutine frame keeps the reader alive even after
// the session has let go of it.
asio::awaitable<FrameRead> read_one(std::shared_ptr<FrameReader> reader) { co_return co_await reader->next(); }

// Carries the lent binding and record back along with the outcome, so a failed report still
// returns both to the session.
struct ReportTaskResult {
  Hwinfo hwinfo;
  system::System system;
  std::expected<void, std::string> outcome;
};

// Moves one way only: NotStarted, Running, then Done or Failed. Since a report starts from
// NotStarted alone, it runs at most once per session.
enum class ReportState : std::uint8_t { NotStarted, Running, Done, Failed };

class Session {
 public:
  Session(WorkerArgs args, SessionDeps deps) : args_(std::move(args)), deps_(std::move(deps)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    // The pending read ends with the pipe; the reading task keeps its own references until then.
    if (read_task_.valid()) read_task_.abort();
    if (pipe_) pipe_->close();
  }

  asio::awaitable<SessionResult> run() {
    executor_ = co_await asio::this_coro::executor;
    session_start_ = deps_.clock.now();
    if (auto started = co_await start_up(); !started) co_return started;
    co_return co_await main_loop();
  }

 private:
  // Opening the pipe, the handshake, the library and `InitSuccess`.
  asio::awaitable<SessionResult> start_up() {
    auto opened = deps_.pipes.open(executor_, args_.pipe,
                                   platform::PipeOpenOptions{platform::ImpersonationLevel::Identification});
    if (!opened) co_return fail("failed to open pipe: " + platform::os_error_text(opened.error()));
    pipe_ = std::shared_ptr<platform::PipeStream>(std::move(*opened));
    log::info(kTarget, "connected to pipe");
    reader_ = std::make_shared<FrameReader>(pipe_);
    writer_.emplace(pipe_);

    // Fixed once, right after the connect, so the time spent getting the read going counts against
    // the wait.
    const SteadyTime handshake_deadline = deps_.clock.now() + deps_.durations.handshake_wait;
    ensure_reading();
    auto first = co_await runtime::select(read_task_.on_done(), deps_.clock.deadline(handshake_deadline));
    if (first.index() == 1) co_return fail("handshake timeout");
    // The finished handle is cleared so that `ensure_reading` starts a new read for the main loop.
    read_task_ = {};
    auto read = std::move(std::get<0>(first));
    // Three layers are unwrapped in order: the reading task itself may have failed, the read may
    // have returned an error, and a good read without a frame means the pipe ended.
    if (!read) co_return fail("failed to read handshake: " + read.error().text);
    if (!*read) co_return fail("failed to read handshake: " + read->error());
    if (!**read) co_return fail("pipe closed before handshake");

    auto remote = codec::decode_handshake_envelope(***read);
    if (!remote) co_return fail("malformed handshake: " + remote.error().debug_text());
    const auto local = link::worker_link_handshake_envelope();
    const auto comparison = codec::compare_handshake(local, *remote);
    // Compared before anything is written, so on a mismatch the service gets no reply and the
    // session ends with code 1.
    if (!comparison.matched())
      co_return fail(fmt::format("protocol mismatch: {} [local_pkg={}, remote_pkg={}]", comparison.debug_text(),
                                 local.package_version, remote->package_version));

    auto reply = codec::encode_handshake_envelope(local);
    auto sent = co_await runtime::select(runtime::on_complete(writer_->send(std::move(reply))),
                                         deps_.clock.deadline(deps_.clock.now() + deps_.durations.reply_wait));
    if (sent.index() == 1) co_return fail("handshake reply timeout");
    if (!std::get<0>(sent)) co_return fail("failed to send handshake reply: " + std::get<0>(sent).error());
    log::info(kTarget, "service handshake matched");

    auto loaded = Hwinfo::load(deps_.library_loader, kHwinfoOrdinals);
    if (!loaded) {
      // Sending the failure is best effort. Its result is ignored because the session ends with
      // code 2 either way.
      const link::WorkerMessage failure = link::InitFailure{"Hwinfo::load failed: " + loaded.error().text()};
      (void)co_await send_worker_message(*writer_, failure);
      co_return fail("failed to load HWiNFO", 2);
    }
    const std::uint64_t extra = extra_init_bits(args_);
    if (const std::int32_t status = loaded->init(vendor_init_flags(extra)); status != 0) {
      const HwinfoError error{HwinfoError::Kind::Status, {}, status};
      const link::WorkerMessage failure = link::InitFailure{"hardware.init failed: " + error.text()};
      (void)co_await send_worker_message(*writer_, failure);
      { Hwinfo released = std::move(*loaded); }
      co_return fail("failed to init HWiNFO", 2);
    }
    hwinfo_.emplace(std::move(*loaded));
    // Refreshes with an empty index list before the count is read, so the number sent in
    // `InitSuccess` reflects a refreshed library.
    refresh_sensors(*hwinfo_, {});
    const std::int32_t num_sensors = hwinfo_->sensor_count();
    log::info(kTarget, "hwinfo initialized (num_sensors={}, extra_bits=0x{:x}); init completed at {}", num_sensors,
              extra, since_start());
    const link::WorkerMessage init = link::InitSuccess{num_sensors};
    auto init_sent = co_await send_worker_message(*writer_, init);
    if (!init_sent) {
      // Releases the binding at once instead of leaving it to the session's destructor.
      hwinfo_.reset();
      co_return fail("failed to send init: " + init_sent.error().text());
    }
    co_return SessionResult{};
  }

  // The first poll is due immediately, the first heartbeat one period later. Each turn handles
  // exactly one event, and the deadlines are built anew because any handler may have moved them.
  asio::awaitable<SessionResult> main_loop() {
    system_.emplace(deps_.live->new_system());
    next_poll_ = deps_.clock.now();
    next_heartbeat_ = deps_.clock.now() + deps_.durations.heartbeat_period;
    for (;;) {
      // A read that loses to a timer is not dropped: its task stays in `read_task_` and the next
      // turn waits on the same one, so a partly received frame is kept.
      ensure_reading();
      std::optional<SessionResult> ended;
      // Asleep, the poll deadline is simply left out of the wait; heartbeats and messages go on,
      // which is how the wake-up message gets through.
      if (sleeping_) {
        auto event = co_await runtime::select(deps_.clock.deadline(next_heartbeat_), read_task_.on_done());
        if (event.index() == 0)
          ended = co_await heartbeat_tick();
        else
          ended = co_await message_step(std::move(std::get<1>(event)));
      } else {
        auto event = co_await runtime::select(deps_.clock.deadline(next_heartbeat_), deps_.clock.deadline(next_poll_),
                                              read_task_.on_done());
        if (event.index() == 0)
          ended = co_await heartbeat_tick();
        else if (event.index() == 1)
          ended = co_await poll_step();
        else
          ended = co_await message_step(std::move(std::get<2>(event)));
      }
      if (ended) co_return std::move(*ended);
    }
  }

  // Adds the period to the planned time, not to the current one, so delays do not accumulate. If
  // the tick planned for 10 s is handled at 21 s, those for 15 s and 20 s are already due and the
  // next wait is for 25 s.
  asio::awaitable<std::optional<SessionResult>> heartbeat_tick() {
    next_heartbeat_ += deps_.durations.heartbeat_period;  // ticks that fell due meanwhile follow at once
    co_return co_await send_heartbeat();
  }

  // Serves both the timer and `Ping`. An answer to `Ping` leaves `next_heartbeat_` as it was, so
  // the regular rhythm is not shifted.
  asio::awaitable<std::optional<SessionResult>> send_heartbeat() {
    const link::WorkerMessage heartbeat = link::Heartbeat{};
    auto sent = co_await send_worker_message(*writer_, heartbeat);
    if (!report_send_result("Heartbeat", sent)) co_return fail("pipe write failed");
    co_return std::nullopt;
  }

  // The only place that collects a finished XML report, so its result waits for the next poll.
  // Collecting comes before the `hwinfo_` check because that is what fills `hwinfo_` again; the
  // same poll then goes on to a sensor update.
  asio::awaitable<std::optional<SessionResult>> poll_step() {
    if (report_task_.valid() && report_task_.is_finished()) {
      auto joined = std::move(*report_task_.try_join());
      report_task_ = {};
      // The binding and the record travelled inside the task, so without its result there is
      // nothing left to poll with and the session has to end.
      if (!joined) {
        log::warn(kTarget, "XML initialization task join failed: {}", joined.error().text);
        co_return fail("failed to join XML initialization task");
      }
      hwinfo_ = std::move(joined->hwinfo);
      system_ = std::move(joined->system);
      if (joined->outcome) {
        log::info(kTarget, "XML hardware data initialized");
        report_state_ = ReportState::Done;
      } else {
        log::warn(kTarget, "failed to initialize XML hardware data; continuing with degraded snapshots: {}",
                  joined->outcome.error());
        report_state_ = ReportState::Failed;
      }
      co_return co_await sensor_update();
    }
    if (hwinfo_) co_return co_await sensor_update();
    next_poll_ = deps_.clock.now() + poll_interval_;  // the XML report holds the library
    co_return std::nullopt;
  }

  // One full update: lend the binding, wait for it, collect, send, plan the next poll. The caller
  // must have checked that `hwinfo_` is filled. No other event is handled while the blocking task
  // runs; timers that fall due meanwhile are served afterwards.
  asio::awaitable<std::optional<SessionResult>> sensor_update() {
    Hwinfo lent = std::move(*hwinfo_);
    // Moving out of an optional leaves it engaged, so the reset is what marks the binding as lent.
    hwinfo_.reset();
    const std::uint64_t timestamp = timestamps_.next(deps_.clock.now(), deps_.clock.wall_now());
    // Before the first update the sensor cache has not been set up, so an empty list is passed
    // instead of the tracked indices.
    std::vector<std::int32_t> indices =
        first_update_pending_ ? std::vector<std::int32_t>{} : deps_.live->tracked_sensor_indices();
    auto task =
        deps_.blocking.spawn([hwinfo = std::move(lent), indices = std::move(indices), dump = second_update_pending_,
                              &known_folders = deps_.known_folders, hooks = deps_.report]() mutable {
          return sensor_update_task(std::move(hwinfo), std::move(indices), dump, known_folders, hooks);
        });
    auto joined = co_await task.join();
    // The binding was lost with the task, hence a failure and not a skipped update.
    if (!joined) {
      log::warn(kTarget, "sensor update task join failed: {}", joined.error().text);
      co_return fail("failed to join sensor update task");
    }
    hwinfo_ = std::move(*joined);

    if (first_update_pending_) {
      // A negative count becomes 0; cast directly to `std::size_t`, -1 would ask for an enormous
      // cache.
      deps_.live->reset_sensor_cache(static_cast<std::size_t>(std::max(hwinfo_->sensor_count(), 0)));
      log::info(kTarget, "1st update completed at {}, sensor cache initialized", since_start());
      first_update_pending_ = false;
      second_update_pending_ = true;
      // The first update only prepares the cache and sends nothing, so the second follows without
      // waiting for the interval.
      next_poll_ = deps_.clock.now();
      co_return std::nullopt;
    }
    if (second_update_pending_) {
      log::info(kTarget, "2nd update completed at {}", since_start());
      second_update_pending_ = false;
    }
    if (!system_) co_return fail("system ownership was lost after sensor update");

    // Collecting and adding the timestamp come before the build, which encodes `*system_` as it
    // stands at that moment.
    deps_.live->collect_system_telemetry(*system_, *hwinfo_);
    push_history_timestamp(system_->history_timestamps_ms, timestamp);
    // A message that cannot be built is reported and skipped, and the session goes on; a write
    // error goes through `report_send_result`, whose false return ends it.
    auto built = build_telemetry_message(tracker_, *system_, encode_buffer_);
    if (!built) {
      (void)report_send_result("SystemSnapshot", std::unexpected(built.error()));
    } else {
      auto sent = co_await writer_->send(std::move(*built));
      std::expected<void, WorkerSendError> outcome;
      if (!sent) outcome = std::unexpected(WorkerSendError{.kind = WorkerSendError::Kind::Write, .io = sent.error()});
      if (!report_send_result("SystemSnapshot", outcome)) co_return fail("pipe write failed");
    }

    // Must stay after the send: starting the report moves both the binding and the record away,
    // and neither may be used below this line.
    if (report_state_ == ReportState::NotStarted) start_xml_report();
    // Counted from the end of the update: one that takes 200 ms at a 1 s interval puts 1.2 s
    // between starts.
    next_poll_ = deps_.clock.now() + poll_interval_;
    co_return std::nullopt;
  }

  // Both optionals must be filled on entry. They are reset after the move so that `poll_step` sees
  // them as lent and skips its updates until the report returns.
  void start_xml_report() {
    report_task_ = deps_.blocking.spawn([hwinfo = std::move(*hwinfo_), system = std::move(*system_),
                                         initialize = deps_.report.initialize_xml_report]() mutable {
      // Starts out as success, so without an initialise hook the report counts as done.
      std::expected<void, std::string> outcome;
      if (initialize) outcome = initialize(system, hwinfo);
      return ReportTaskResult{std::move(hwinfo), std::move(system), std::move(outcome)};
    });
    hwinfo_.reset();
    system_.reset();
    report_state_ = ReportState::Running;
  }

  // Clears the handle first so that the loop can start the next read. Every way the pipe can end
  // is a success here, whereas the same cases during the handshake are failures.
  asio::awaitable<std::optional<SessionResult>> message_step(runtime::TaskResult<FrameRead> read) {
    read_task_ = {};
    if (!read) {
      log::info(kTarget, "pipe read error (service likely gone): {}", read.error().text);
      co_return SessionResult{};
    }
    if (!*read) {
      log::info(kTarget, "pipe read error (service likely gone): {}", read->error());
      co_return SessionResult{};
    }
    if (!**read) {
      log::info(kTarget, "pipe closed (EOF); exiting cleanly");
      co_return SessionResult{};
    }
    auto message = link::decode_service_message(***read);
    // A frame that does not decode is logged and passed over; the session and its schedule stay as
    // they were.
    if (!message) {
      log::warn(kTarget, "failed to decode ServiceMessage: {}", message.error().text());
      co_return std::nullopt;
    }
    if (std::holds_alternative<link::Shutdown>(*message)) {
      log::info(kTarget, "received Shutdown; exiting cleanly");
      co_return SessionResult{};
    }
    if (std::holds_alternative<link::Ping>(*message)) co_return co_await send_heartbeat();
    if (const auto* connection = std::get_if<link::SetConnectionState>(&*message)) {
      if (connection->connected != connected_) {
        state_lines_.info(kTarget, "connection state updated: connected={}", connection->connected);
        connected_ = connection->connected;
        const auto old_interval = poll_interval_;
        poll_interval_ = connected_ ? deps_.durations.poll_connected : deps_.durations.poll_disconnected;
        if (poll_interval_ != old_interval)
          log::debug(kTarget, "poll interval changed: {} -> {}", duration_text(old_interval),
                     duration_text(poll_interval_));
      }
      // Set even when the state did not change, so each such message brings the next update
      // forward to now.
      next_poll_ = deps_.clock.now();
      co_return std::nullopt;
    }
    // `std::get` throws on any other alternative, so a further message kind needs its own branch
    // above this line.
    const auto& sleep = std::get<link::SetSleepState>(*message);
    if (sleep.sleeping != sleeping_) {
      state_lines_.info(kTarget, "sleep state updated: sleeping={}", sleep.sleeping);
      log::debug(kTarget, "sleep/wake transition: sleeping={}", sleep.sleeping);
      sleeping_ = sleep.sleeping;
    }
    // On waking this gives an update at once. On falling asleep it has no effect until then, since
    // the loop leaves the poll deadline out.
    next_poll_ = deps_.clock.now();
    co_return std::nullopt;
  }

  // Keeps at most one read in flight, so frames are taken from the pipe one after the other and in
  // order.
  void ensure_reading() {
    if (!read_task_.valid()) read_task_ = runtime::spawn(executor_, read_one(reader_));
  }

  [[nodiscard]] std::string since_start() const { return duration_text(deps_.clock.now() - session_start_); }

  WorkerArgs args_;
  SessionDeps deps_;
  asio::any_io_executor executor_;
  SteadyTime session_start_{};

  // Released last: the pipe with its reader and writer.
  std::shared_ptr<platform::PipeStream> pipe_;
  std::shared_ptr<FrameReader> reader_;
  std::optional<FrameWriter> writer_;
  runtime::TaskHandle<FrameRead> read_task_;  // the read under way, if any

  TelemetryTracker tracker_;
  std::optional<system::System> system_;  // absent while lent to the XML report
  std::optional<Hwinfo> hwinfo_;          // absent while lent to a blocking task
  runtime::TaskHandle<ReportTaskResult> report_task_;
  ReportState report_state_ = ReportState::NotStarted;
  TelemetryEncodeBuffer encode_buffer_;

  UpdateTimestamps timestamps_;
  // These two flags step through the opening phase: first pending, then second pending, then both
  // false for the rest of the session.
  bool first_update_pending_ = true;
  bool second_update_pending_ = false;
  bool connected_ = false;
  bool sleeping_ = false;
  // The service relays every desktop connection and disconnection, which any local client can
  // repeat at will: the state lines are kept to a few a minute, with a count of the rest.
  log::LogRateLimiter state_lines_{kStateLinesPerWindow, log::LogRateLimiter::kDefaultWindow, "sensor worker state",
                                   [&clock = deps_.clock] { return clock.now(); }};
  // Initialised from `deps_`, as is the limiter's clock above, so `deps_` must stay declared
  // before them.
  std::chrono::nanoseconds poll_interval_ = deps_.durations.poll_disconnected;
  SteadyTime next_poll_{};
  SteadyTime next_heartbeat_{};
};

}  // namespace

// The session lives in this coroutine's frame, so its destructor stops the read and closes the
// pipe on every way out.
asio::awaitable<SessionResult> run_worker_session(WorkerArgs args, SessionDeps deps) {
  Session session(std::move(args), std::move(deps));
  co_return co_await session.run();
}

}  // namespace vexa::sensor_worker
