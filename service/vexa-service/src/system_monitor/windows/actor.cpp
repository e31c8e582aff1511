/*
 * Runs the sensor worker for the life of the service: starts it, takes in its messages, checks its
 * health, restarts it and stops it at the end. One coroutine, system_monitor_actor, moves between
 * monitor_worker, while a worker runs, and wait_while_stopped, after one was given up. Both are
 * select loops, whose steps answer with a Next value that decides where control goes. The steps
 * share one Actor and its WorkerManager and run one after another, so these need no lock; slow
 * collection goes to the blocking pool and comes back through the details channel. Whichever way
 * the run ends, the shutdown sequence saves the last system before the tasks are torn down.
 */
#include "service/vexa-service/src/system_monitor/windows/actor.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include <asio/this_coro.hpp>

#include "common/ipc/server_message.h"
#include "libs/runtime/debug_text.h"
#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/task.h"
#include "libs/runtime/timer.h"
#include "service/vexa-service/src/stored_system/last_system.h"
#include "service/vexa-service/src/system_monitor/telemetry.h"

namespace vexa::service::system_monitor {
namespace {

namespace link = ipc::worker_link;
using runtime::Clock;

constexpr auto kTarget = kActorTarget;
constexpr auto kManagerTarget = kWorkerManagerTarget;

std::int64_t whole_ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Stays at the maximum instead of wrapping to 0, which would make a long failure series look like
// a new one.
template <typename T>
T saturating_add(T value) {
  return value == std::numeric_limits<T>::max() ? value : static_cast<T>(value + 1);
}

// A time that was not recorded counts as too old, and one that lies in the future has age zero. An
// age equal to the limit is not yet older.
bool older_than(const std::optional<Clock::time_point>& at, Clock::time_point now, Clock::duration limit) {
  if (!at) return true;
  const auto age = now > *at ? now - *at : Clock::duration::zero();
  return age > limit;
}

enum class StartOutcome : std::uint8_t { Started, Cancelled, Failed };
enum class RestartOutcome : std::uint8_t { Restarted, Cancelled, LimitReached };

// Everything the actor's steps share.
struct Actor {
  WorkerManager manager;
  SystemMonitorInputs inputs;
  SystemMonitorEnv env;
  // Belongs to the actor and not to one worker, so it is kept across worker restarts.
  InventoryCache worker_state;
  // Shared by the steps that run one after another in the actor. The topology tasks run beside
  // them and therefore use a buffer of their own.
  codec::ServerEncodeBuffer buffer;
  // One entry per topology request, removed by prune_cpu_tasks once finished and aborted at the
  // end.
  std::vector<runtime::TaskHandle<void>> cpu_tasks;
  std::optional<runtime::TaskHandle<void>> warm_up;
  std::optional<runtime::TaskHandle<void>> reload;
  // Held by the actor so that the channel has a sender even when no reload task was started.
  std::optional<runtime::Sender<system::SystemDetailsUpdate>> details_tx;
  std::optional<runtime::Receiver<system::SystemDetailsUpdate>> details_rx;
};

// CPU information ----------------------------------------------------------------------------------

// Computes the host CPU information if needed; a copy, or nothing when it has no processor names.
asio::awaitable<std::optional<system::CpuInfo>> cpu_info_job(runtime::BlockingPool* pool, SystemApi api,
                                                             const char* join_error_line) {
  // Working out the CPU information may take long, so it runs on a pool thread and the executor
  // stays free for the actor.
  auto handle = runtime::spawn_blocking(*pool, [api = std::move(api)]() -> std::optional<system::CpuInfo> {
    if (!api.cpu_info) return std::nullopt;
    const auto& info = api.cpu_info->get();
    if (info.logical_processor_names.empty()) return std::nullopt;
    return info;
  });
  auto joined = co_await handle.join();
  if (!joined) {
    log::error(kTarget, "{}: {}", join_error_line, joined.error().text);
    co_return std::nullopt;
  }
  co_return std::move(*joined);
}

// The result is thrown away; what counts is that the computation ran early, so that a later
// topology request can find it done.
asio::awaitable<void> warm_up_cpu_info(runtime::BlockingPool* pool, SystemApi api) {
  auto info = co_await cpu_info_job(pool, std::move(api), "blocking cpu info warmup join error");
  (void)info;
}

asio::awaitable<void> send_cpu_topology_snapshot(runtime::BlockingPool* pool, SystemApi api,
                                                 runtime::Sender<OutboundFrame> loopback,
                                                 runtime::CancellationToken shutdown) {
  std::optional<system::CpuInfo> info;
  if (const auto* ready = api.cpu_info ? api.cpu_info->computed() : nullptr) {
    info = *ready;  // computed before: sent as it is
  } else {
    info = co_await cpu_info_job(pool, std::move(api), "blocking cpu info load join error");
  }
  if (!info) {
    log::error(kTarget, "failed to load cpu info; topology snapshot unavailable");
    co_return;
  }
  // The load above may have taken a while, so the token is looked at again before the encoding.
  if (shutdown.is_cancelled()) co_return;
  codec::ServerEncodeBuffer buffer;
  auto frame = ipc::encode_server_message(buffer, ipc::ServerMessage{ipc::server::CpuInfo{std::move(*info)}});
  if (!frame) co_return;
  auto queued = loopback.on_send(std::move(*frame));
  // Waiting for room in a full queue has to end at the shutdown too, so the send is raced against
  // the token.
  auto outcome = co_await runtime::select(shutdown.on_cancelled(), std::move(queued));
  (void)outcome;
}

// Details reload -------------------------------------------------------------------------------------

asio::awaitable<void> system_details_reload_task(runtime::BlockingPool* pool, SystemApi api, runtime::Notify request,
                                                 runtime::Sender<system::SystemDetailsUpdate> details,
                                                 runtime::CancellationToken shutdown) {
  // Handles one reload at a time: the next request is awaited only after the running collection
  // has been joined. A failed collection is logged and the task goes on waiting.
  for (;;) {
    auto woke = co_await runtime::select(shutdown.on_cancelled(), request.on_notified());
    if (woke.index() == 0) co_return;
    // The collection runs on a pool thread; each part waits there for room in the channel.
    auto sink = [details, shutdown](system::SystemDetailsUpdate update) {
      for (;;) {
        auto sent = details.try_send(std::move(update));
        if (sent) return true;
        // Without the test of the token, a full channel that nobody empties any more would keep
        // this pool thread retrying until the channel is closed.
        if (sent.error() == runtime::TrySendError::Closed || shutdown.is_cancelled()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    // The api and the sink are copied, not moved, because the next pass of the loop needs them
    // again.
    auto handle = runtime::spawn_blocking(*pool, [api, sink]() { return api.read_details(sink); });
    auto joined = co_await handle.join();
    if (!joined) {
      log::error(kTarget, "details reload task failed: {}", joined.error().text);
    } else if (!*joined) {
      log::error(kTarget, "failed to reload system details: {}", debug::debug_string(joined->error()));
    } else {
      log::info(kTarget, "system details reload completed");
    }
  }
}

// Worker start-up and restart --------------------------------------------------------------------------

asio::awaitable<void> clean_up_worker(WorkerManager& m) { co_await close_worker_link(m); }

// Returns Started with a running worker, Cancelled after cleaning up, or Failed when the error is
// not worth a retry or the attempts are used up. Unlike a restart, this counts nothing in the
// manager's restart series.
asio::awaitable<StartOutcome> start_sensor_worker_with_retries(WorkerManager& m, runtime::CancellationToken shutdown,
                                                               SystemMonitorDurations durations) {
  const auto started = m.clock->now();
  for (std::uint32_t attempt = 1;; ++attempt) {
    log::info(kTarget, "starting sensor worker [attempt={}/{}]", attempt, kStartupAttempts);
    // Every wait of the start also ends when the token is cancelled (the manager's stop token).
    auto result = co_await start_sensor_worker_with_cleanup(m);
    // The token is tested before the result. A worker that came up just as the shutdown began is
    // cleaned up and reported as Cancelled, so nobody goes on to monitor it.
    if (shutdown.is_cancelled()) {
      log::info(kTarget, "startup cancelled while starting sensor worker");
      co_await clean_up_worker(m);
      co_return StartOutcome::Cancelled;
    }
    if (result) {
      log::info(kTarget, "sensor worker started successfully [num_sensors={}, attempts={}, startup_ms={}]", *result,
                attempt, whole_ms(m.clock->now() - started));
      co_return StartOutcome::Started;
    }
    const auto& e = result.error();
    const auto err = debug::debug_string(e);
    log::error(kTarget, "sensor worker startup failed [attempt={}/{}, error_class={}, err={}]", attempt,
               kStartupAttempts, e.error_class(), err);
    if (!retried_at_startup(e)) {
      log::error(kTarget, "sensor worker startup failed with non-retryable error [error_class={}]: {}", e.error_class(),
                 err);
      co_return StartOutcome::Failed;
    }
    if (attempt >= kStartupAttempts) {
      log::error(kTarget,
                 "sensor worker startup retry attempts exhausted [attempts={}, elapsed_ms={}, error_class={}, "
                 "last_err={}]",
                 attempt, whole_ms(m.clock->now() - started), e.error_class(), err);
      co_return StartOutcome::Failed;
    }
    // The wait doubles from one attempt to the next: with a base of 1 s it is 1 s after attempt 1,
    // 2 s after attempt 2 and 4 s after attempt 3. The limit check above keeps the shift below
    // kStartupAttempts.
    const auto delay = durations.startup_backoff_base * (std::int64_t{1} << (attempt - 1));
    log::warn(kTarget,
              "retrying sensor worker startup after backoff [attempt={}/{}, backoff_ms={}, error_class={}, err={}]",
              attempt, kStartupAttempts, whole_ms(delay), e.error_class(), err);
    auto waited = co_await runtime::select(shutdown.on_cancelled(), m.clock->after(delay));
    if (waited.index() == 0) {
      log::info(kTarget, "startup cancelled while backing off sensor worker start");
      co_await clean_up_worker(m);
      co_return StartOutcome::Cancelled;
    }
  }
}

// A newly started worker has seen none of the earlier changes, so it is told both states once. The
// sleep state is sent even if the connection state failed, and failures are only logged because a
// broken link shows up in the monitor loop.
asio::awaitable<void> resync_worker_state(WorkerManager& m, bool connected, bool sleeping) {
  auto c = co_await send_connection_state(m, connected);
  if (!c) log::warn(kTarget, "failed to send connection state to worker: {}", debug::debug_string(c.error()));
  auto s = co_await send_sleep_state(m, sleeping);
  if (!s) log::warn(kTarget, "failed to send sleep state to worker: {}", debug::debug_string(s.error()));
}

// One restart attempt, from its limit check to the new worker's start; the caller races it against
// the shutdown token.
struct RestartCancelled {};
struct RestartRefused {};  // the limit was reached; nothing changed and nothing was started
using RestartAttempt = std::variant<std::expected<std::int32_t, WorkerError>, RestartCancelled, RestartRefused>;

// Goes through admission, closing the old link, the back-off and the start, in that order. It
// watches the token itself and leaves the clean-up after a cancellation or a refusal to
// restart_sensor_worker.
asio::awaitable<RestartAttempt> restart_attempt(WorkerManager& m, std::optional<std::uint32_t> exit_code,
                                                SystemMonitorDurations durations, runtime::CancellationToken shutdown) {
  // Stands before the limit check, so the flag is set even when this attempt is refused. No later
  // restart clears it, which keeps the fallback for the rest of the manager's life.
  if (!m.disable_nvml) {
    m.disable_nvml = true;
    log::warn(kManagerTarget, "disabling NVML for sensor worker fallback after unexpected exit");
  }
  const auto now = m.clock->now();
  const auto admission = admit_restart(m, now, durations);
  if (!admission.admitted) {
    log::error(kManagerTarget,
               "worker restart limit exceeded [consecutive_failures={}, max_attempts={}, total_restarts={}, "
               "exit_code={}, last_heartbeat_age={}, last_report_age={}]",
               admission.failures, m.max_attempts, m.total_restarts, debug::debug_string(exit_code),
               optional_age(m.last_heartbeat_at, now), optional_age(m.last_report_at, now));
    co_return RestartRefused{};
  }
  const std::uint32_t n = admission.backoff_exponent;
  const auto restart_started = m.clock->now();
  log::info(kManagerTarget,
            "restarting sensor worker [total_restarts={}, consecutive_failures={}, backoff_count={}, exit_code={}, "
            "last_heartbeat_age={}, last_report_age={}]",
            m.total_restarts, m.consecutive_failures, n, debug::debug_string(exit_code),
            optional_age(m.last_heartbeat_at, restart_started), optional_age(m.last_report_at, restart_started));
  // The old link is closed before the wait, so nothing of the ended worker is left when the new
  // one starts.
  co_await clean_up_worker(m);
  // The first restart of a series goes ahead at once; only the following ones wait.
  if (admission.backoff) {
    const auto delay = restart_backoff(n, durations);
    log::warn(kManagerTarget,
              "applying worker restart backoff [count={}, base_ms={}, cap_ms={}, cap_exp={}, backoff_ms={}]", n,
              whole_ms(durations.restart_backoff_base), whole_ms(durations.restart_backoff_cap), 16, whole_ms(delay));
    auto waited = co_await runtime::select(shutdown.on_cancelled(), m.clock->after(delay));
    if (waited.index() == 0) co_return RestartCancelled{};
  }
  auto started = co_await start_sensor_worker_with_cleanup(m);
  // The token takes precedence over the start result here as well; the caller then closes whatever
  // was started.
  if (shutdown.is_cancelled()) co_return RestartCancelled{};
  if (started) {
    // The counts stay: a worker that ends again within the window continues the series.
    log::info(kManagerTarget, "worker restart succeeded [recovery_ms={}, num_sensors={}, total_restarts={}]",
              whole_ms(m.clock->now() - restart_started), *started, m.total_restarts);
  }
  co_return started;
}

// Restarts until a worker runs, the limit is reached or the shutdown token is cancelled; a start
// that fails is tried again through the same admission, so it lengthens the back-off and counts
// toward the limit.
asio::awaitable<RestartOutcome> restart_sensor_worker(Actor& a, std::optional<std::uint32_t> exit_code,
                                                      std::string_view context) {
  auto& m = a.manager;
  for (;;) {
    // Starts as cancelled, so a token that is already set skips the attempt and takes the same
    // clean-up path as a cancellation during it.
    RestartAttempt attempt = RestartCancelled{};
    if (!a.inputs.shutdown.is_cancelled()) {
      auto steps = co_await restart_attempt(m, exit_code, a.env.durations, a.inputs.shutdown);
      attempt = std::move(steps);
    }
    if (std::holds_alternative<RestartCancelled>(attempt)) {
      log::info(kManagerTarget, "worker restart cancelled");
      co_await clean_up_worker(m);
      co_return RestartOutcome::Cancelled;
    }
    if (std::holds_alternative<RestartRefused>(attempt)) {
      co_await clean_up_worker(m);
      log::info(kTarget, "hardware monitoring stopped [context={}]", context);
      co_return RestartOutcome::LimitReached;
    }
    auto& started = std::get<0>(attempt);
    if (started) {
      log::info(kTarget, "worker restarted successfully [context={}, num_sensors={}]", context, *started);
      // Read after the restart, since the desktop may have come or gone while the worker was down.
      const bool connected = a.inputs.client_connected.get();
      if (connected) log::warn(kTarget, "Hardware monitoring temporarily interrupted during worker restart");
      co_await resync_worker_state(m, connected, a.inputs.sleeping.get());
      co_return RestartOutcome::Restarted;
    }
    log::warn(kTarget, "worker restart failed [context={}, err={}]; trying again", context,
              debug::debug_string(started.error()));
    // The code describes the worker that ended first. Later attempts follow a failed start, so
    // repeating it in their log lines would mislead.
    exit_code.reset();
  }
}

// The loop's steps -------------------------------------------------------------------------------------

// Stopped: hardware monitoring has ended for this run (start-up failed or the restart limit was
// reached); the actor waits for the shutdown, then saves the snapshot.
enum class Next : std::uint8_t { Continue, Shutdown, Stopped };

// A restart is cancelled only through the shutdown token, which is why Cancelled leads to
// Shutdown.
Next restart_result(RestartOutcome outcome) {
  switch (outcome) {
    case RestartOutcome::Restarted: return Next::Continue;
    case RestartOutcome::Cancelled: return Next::Shutdown;
    case RestartOutcome::LimitReached: return Next::Stopped;
  }
  return Next::Stopped;
}

// Declared ahead because the health check handles waiting frames through it, before its
// definition.
asio::awaitable<Next> worker_event(Actor& a, WorkerEvent event);

// The health check judges the worker by what it sent, so every frame that has already arrived is
// taken first: the tick and a waiting frame can be ready together, and the tick may win.
asio::awaitable<std::optional<Next>> take_waiting_frames(Actor& a) {
  auto& m = a.manager;
  // The codec is looked up again on each pass because handling an event can restart the worker and
  // so replace or remove it.
  while (m.read_codec) {
    auto waiting = m.read_codec->try_recv();
    if (!waiting) co_return std::nullopt;
    auto event = worker_event_from(std::optional<WorkerFrameRead>(std::move(*waiting)));
    const Next next = co_await worker_event(a, std::move(event));
    // After a restart that worked, the result is Continue and the loop goes on with the new
    // worker's frames.
    if (next != Next::Continue) co_return next;
  }
  co_return std::nullopt;
}

// A ping is overdue only after `health_timeout` during which the service itself checked on time:
// when a check comes later than its period after the previous one (the service was busy, or not
// scheduled, and read nothing from the pipe meanwhile), that delay is not counted against the
// worker, whose answer may be waiting unread.
void discount_service_delay(WorkerManager& m, Clock::time_point now, Clock::duration period) {
  // The new time is stored even when the function returns early, so the next check measures from
  // this one.
  const auto previous = std::exchange(m.last_health_check_at, now);
  if (!previous || !m.ping_sent_at || now <= *previous + period) return;
  // With a period of 5 s, a previous check at 100 s and this one at 112 s, the check is 7 s late,
  // so a ping sent at 98 s is treated as sent at 105 s.
  const auto delay = now - (*previous + period);
  m.ping_sent_at = *m.ping_sent_at + delay;
  log::debug(kTarget, "health check came late; the ping's deadline moves on [delay_ms={}]", whole_ms(delay));
}

// Needs two stages to condemn a worker: silence first leads to a ping, and only a ping that stays
// unanswered for the full timeout leads to a restart. With a timeout of 15 s, checks every 5 s and
// the last message at 0 s, the ping goes out at 20 s and the restart follows at 40 s, because an
// age of exactly 15 s is not yet over the limit.
asio::awaitable<Next> health_check(Actor& a) {
  auto& m = a.manager;
  const auto limit = a.env.durations.health_timeout;
  if (auto ended = co_await take_waiting_frames(a)) co_return *ended;
  const auto now = m.clock->now();
  discount_service_delay(m, now, a.env.durations.health_period);
  // A missing start time, or one in the future, also counts as grace, so a worker is not judged
  // without a usable start.
  const bool in_grace = !m.started_at || now < *m.started_at || now - *m.started_at < limit;
  const bool silent = older_than(m.last_heartbeat_at, now, limit) && older_than(m.last_report_at, now, limit);
  // While a ping is outstanding no second one is sent; a new one would move the deadline and the
  // worker would never be overdue.
  if (!m.ping_sent_at && !in_grace && silent) {
    const auto t = m.clock->now();
    log::debug(kManagerTarget, "sending sensor worker Ping [t={}]",
               debug::debug_string(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch())));
    const link::ServiceMessage ping{link::Ping{}};
    auto sent = co_await send_to_worker(m, ping);
    if (!sent) {
      log::warn(kTarget, "health check ping failed: {}", debug::debug_string(sent.error()));
      // Asked for before the restart, whose clean-up closes the old worker's link.
      const auto code = query_worker_exit_status(m);
      auto outcome = co_await restart_sensor_worker(a, code, "health check ping failure");
      co_return restart_result(outcome);
    }
    // Uses the time taken before the send, so time spent waiting to write counts toward the
    // deadline.
    m.ping_sent_at = t;
  }
  const bool ping_overdue = m.ping_sent_at && older_than(m.ping_sent_at, m.clock->now(), limit);
  if (log::enabled(log::Level::Debug, kTarget)) {
    const auto at = m.clock->now();
    log::debug(kTarget,
               "worker health check [healthy={}, in_grace={}, last_heartbeat_age={}, last_report_age={}, "
               "last_ping_age={}, uptime={}]",
               !silent, in_grace, optional_age(m.last_heartbeat_at, at), optional_age(m.last_report_at, at),
               optional_age(m.ping_sent_at, at), optional_age(m.started_at, at));
  }
  if (silent && ping_overdue && !in_grace) {
    log::warn(kTarget, "worker unhealthy; triggering restart");
    // No exit code is passed, because silence does not show that the process has ended.
    auto outcome = co_await restart_sensor_worker(a, std::nullopt, "health check timeout");
    co_return restart_result(outcome);
  }
  co_return Next::Continue;
}

// Health is judged by the heartbeat time alone, which is enough because worker_report sets that
// time too. Nothing is worked out when debug logging is off.
void metrics_summary(const WorkerManager& m, Clock::duration limit) {
  if (!log::enabled(log::Level::Debug, kManagerTarget)) return;
  const auto now = m.clock->now();
  const bool healthy = m.last_heartbeat_at && !older_than(m.last_heartbeat_at, now, limit);
  log::debug(kManagerTarget,
             "sensor worker metrics summary [total_restarts={}, consecutive_failures={}, last_heartbeat_age={}, "
             "last_report_age={}, last_ping_age={}, healthy_15s={}, total_reports_received={}, uptime={}]",
             m.total_restarts, m.consecutive_failures, optional_age(m.last_heartbeat_at, now),
             optional_age(m.last_report_at, now), optional_age(m.ping_sent_at, now), healthy, m.total_reports_received,
             optional_age(m.started_at, now));
}

asio::awaitable<Next> worker_report(Actor& a, system::System report) {
  auto& m = a.manager;
  const auto now = m.clock->now();
  m.last_report_at = now;
  // A report proves that the worker is alive just as a heartbeat does, so a worker that keeps
  // reporting is not pinged.
  m.last_heartbeat_at = now;
  m.total_reports_received = saturating_add(m.total_reports_received);
  if (m.ping_sent_at) {
    log::debug(kManagerTarget, "sensor report latency since last ping [latency_ms={}]",
               whole_ms(now - *m.ping_sent_at));
  }
  // Any report counts as the answer to an outstanding ping; the latency is logged before the time
  // is cleared.
  m.ping_sent_at.reset();
  auto outcome = store_worker_report(*a.inputs.telemetry, std::move(report), a.inputs.client_connected.get(), a.buffer);
  auto update = std::move(outcome.update);
  // A full desktop queue holds up the whole monitor loop here, including its health checks.
  // discount_service_delay later makes allowance for such a gap.
  co_await deliver(std::move(update));
  // A desktop marked as connected whose queue is closed ends the actor. Otherwise the sample is
  // offered without waiting, so a slow reader cannot hold up the reports.
  if (a.inputs.client_connected.get() && a.inputs.loopback.is_closed()) co_return Next::Shutdown;
  (void)a.inputs.hardware_samples.try_send(std::move(outcome.sample));
  co_return Next::Continue;
}

// A closed pipe and a communication error both mean the link is lost and lead to a restart; a
// message of an unexpected kind is only logged. The returned Next is Continue unless a restart or
// a report ended the monitoring.
asio::awaitable<Next> worker_event(Actor& a, WorkerEvent event) {
  auto& m = a.manager;
  if (std::holds_alternative<WorkerPipeClosed>(event)) {
    log::warn(kTarget, "Worker pipe closed unexpectedly");
    const auto code = query_worker_exit_status(m);
    auto outcome = co_await restart_sensor_worker(a, code, "pipe closure");
    co_return restart_result(outcome);
  }
  if (auto* error = std::get_if<WorkerError>(&event)) {
    log::error(kTarget, "Worker communication error: {}", debug::debug_string(*error));
    const auto code = query_worker_exit_status(m);
    auto outcome = co_await restart_sensor_worker(a, code, "communication error");
    co_return restart_result(outcome);
  }
  auto& message = std::get<link::WorkerMessage>(event);
  if (std::holds_alternative<link::Heartbeat>(message)) {
    log::trace(kTarget, "received worker heartbeat");
    record_worker_heartbeat(m);
    co_return Next::Continue;
  }
  // A snapshot is taken as complete and goes straight to the report, while telemetry may lack its
  // static parts and is first completed from worker_state.
  if (auto* snapshot = std::get_if<link::SystemSnapshot>(&message)) {
    auto reported = std::move(snapshot->system);
    auto next = co_await worker_report(a, std::move(reported));
    co_return next;
  }
  if (auto* telemetry = std::get_if<link::Telemetry>(&message)) {
    auto assembled = assemble_system(a.worker_state, std::move(telemetry->telemetry));
    auto next = co_await worker_report(a, std::move(assembled));
    co_return next;
  }
  log::warn(kTarget, "Unexpected worker message: {}", link::debug_text(message));
  co_return Next::Continue;
}

// Asks without waiting whether a task has finished, so the loops can call this on every pass.
// Without it the list would grow with each topology request.
void prune_cpu_tasks(Actor& a) {
  std::erase_if(a.cpu_tasks, [](runtime::TaskHandle<void>& task) {
    auto done = task.try_join();
    if (!done) return false;
    if (!*done) log::error(kTarget, "cpu info task failed: {}", done->error().text);
    return true;
  });
}

// Aborts the actor's own tasks; the rest is released with the actor.
void teardown(Actor& a) {
  for (auto& task : a.cpu_tasks) task.abort();
  a.cpu_tasks.clear();
  if (a.reload) a.reload->abort();
  if (a.warm_up) a.warm_up->abort();
  // A collection may still be running on a pool thread after its task was aborted. With the
  // channel closed, its sink returns false at the next part instead of retrying.
  if (a.details_rx) a.details_rx->close();
  release_worker_pipe(a.manager);
}

// Monitoring has stopped: no worker runs, but CPU-information requests and system details are
// still served until `retry_in` has passed (true: time to try the worker again) or the shutdown
// (or until a flag's writer is gone: false).
asio::awaitable<bool> wait_while_stopped(Actor& a, const asio::any_io_executor& executor, Clock::duration retry_in) {
  auto& in = a.inputs;
  auto& details = *a.details_rx;
  // Fixed once before the loop, so the requests served in between do not put off the retry.
  const auto retry_at = a.manager.clock->now() + retry_in;
  for (;;) {
    prune_cpu_tasks(a);
    auto ready = co_await runtime::select(in.shutdown.on_cancelled(), in.client_connected.on_changed(),
                                          in.sleeping.on_changed(), in.cpu_info_request.on_notified(),
                                          details.on_recv(), runtime::Deadline(retry_at, *a.manager.clock));
    switch (ready.index()) {
      case 0: co_return false;
      case 1:
        // An empty result means the flag's writer is gone. A real change needs no action, as there
        // is no worker to tell; resync_worker_state sends the current values after the next start.
        if (!std::get<1>(ready)) co_return false;
        break;
      case 2:
        if (!std::get<2>(ready)) co_return false;
        break;
      // The token may have been cancelled just as the deadline passed, and then no new start
      // should begin.
      case 5: co_return !in.shutdown.is_cancelled();
      case 3:
        a.cpu_tasks.push_back(
            runtime::spawn(executor, send_cpu_topology_snapshot(a.env.blocking, a.env.api, in.loopback, in.shutdown)));
        break;
      case 4:
        if (auto& update = std::get<4>(ready)) {
          auto pending = store_details_update(*in.telemetry, std::move(*update), in.client_connected.get(), a.buffer);
          co_await deliver(std::move(pending));
        }
        break;
      default: break;
    }
  }
}

// `worker_link`: a worker was started in this run and monitoring has not stopped, so it is sent
// Shutdown and waited for; otherwise there is no worker to stop.
asio::awaitable<void> shutdown_sequence(Actor& a, bool worker_link) {
  for (auto& task : a.cpu_tasks) task.abort();
  a.cpu_tasks.clear();
  if (worker_link) {
    auto stopped = co_await shutdown_sensor_worker(a.manager);
    // A worker that does not stop in an orderly way is only logged, so that the snapshot is still
    // saved.
    if (stopped) {
      log::info(kManagerTarget, "Worker shutdown completed");
    } else {
      log::warn(kManagerTarget, "Failed to gracefully shutdown worker: {}", debug::debug_string(stopped.error()));
    }
  }
  // The database is opened only now, for the save; without an opener the save is called with no
  // database.
  const auto database = a.env.open_database ? a.env.open_database() : std::nullopt;
  stored_system::save_last_system(*a.inputs.telemetry, database);
}

}  // namespace

// Doubles the base n times up to the cap: with a base of 1 s and a cap of 60 s, n = 3 gives 8 s
// and n = 6 gives 60 s instead of 64 s. The exponent stops at 16, because a growing count would
// otherwise overflow the multiplication before the cap could apply.
std::chrono::nanoseconds restart_backoff(std::uint32_t n, const SystemMonitorDurations& durations) {
  const auto exponent = std::min<std::uint32_t>(n, 16);
  const auto delay = durations.restart_backoff_base * (std::int64_t{1} << exponent);
  return std::min<std::chrono::nanoseconds>(delay, durations.restart_backoff_cap);
}

// Counts from 1, so the first give-up waits the base itself, the second twice and the third four
// times as long, up to the cap. Zero is treated like 1, which avoids an underflow of the unsigned
// subtraction.
std::chrono::nanoseconds give_up_retry_delay(std::uint32_t give_ups, const SystemMonitorDurations& durations) {
  const auto exponent = std::min<std::uint32_t>(give_ups == 0 ? 0 : give_ups - 1, 16);
  const auto delay = durations.give_up_retry_base * (std::int64_t{1} << exponent);
  return std::min<std::chrono::nanoseconds>(delay, durations.give_up_retry_cap);
}

// Decides whether another restart fits the series and records it if so. With max_attempts 3 and
// restarts close together, the first is admitted without a wait, the second with exponent 1, the
// third with exponent 2, and the fourth is refused.
RestartAdmission admit_restart(WorkerManager& m, Clock::time_point now, const SystemMonitorDurations& durations) {
  RestartAdmission out;
  out.backoff = true;
  // The window runs from the latest admitted restart, not from the first of the series, so steady
  // failures keep the series going. A longer quiet time, or a cleared last_restart_at, begins a
  // new one.
  if (!m.last_restart_at || now - *m.last_restart_at > durations.restart_window) {
    m.backoff_count = 0;
    m.consecutive_failures = 0;
    out.backoff = false;
  }
  out.failures = saturating_add(m.consecutive_failures);
  // Returns before the counts and the time are updated, so a refusal does not lengthen the series
  // or extend its window.
  if (out.failures > m.max_attempts) return out;
  out.admitted = true;
  m.total_restarts = saturating_add(m.total_restarts);
  m.consecutive_failures = out.failures;
  m.backoff_count = saturating_add(m.backoff_count);
  m.last_restart_at = now;
  out.backoff_exponent = m.backoff_count == 0 ? 0 : m.backoff_count - 1;
  return out;
}

// Applies to start-up only: kinds not listed here end the start at once, whereas
// restart_sensor_worker tries again after any start error until its limit.
bool retried_at_startup(const WorkerError& error) {
  switch (error.kind) {
    case WorkerError::Kind::PipeCreationFailed:
    case WorkerError::Kind::ProcessSpawnFailed:
    case WorkerError::Kind::ConnectionTimeout:
    case WorkerError::Kind::InitTimeout:
    case WorkerError::Kind::HandshakeMalformed:
    case WorkerError::Kind::PipeError: return true;
    default: return false;
  }
}

namespace {

Next next_after_start(StartOutcome started) {
  switch (started) {
    case StartOutcome::Started: return Next::Continue;
    case StartOutcome::Cancelled: return Next::Shutdown;
    case StartOutcome::Failed: return Next::Stopped;
  }
  return Next::Stopped;
}

// Starts the worker (with its start-up retries) while the system details keep being served.
asio::awaitable<StartOutcome> start_worker(Actor& a) {
  const auto executor = co_await asio::this_coro::executor;
  auto& in = a.inputs;
  // Runs as a task of its own so that details can be received meanwhile. It works on a.manager by
  // reference, so nothing here may touch the manager until it is done. The token needs no branch
  // below, because the start ends by itself when cancelled.
  auto startup = runtime::spawn(executor, start_sensor_worker_with_retries(a.manager, in.shutdown, a.env.durations));
  for (;;) {
    auto ready = co_await runtime::select(startup.on_done(), a.details_rx->on_recv());
    if (ready.index() == 0) {
      auto& done = std::get<0>(ready);
      // A task that ended without a result counts as a failed start, which leads to a later retry.
      co_return done ? *done : StartOutcome::Failed;
    }
    if (auto& update = std::get<1>(ready)) {
      auto pending = store_details_update(*in.telemetry, std::move(*update), in.client_connected.get(), a.buffer);
      co_await deliver(std::move(pending));
    }
  }
}

// Serves a started worker until the shutdown (Shutdown) or until it is given up (Stopped).
asio::awaitable<Next> monitor_worker(Actor& a, const asio::any_io_executor& executor) {
  auto& m = a.manager;
  auto& in = a.inputs;
  auto& details_rx = *a.details_rx;
  Next next = Next::Continue;
  // Changes of either flag during the start were not passed on, so the worker gets the current
  // values before the loop begins.
  co_await resync_worker_state(m, in.client_connected.get(), in.sleeping.get());
  auto health = m.clock->interval(a.env.durations.health_period);
  auto metrics = m.clock->interval(a.env.durations.metrics_period);
  while (next == Next::Continue) {
    prune_cpu_tasks(a);
    // Without a codec there is nothing to read from, so this is handled like a closed pipe and
    // goes through the same restart.
    if (!m.read_codec) {
      WorkerEvent closed_event = WorkerPipeClosed{};
      auto closed = co_await worker_event(a, std::move(closed_event));
      next = closed;
      continue;
    }
    // Fetched anew on each pass, since a restart in the previous one may have brought a new codec.
    auto frames = *m.read_codec;
    // The order of the arguments sets the case numbers below, so the two must be changed together.
    auto ready = co_await runtime::select(in.shutdown.on_cancelled(), health.on_tick(), metrics.on_tick(),
                                          in.client_connected.on_changed(), in.sleeping.on_changed(),
                                          in.cpu_info_request.on_notified(), details_rx.on_recv(), frames.on_recv());
    switch (ready.index()) {
      case 0: next = Next::Shutdown; break;
      case 1: {
        auto checked = co_await health_check(a);
        next = checked;
        break;
      }
      case 2: metrics_summary(m, a.env.durations.health_timeout); break;
      case 3: {
        if (!std::get<3>(ready)) {
          next = Next::Shutdown;
          break;
        }
        // Sends the value as it is now, so several quick changes may reach the worker as the
        // latest state alone.
        auto sent = co_await send_connection_state(m, in.client_connected.get());
        if (!sent)
          log::warn(kTarget, "failed to send connection state to worker: {}", debug::debug_string(sent.error()));
        break;
      }
      case 4: {
        if (!std::get<4>(ready)) {
          next = Next::Shutdown;
          break;
        }
        auto sent = co_await send_sleep_state(m, in.sleeping.get());
        if (!sent) log::warn(kTarget, "failed to send sleep state to worker: {}", debug::debug_string(sent.error()));
        break;
      }
      case 5:
        // Runs as its own task, because loading the CPU information or waiting for the queue would
        // stop the monitoring.
        a.cpu_tasks.push_back(
            runtime::spawn(executor, send_cpu_topology_snapshot(a.env.blocking, a.env.api, in.loopback, in.shutdown)));
        break;
      case 6: {
        if (auto& update = std::get<6>(ready)) {
          auto pending = store_details_update(*in.telemetry, std::move(*update), in.client_connected.get(), a.buffer);
          co_await deliver(std::move(pending));
        }
        break;
      }
      case 7: {
        auto read = std::move(std::get<7>(ready));
        auto event = worker_event_from(std::move(read));
        auto handled = co_await worker_event(a, std::move(event));
        next = handled;
        break;
      }
      default: break;
    }
  }
  co_return next;
}

}  // namespace

asio::awaitable<SystemMonitorResult> system_monitor_actor(WorkerManager manager, SystemMonitorInputs inputs,
                                                          SystemMonitorEnv env) {
  const auto executor = co_await asio::this_coro::executor;
  Actor a{std::move(manager), std::move(inputs), std::move(env), {}, codec::ServerEncodeBuffer{}, {}, {}, {}, {}, {}};
  auto& m = a.manager;
  auto& in = a.inputs;
  // Gives the manager the shutdown token, which ends the waits inside a worker start.
  m.stop = in.shutdown;

  // Start.
  auto [details_tx, details_rx] = runtime::make_channel<system::SystemDetailsUpdate>(kDetailsChannelCapacity);
  a.details_tx = details_tx;
  a.details_rx = details_rx;
  a.warm_up = runtime::spawn(executor, warm_up_cpu_info(a.env.blocking, a.env.api));
  // Asks for the first collection before the reload task exists, so this relies on the Notify
  // keeping a request that nobody is waiting for yet.
  in.details_reload.notify_one();
  if (a.env.api.read_details) {
    a.reload = runtime::spawn(executor, system_details_reload_task(a.env.blocking, a.env.api, in.details_reload,
                                                                   details_tx, in.shutdown.child()));
  }
  auto started = co_await start_worker(a);
  // Every end below goes through the shutdown sequence and the snapshot save, also when the
  // start-up failed or was cancelled, so `lastSystem` always holds what this run learned. A worker
  // given up on (its start failed, or the restart limit was reached) is tried again later, with a
  // back-off that grows to its cap; meanwhile the actor still serves what it can.
  Next next = next_after_start(started);
  bool worker_link = false;
  std::uint32_t give_ups = 0;
  for (;;) {
    // monitor_worker returns Shutdown or Stopped, and the next pass acts on it.
    if (next == Next::Continue) {
      worker_link = true;
      next = co_await monitor_worker(a, executor);
      continue;
    }
    if (next == Next::Shutdown) break;
    // Must be cleared before the next start: if that start is cancelled, the shutdown sequence
    // would otherwise try to stop a worker that is not there.
    worker_link = false;
    co_await clean_up_worker(m);
    // Counts over the whole run and is not reset by a worker that ran in between, so later waits
    // stay long.
    give_ups = saturating_add(give_ups);
    const auto delay = give_up_retry_delay(give_ups, a.env.durations);
    log::warn(kTarget, "sensor worker given up; trying it again in {}ms [give_ups={}]", whole_ms(delay), give_ups);
    // False means the shutdown came or a flag's writer is gone. `next` is still Stopped then, so
    // no worker is told to stop below.
    if (!co_await wait_while_stopped(a, executor, delay)) break;
    // A new series: the restart limit counts from here.
    m.last_restart_at.reset();
    started = co_await start_worker(a);
    next = next_after_start(started);
  }
  co_await shutdown_sequence(a, worker_link && next == Next::Shutdown);
  // Comes after the save, since it closes the details channel and releases the worker pipe.
  teardown(a);
  co_return SystemMonitorResult{};
}

asio::awaitable<SystemMonitorResult> run_system_monitor(SystemMonitorInputs inputs, SystemMonitorEnv env) {
  const auto executor = co_await asio::this_coro::executor;
  // Reads from env and therefore has to come before the call that moves env away.
  auto manager = make_worker_manager(env.link, env.durations.link, executor, env.clock);
  auto result = co_await system_monitor_actor(std::move(manager), std::move(inputs), std::move(env));
  co_return result;
}

}  // namespace vexa::service::system_monitor
