#pragma once
// The optimizer's scheduled-task step: `update_scheduled_tasks` switches the Enabled flag of each
// selected task, then `check_scheduled_tasks` reads each one back to record what the later drift
// scan must find (a Task expectation with the requested value) or that the task does not exist.
// A task missing at update time is reported twice on purpose: as an update error and as absent.
// Blocking; the pass's worker thread. Log targets common::optimizer::scheduler::platform_impl
// (update) and common::optimizer::run::platform_impl (check).

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "common/diagnostics/io_error.h"
#include "common/ipc/optimizer_events.h"
#include "common/ipc/optimizer_request.h"
#include "common/ipc/verification_contract.h"
#include "libs/platform/task_scheduler.h"

namespace vexa::optimizer {

inline constexpr std::string_view kSchedulerLogTarget = "common::optimizer::scheduler::platform_impl";

using SchedulerError = diagnostics::WindowsError;

[[nodiscard]] std::expected<std::unique_ptr<platform::TaskService>, SchedulerError> connect_task_scheduler(
    platform::TaskScheduler& scheduler);
[[nodiscard]] std::expected<bool, SchedulerError> query_task_enabled(platform::TaskService& service,
                                                                     std::string_view name);
// True for the two answers that mean the task does not exist.
[[nodiscard]] bool is_absent_task_error(const SchedulerError& e);

// One "failed to update task {name}: {error}" per task that could not be switched, or one overall
// error when the Task Scheduler cannot be reached.
[[nodiscard]] std::expected<std::vector<std::string>, SchedulerError> update_scheduled_tasks(
    platform::TaskScheduler& scheduler, std::span<const ipc::ScheduledTaskSetting> selection);
void check_scheduled_tasks(platform::TaskScheduler& scheduler, std::span<const ipc::ScheduledTaskSetting> selection,
                           ipc::OptimizerRuntimeResults& results,
                           std::vector<ipc::VerificationExpectation>& expectations);

}  // namespace vexa::optimizer
