/*
 * Resynchronizes the Windows clock by running w32tm against the W32Time service, blocking the
 * calling thread throughout. The service is first brought to the running state, then one or two
 * resync commands are tried, and a service started only for this purpose is stopped again. Each
 * w32tm run goes through a general helper that starts a program, collects both output streams and
 * returns them with the exit code. Failures on the way to a resync become ResyncTimeFailed errors,
 * while trouble in the diagnostic queries or in the final stop is only logged.
 */
#include "common/optimizer/maintenance.h"

#include <thread>
#include <utility>

#include <fmt/core.h>

#include "libs/platform/child_output.h"
#include "libs/runtime/local_set.h"
#include "libs/runtime/log.h"
#include "libs/runtime/utf8.h"
#include "libs/runtime/white_space.h"

namespace vexa::optimizer {
namespace {

OptimizerRunError resync_failed(std::string text) {
  return OptimizerRunError::with_text(OptimizerRunError::Kind::ResyncTimeFailed, std::move(text));
}

std::string windows_text(platform::WinError e) { return diagnostics::windows_error(e).text(); }

// Turns raw output into loggable text. Lossy decoding means bytes that are not valid UTF-8 do not
// make it fail, and output made only of white space shows as "<empty>".
std::string stream_text(const std::vector<std::uint8_t>& bytes) {
  const std::string decoded = utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // trimmed is a view into decoded, so the return below has to copy it into a string of its own.
  const std::string_view trimmed = text::trim_white_space(decoded);
  return trimmed.empty() ? std::string("<empty>") : std::string(trimmed);
}

// Runs one query for the log only; word comes without its slash, so "source" becomes "/query
// /source". A nonzero exit code is still logged as info, and the warning is for a run that could
// not be completed.
void log_w32tm_query(const TimeResyncTools& tools, std::string_view word) {
  const std::vector<std::string> args{"/query", std::string("/").append(word)};
  auto output = run_w32tm(tools, args);
  if (output)
    log::info(kMaintenanceLogTarget, "w32tm query {}: {}", word, describe_command_output(*output));
  else
    log::warn(kMaintenanceLogTarget, "w32tm query {} failed: {}", word, output.error().text());
}

// Returns nothing because the resync result is already settled; whatever goes wrong here ends in
// the log.
void restore_stopped(const TimeResyncTools& tools) {
  log::info(kMaintenanceLogTarget, "restoring W32Time to stopped state after temporary startup");
  if (auto stopped = platform::stop_service(*tools.scm, kTimeServiceName); !stopped) {
    const std::string stop_error = windows_text(stopped.error());
    // The state is read back only to choose the log line: a service already stopped or stopping
    // makes the stop error harmless, and other states are worth a warning.
    auto state = platform::query_service_state(*tools.scm, kTimeServiceName);
    if (!state) {
      log::warn(kMaintenanceLogTarget,
                "W32Time stop request failed and service state could not be confirmed; continuing restoration "
                "anyway: stop error={}, state error={}",
                stop_error, windows_text(state.error()));
    } else if (*state == platform::svc::kStopped || *state == platform::svc::kStopPending) {
      log::info(kMaintenanceLogTarget,
                "W32Time stop request returned an error, but service is already {}; continuing restoration",
                service_state_word(*state));
    } else {
      log::warn(kMaintenanceLogTarget,
                "W32Time stop request failed and service remains {}; continuing restoration anyway: {}",
                service_state_word(*state), stop_error);
    }
  }
  // The wait also follows a failed stop request, so a service that stays running can hold the
  // caller for the full state limit.
  if (auto waited = wait_for_w32time_state(tools, platform::svc::kStopped); !waited)
    log::warn(kMaintenanceLogTarget,
              "Timed out waiting for W32Time to stop after temporary startup; continuing anyway: {}",
              waited.error().text());
}

// The resync attempts (steps after the service runs): the first, and on its failure the queries
// and the rediscover attempt.
std::expected<void, OptimizerRunError> resync_attempts(const TimeResyncTools& tools) {
  const std::vector<std::string> resync{"/resync"};
  auto first = run_w32tm(tools, resync);
  // A w32tm run that could not be completed ends the attempts at once; only a run that finished
  // with a nonzero exit code leads to the fallback.
  if (!first) return std::unexpected(resync_failed(first.error().text()));
  // Kept beyond the log line, because the final error quotes the first attempt next to the second.
  const std::string first_text = describe_command_output(*first);
  if (first->exit_code == 0) {
    log::info(kMaintenanceLogTarget, "w32tm /resync succeeded: {}", first_text);
    return {};
  }
  log::warn(kMaintenanceLogTarget, "w32tm /resync failed: {}", first_text);
  // The queries run between the two attempts, so the log shows the time source and status as the
  // first failure left them.
  log_w32tm_query(tools, "source");
  log_w32tm_query(tools, "status");
  const std::vector<std::string> rediscover{"/resync", "/rediscover"};
  auto second = run_w32tm(tools, rediscover);
  if (!second) return std::unexpected(resync_failed(second.error().text()));
  const std::string second_text = describe_command_output(*second);
  if (second->exit_code == 0) {
    log::info(kMaintenanceLogTarget, "w32tm /resync /rediscover succeeded after fallback: {}", second_text);
    return {};
  }
  return std::unexpected(resync_failed(
      fmt::format("w32tm resync failed; first attempt: {}; rediscover attempt: {}", first_text, second_text)));
}

}  // namespace

// With exit code 0, output "ok" plus a line break and no error output, the text is:
// exit_code=Some(0), stdout=ok, stderr=<empty>.
std::string describe_command_output(const CommandOutput& output) {
  return fmt::format("exit_code=Some({}), stdout={}, stderr={}", output.exit_code, stream_text(output.out),
                     stream_text(output.err));
}

std::string_view service_state_word(std::uint32_t state) {
  switch (state) {
    case platform::svc::kStopped: return "stopped";
    case platform::svc::kStartPending: return "start_pending";
    case platform::svc::kStopPending: return "stop_pending";
    case platform::svc::kRunning: return "running";
    default: return "other";
  }
}

platform::WinPath w32tm_path(platform::SystemEnvironment& environment) {
  // The full path is built from the environment, with a fixed Windows folder as fallback when
  // SystemRoot is not set.
  const std::string root = environment.variable("SystemRoot").value_or("C:\\Windows");
  return platform::WinPath(root).join("System32").join("w32tm.exe");
}

std::expected<CommandOutput, diagnostics::IoError> run_program_to_end(platform::Processes& processes,
                                                                      const platform::WinPath& image,
                                                                      std::span<const std::string> args) {
  // The caller's thread drives the child's pipes: the operation blocks for the whole run.
  runtime::LocalSet local;
  // The lambda is called in place, and its temporary closure lives until block_on returns. That
  // keeps the captured references valid while the coroutine is suspended; a closure destroyed
  // earlier would leave them dangling.
  auto done = local.block_on([&]() -> asio::awaitable<std::expected<CommandOutput, diagnostics::IoError>> {
    platform::SpawnOptions options;
    options.image = image;
    options.arguments.assign(args.begin(), args.end());
    options.pipe_stdout = true;
    options.pipe_stderr = true;
    auto spawned = processes.spawn(co_await asio::this_coro::executor, options);
    if (!spawned) co_return std::unexpected(diagnostics::IoError::from_os(spawned.error()));
    auto output = co_await platform::collect_child_output(**spawned, {});
    // Without an exit code the run counts as failed, and the output already collected is
    // discarded.
    if (!output.exit_code) co_return std::unexpected(diagnostics::IoError::from_os(output.exit_code.error()));
    // The exit code is stored as signed, so a status of 0x80070426 appears as -2147023834 in logs
    // and errors.
    co_return CommandOutput{static_cast<std::int32_t>(*output.exit_code), std::move(output.out.bytes),
                            std::move(output.err.bytes)};
  }());
  // There are two layers of failure: this one is block_on itself failing, while spawn and exit
  // code errors are inside *done.
  if (!done) return std::unexpected(diagnostics::IoError::custom(diagnostics::IoErrorKind::Other, done.error().text));
  return std::move(*done);
}

std::expected<CommandOutput, diagnostics::IoError> run_w32tm(const TimeResyncTools& tools,
                                                             std::span<const std::string> args) {
  return run_program_to_end(*tools.processes, w32tm_path(*tools.environment), args);
}

// Polls until the service reports the wanted state. A failed query ends the wait immediately and
// is not retried.
std::expected<void, diagnostics::WindowsError> wait_for_w32time_state(const TimeResyncTools& tools,
                                                                      std::uint32_t state) {
  // The steady clock is unaffected by changes to the system time, which a resync may well adjust.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto current = platform::query_service_state(*tools.scm, kTimeServiceName);
    if (!current) return std::unexpected(diagnostics::windows_error(current.error()));
    // Tested before the limit, so a service already in the wanted state succeeds even with a limit
    // of zero.
    if (*current == state) return {};
    if (std::chrono::steady_clock::now() - start >= tools.durations.state_limit)
      return std::unexpected(diagnostics::WindowsError{
          platform::win::kEFail,
          fmt::format("timed out waiting for service '{}' to enter state {} (current state: {})", kTimeServiceName,
                      service_state_word(state), service_state_word(*current))});
    // The limit is checked only between sleeps, so the wait can overrun by about one poll: with a
    // 10 s limit and a 3 s poll, it gives up at about 12 s.
    std::this_thread::sleep_for(tools.durations.state_poll);
  }
}

std::expected<void, OptimizerRunError> resync_time(const TimeResyncTools& tools) {
  auto initial = platform::query_service_state(*tools.scm, kTimeServiceName);
  if (!initial) return std::unexpected(resync_failed(windows_text(initial.error())));
  log::info(kMaintenanceLogTarget, "starting W32Time resync; initial service state={}", service_state_word(*initial));

  // Set only after a successful start, and it alone decides about the stop at the end. A service
  // that was already running or starting is therefore left running.
  bool started_temporarily = false;
  const auto start = [&]() -> std::expected<void, OptimizerRunError> {
    if (auto r = platform::start_service_enabling_if_disabled(*tools.scm, kTimeServiceName); !r)
      return std::unexpected(resync_failed(windows_text(r.error())));
    started_temporarily = true;
    return {};
  };
  switch (*initial) {
    case platform::svc::kRunning: break;
    case platform::svc::kStopped:
      log::info(kMaintenanceLogTarget, "W32Time is stopped; starting it before resync");
      if (auto r = start(); !r) return r;
      break;
    // The service has to reach stopped before it can be started again. As this start also counts
    // as temporary, the service is stopped once more after the resync.
    case platform::svc::kStopPending:
      log::info(kMaintenanceLogTarget, "W32Time is stop-pending; waiting for it to stop before restart");
      if (auto r = wait_for_w32time_state(tools, platform::svc::kStopped); !r)
        return std::unexpected(resync_failed(r.error().text()));
      if (auto r = start(); !r) return r;
      break;
    case platform::svc::kStartPending:
      log::info(kMaintenanceLogTarget, "W32Time is already start-pending; waiting for it to finish starting");
      break;
    // Other states, such as paused, get no start request; the wait below either sees the service
    // running or ends with a timeout error.
    default:
      log::info(kMaintenanceLogTarget, "W32Time is in a non-running state ({}); attempting to wait for running",
                service_state_word(*initial));
      break;
  }
  if (*initial != platform::svc::kRunning) {
    // A service started here that never reached running is left as it is.
    if (auto r = wait_for_w32time_state(tools, platform::svc::kRunning); !r)
      return std::unexpected(resync_failed(r.error().text()));
  }

  // The result is held, not returned directly, so that the service is restored after failed
  // attempts as well as successful ones.
  auto result = resync_attempts(tools);
  if (started_temporarily) restore_stopped(tools);
  return result;
}

}  // namespace vexa::optimizer
