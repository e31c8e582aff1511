#pragma once
// The ordered shutdown: after the shutdown token is cancelled, `join_service_tasks` waits for the
// service's long-lived tasks one after the other in a fixed order, reports a stop-pending
// checkpoint to the service control manager after each stage, and logs one line per task.
// Background control, background isolation and the optimizer host get a grace period instead of
// an unbounded wait; the caller bounds the whole sequence (5 s) and reports STOPPED regardless.
//
// A handle not joined (grace passed, a failed report, the caller's time-out) is released: its
// task runs on until it ends or the runtime is torn down at process end.

#include <chrono>
#include <cstdint>

#include <asio.hpp>

#include "libs/runtime/task.h"
#include "service/vexa-service/src/main/actors.h"
#include "service/vexa-service/src/platform/windows/service_platform.h"

namespace vexa::service {

inline constexpr std::chrono::seconds kJoinGracePeriod{2};
inline constexpr std::chrono::seconds kStopPendingWaitHint{5};

// The handles run_service collected, in join order.
struct ServiceTaskHandles {
  runtime::TaskHandle<void> frame_monitor;
  runtime::TaskHandle<ActorResult> system_monitor;
  runtime::TaskHandle<ActorResult> vpn_host;
  runtime::TaskHandle<ActorResult> program_updater;
  runtime::TaskHandle<void> keep_alive;
  runtime::TaskHandle<void> latency_monitor;
  runtime::TaskHandle<void> background_control;
  runtime::TaskHandle<void> background_isolation;
  CoordinatorHandle coordinator;
};

struct JoinDurations {
  std::chrono::nanoseconds grace = kJoinGracePeriod;
  std::chrono::nanoseconds wait_hint = kStopPendingWaitHint;
};

// Takes the handles over, borrows the optimizer host's handle (aborted when it outlives its grace)
// and the platform. Returns the error of the first failed stop-pending report, else the result
// of the last (checkpoint 9).
[[nodiscard]] asio::awaitable<platform_windows::StatusResult> join_service_tasks(
    ServiceTaskHandles tasks, runtime::TaskHandle<ActorResult>& optimizer_host,
    platform_windows::ServicePlatform& platform, JoinDurations durations = {});

}  // namespace vexa::service
