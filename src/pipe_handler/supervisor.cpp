// The supervisor: one connection at a time, restarted with back-off; a protocol mismatch or a
// service that went away outside an update ends the program with exit code 69.
#include "src/pipe_handler/pipe_client.h"

#include <atomic>
#include <cstdio>
#include <limits>

#include <fmt/core.h>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"
#include "src/pipe_handler/pipe_handler_objects.h"
#include "src/router/default_dispatcher.h"

namespace vexa::app::pipe_handler {
namespace {

constexpr std::uint32_t kMinBackoffSeconds = 1;
constexpr std::uint32_t kMaxBackoffSeconds = 60;
// Used only in log texts. The decisions compare with `timings.stable_after`, whose default of
// 300'000 ms is the same span, so change both together.
constexpr std::uint32_t kStableSeconds = 300;
constexpr std::string_view kNoRestart = "Exiting without restart or backoff.";

// Whole seconds of the schedule in `d`.
std::uint64_t schedule_seconds(runtime::Clock::duration d, std::chrono::milliseconds unit) {
  // A zero unit would divide by zero. With a unit of 10 ms, an uptime of 3000 ms is logged as 300
  // schedule seconds.
  if (d.count() < 0 || unit.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d / unit);
}

void log_mismatch(const MismatchTexts& m) {
  log::error(kPipeTarget,
             "pipe handler detected protocol mismatch — the desktop program and the service were built from "
             "different IPC schemas: local_pkg={} local_client_sig={} local_server_sig={}; remote_pkg={} "
             "remote_client_sig={} remote_server_sig={}. {}",
             m.local_pkg, m.local_client_sig, m.local_server_sig, m.remote_pkg, m.remote_client_sig,
             m.remote_server_sig, kNoRestart);
}

}  // namespace

std::uint32_t backoff_seconds(std::uint32_t consecutive_failures) {
  if (consecutive_failures <= 1) return kMinBackoffSeconds;
  // Handled before the shift, which is undefined once the count reaches the integer's width. Six
  // failures give 1 << 5 = 32; the seventh would give 64 and is held at 60.
  if (consecutive_failures >= 7) return kMaxBackoffSeconds;
  return std::min<std::uint32_t>(kMaxBackoffSeconds, 1u << (consecutive_failures - 1));
}

std::string mismatch_banner(const MismatchTexts& m) {
  return fmt::format(
      "\n\x1b[1;31m=== VEXA IPC SIGNATURE MISMATCH ===\nLocal  pkg={} client_sig={} server_sig={}\nRemote pkg={} "
      "client_sig={} server_sig={}\nThe desktop program and the service were built from different IPC schemas. "
      "{}\x1b[0m\n\n",
      m.local_pkg, m.local_client_sig, m.local_server_sig, m.remote_pkg, m.remote_client_sig, m.remote_server_sig,
      kNoRestart);
}

asio::awaitable<void> wait_for_service_stop(const PipeClientContext& context) {
  namespace svc = platform::svc;
  std::uint32_t polls = 0;
  // Manager and service are opened afresh in each round. At the default 10 ms poll, 201 queries
  // amount to roughly two seconds, so a service that never stops cannot hold up the restart for
  // good.
  while (!context.token.is_cancelled() && polls < kMaxStopQueries) {
    auto manager = context.scm->open_manager(svc::kScManagerConnect);
    if (!manager) break;
    auto service = context.scm->open_service(*manager, kServiceName, svc::kServiceQueryStatus);
    if (!service) break;
    auto status = context.scm->query_service_status(*service);
    if (!status || status->status.current_state == svc::kStopped) break;
    log::debug(kPipeTarget, "waiting for service to stop");
    ++polls;
    co_await runtime::select(context.token.on_cancelled(), context.clock->after(context.timings.stop_poll));
  }
  // Only the breaks above mean that the service is stopped or cannot be queried; a cancelled token
  // or a used-up query budget leaves without that log line.
  if (context.token.is_cancelled() || polls >= kMaxStopQueries) co_return;
  log::info(kPipeTarget, "service stopped");
}

asio::awaitable<void> pipe_handler_supervisor(PipeClientContext context, runtime::Receiver<ipc::ClientMessage> queue) {
  // The hooks refer to this coroutine's own parameters, which is valid because `supervise` is
  // awaited here and ends before the frame does.
  SupervisorHooks hooks{
      .run_one = [&context, &queue] { return run_connection(context, queue); },
      .wait_for_stop = [&context] { return wait_for_service_stop(context); },
      .request_exit =
          [&context] {
            if (context.objects != nullptr) request_app_exit(context.objects->shell);
          },
      .wait_update_abandoned = [] { return update_abandoned_signal().notified(); },
  };
  co_await supervise(context, std::move(hooks));
}

// True when the update was abandoned (its install failed) and the supervisor is to connect again.
asio::awaitable<bool> resumed_after_failed_update(const PipeClientContext& context, const SupervisorHooks& hooks) {
  if (!hooks.wait_update_abandoned) co_return false;
  auto woke =
      co_await runtime::select(context.token.on_cancelled(), runtime::on_complete(hooks.wait_update_abandoned()));
  // Index 0 is the token: the program is ending, so there is nothing to reconnect for.
  if (woke.index() == 0) co_return false;
  log::info(kPipeTarget, "update abandoned; reconnecting to the service");
  co_return true;
}

// The first failure reconnects without a delay, since `last_restart` is still empty. Further
// failures in quick succession wait 1, 2, 4 and so on schedule seconds, until a stable stretch
// resets the count.
asio::awaitable<void> supervise(const PipeClientContext& context, SupervisorHooks hooks) {
  auto& clock = *context.clock;
  const auto unit = context.timings.backoff_unit;
  std::optional<runtime::Clock::time_point> last_restart;
  std::uint32_t consecutive_failures = 0;
  std::uint32_t backoff = kMinBackoffSeconds;
  std::uint64_t total_restarts = 0;
  log::debug(kPipeTarget, "service restart backoff initialized: current={}s min={}s max={}s threshold={}s", backoff,
             kMinBackoffSeconds, kMaxBackoffSeconds, kStableSeconds);

  for (;;) {
    ++total_restarts;
    const auto connection_started = clock.now();
    ConnectionOutcome outcome = co_await hooks.run_one();
    const auto uptime = clock.now() - connection_started;
    // Turned into a failure before the switch, so a stop made by the watchdog leads to a restart;
    // as a plain external stop it would end the program.
    if (outcome.kind == ConnectionOutcome::Kind::Stopped && !outcome.internal && watchdog_service_stop_expected())
      outcome = ConnectionOutcome::failed("service stopped by the VPN watchdog");

    switch (outcome.kind) {
      case ConnectionOutcome::Kind::Stopped:
        if (outcome.internal) {
          log::info(kPipeTarget, "pipe handler shut down internally");
        } else if (update_in_progress_flag().load()) {
          log::info(kPipeTarget, "service stopped during update");
          // `continue` goes to the outer loop and skips the `last_restart` stamp, so an abandoned
          // update reconnects at once and does not count as a failure.
          if (co_await resumed_after_failed_update(context, hooks)) continue;
        } else {
          log::warn(kPipeTarget, "service shut down externally, shutting down app");
          hooks.request_exit();
        }
        co_return;
      case ConnectionOutcome::Kind::ProtocolMismatch: {
        const std::string banner = mismatch_banner(outcome.mismatch);
        // Written and flushed before the exit is requested, so the banner is out before the
        // program starts to end.
        std::fwrite(banner.data(), 1, banner.size(), stderr);
        std::fflush(stderr);
        log_mismatch(outcome.mismatch);
        hooks.request_exit();
        co_return;
      }
      case ConnectionOutcome::Kind::Failed: break;
    }

    log::error(kPipeTarget, "pipe handler failed: {}", outcome.error);
    if (uptime >= context.timings.stable_after) {
      consecutive_failures = 0;
      backoff = kMinBackoffSeconds;
      log::info(kPipeTarget, "service ran successfully for {}s, resetting backoff to {}s",
                schedule_seconds(uptime, unit), kMinBackoffSeconds);
    }
    // Lets the old service instance finish stopping before the next connection tries to start it.
    co_await hooks.wait_for_stop();
    // Read after the wait, because an update may have begun while the service was stopping.
    if (update_in_progress_flag().load()) {
      log::info(kPipeTarget, "service failed during update; skipping backoff and stopping loop");
      if (co_await resumed_after_failed_update(context, hooks)) continue;
      co_return;
    }
    if (context.token.is_cancelled()) co_return;
    if (last_restart) {
      // Runs from the end of the previous failure's handling, so it covers the connection's uptime
      // and the wait for the stop, but not the earlier back-off.
      const auto elapsed = clock.now() - *last_restart;
      if (elapsed < context.timings.stable_after) {
        // Stops at the maximum, as wrapping to 0 would drop the delay from 60 seconds back to 1.
        if (consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++consecutive_failures;
        backoff = backoff_seconds(consecutive_failures);
        log::warn(kPipeTarget, "service failed, applying exponential backoff: {}s (attempt {}, total restarts {})",
                  backoff, static_cast<std::uint64_t>(consecutive_failures) + 1, total_restarts);
        auto woke = co_await runtime::select(clock.after(unit * backoff), context.token.on_cancelled());
        // The token is the second operand here, so index 1 means shutdown, unlike in
        // `resumed_after_failed_update`.
        if (woke.index() == 1) {
          log::info(kPipeTarget, "shutdown requested during backoff; exiting restart loop");
          co_return;
        }
      } else {
        consecutive_failures = 0;
        backoff = kMinBackoffSeconds;
        log::info(kPipeTarget, "service was stable for >= {}s, resetting backoff to {}s", kStableSeconds,
                  kMinBackoffSeconds);
      }
    }
    // Stamped after the back-off; taken before it, a 60-second delay would count towards the
    // stable time.
    last_restart = clock.now();
  }
}

}  // namespace vexa::app::pipe_handler
