/*
 * Waits for the service's tasks in a fixed order and turns each outcome into a log line.
 * join_service_tasks moves plain tasks into two helpers: join_logged waits without a limit,
 * join_with_grace races the task against a timer. A task's failure is logged and does not stop the
 * sequence; a failed stop-pending report does, and the handles still left are then released
 * unjoined. The optimizer host's handle is only borrowed, so that it can still be aborted.
 */
#include "service/vexa-service/src/main/join.h"

#include <optional>
#include <string>
#include <string_view>

#include "libs/runtime/log.h"
#include "libs/runtime/select.h"
#include "libs/runtime/timer.h"

namespace vexa::service {
namespace {

constexpr auto kTarget = "vexa_service";
constexpr auto kProcessMasksTarget = "vexa_service::process_masks";

// The failure text of a task's result: its panic or cancellation, or the error it returned.
std::optional<std::string> failure_of(const runtime::TaskResult<void>& result) {
  if (!result) return result.error().text;
  return std::nullopt;
}
std::optional<std::string> failure_of(const runtime::TaskResult<ActorResult>& result) {
  // Two levels can fail: the outer result when the task itself did not finish, the inner one when
  // it ran and returned an error. The outer check comes first because the inner result exists only
  // when the outer one holds a value.
  if (!result) return result.error().text;
  if (!*result) return result->error();
  return std::nullopt;
}

template <typename T>
void log_outcome(const runtime::TaskResult<T>& result, std::string_view success, std::string_view failure_prefix) {
  if (auto failure = failure_of(result)) {
    // The prefix brings its own separator: "vpn host failed: " and the text "timeout" give "vpn
    // host failed: timeout".
    log::error(kTarget, "{}{}", failure_prefix, *failure);
  } else {
    log::info(kTarget, "{}", success);
  }
}

template <typename T>
asio::awaitable<void> join_logged(runtime::TaskHandle<T> handle, std::string_view success,
                                  std::string_view failure_prefix) {
  // There is no time limit here: a task that does not end holds up the sequence until the caller's
  // time-out. The text views must outlive this wait, which the literals passed below do.
  auto result = co_await handle.join();
  log_outcome(result, success, failure_prefix);
}

// Waits for the task or the grace period, whichever comes first; the handle is released either way.
asio::awaitable<void> join_with_grace(runtime::TaskHandle<void> handle, std::chrono::nanoseconds grace,
                                      std::string_view success, std::string_view failure_prefix,
                                      std::string_view grace_line) {
  // Index 0 is the finished task and index 1 the timer, so the order of the arguments decides the
  // branches below.
  auto event = co_await runtime::select(handle.on_done(), runtime::after(grace));
  if (event.index() == 0) {
    log_outcome(std::get<0>(event), success, failure_prefix);
  } else {
    log::warn(kTarget, "{}", grace_line);
  }
}

}  // namespace

asio::awaitable<platform_windows::StatusResult> join_service_tasks(ServiceTaskHandles tasks,
                                                                   runtime::TaskHandle<ActorResult>& optimizer_host,
                                                                   platform_windows::ServicePlatform& platform,
                                                                   JoinDurations durations) {
  std::uint32_t checkpoint = 0;
  // The pre-increment makes the first checkpoint 1; the number has to rise with each report for
  // the service control manager to see progress.
  auto report = [&] { return platform.set_stop_pending(++checkpoint, durations.wait_hint); };

  if (auto r = report(); !r) co_return r;
  co_await join_logged(std::move(tasks.frame_monitor), "joined frame monitor handle", "frame handle failed: ");
  if (auto r = report(); !r) co_return r;
  co_await join_logged(std::move(tasks.system_monitor), "joined system monitor handle", "system monitor failed: ");
  if (auto r = report(); !r) co_return r;
  co_await join_logged(std::move(tasks.vpn_host), "joined vpn handle", "vpn host failed: ");
  if (auto r = report(); !r) co_return r;
  co_await join_logged(std::move(tasks.program_updater), "joined program updater handle", "program updater failed: ");
  if (auto r = report(); !r) co_return r;
  co_await join_logged(std::move(tasks.keep_alive), "joined keep-alive handle", "keep-alive task failed: ");
  if (auto r = report(); !r) co_return r;
  co_await join_logged(std::move(tasks.latency_monitor), "joined latency-handle", "latency-handle task failed: ");
  if (auto r = report(); !r) co_return r;

  // No report separates the two background waits: with the default grace of 2 s each they take up
  // to 4 s, which still fits the 5 s wait hint sent with checkpoint 7.
  co_await join_with_grace(
      std::move(tasks.background_control), durations.grace, "joined background-control handle",
      "background-control task failed: ", "background-control did not stop within grace period; abandoning join");
  co_await join_with_grace(
      std::move(tasks.background_isolation), durations.grace, "joined background-isolation handle",
      "background-isolation task failed: ", "background-isolation did not stop within grace period; abandoning join");
  if (auto r = report(); !r) co_return r;

  {
    // Releasing the handle's senders lets the coordinator's channels close once no other sender
    // of them remains; the coordinator then ends.
    auto coordinator = std::move(tasks.coordinator);
    { auto released = std::move(coordinator.requests); }
    { auto released = std::move(coordinator.connections); }
    auto result = co_await coordinator.task.join();
    if (!result) log::error(kProcessMasksTarget, "process-mask coordinator task failed: {}", result.error().text);
    log::info(kTarget, "joined process-mask coordinator");
  }

  // Waiting with on_done leaves the handle with its owner, so it is still there for abort. The
  // abort is not awaited; the last report follows at once.
  auto event = co_await runtime::select(optimizer_host.on_done(), runtime::after(durations.grace));
  if (event.index() == 0) {
    log_outcome(std::get<0>(event), "joined optimizer host handle", "optimizer host failed: ");
  } else {
    log::warn(kTarget, "optimizer did not stop within grace period; aborting");
    optimizer_host.abort();
  }
  co_return report();
}

}  // namespace vexa::service
