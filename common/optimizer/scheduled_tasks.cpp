#include "common/optimizer/scheduled_tasks.h"

#include <fmt/format.h>

#include "common/optimizer/tweaks.h"
#include "libs/runtime/log.h"

namespace vexa::optimizer {

namespace {

SchedulerError scheduler_error(platform::WinError e) { return diagnostics::windows_error(e); }

void record_task(std::vector<ipc::VerificationExpectation>& expectations, const ipc::ScheduledTaskSetting& setting) {
  expectations.emplace_back(ipc::expectation::Task{setting.task_path, setting.enabled});
}

}  // namespace

std::expected<std::unique_ptr<platform::TaskService>, SchedulerError> connect_task_scheduler(
    platform::TaskScheduler& scheduler) {
  auto service = scheduler.connect();
  if (!service) return std::unexpected(scheduler_error(service.error()));
  if (!*service) return std::unexpected(SchedulerError{0x80004003, "Invalid pointer"});
  return std::move(*service);
}

std::expected<bool, SchedulerError> query_task_enabled(platform::TaskService& service, std::string_view name) {
  auto enabled = service.task_enabled(name);
  if (!enabled) return std::unexpected(scheduler_error(enabled.error()));
  return *enabled;
}

bool is_absent_task_error(const SchedulerError& e) {
  return e.hresult == platform::task_scheduler::kAccountInformationNotSet ||
         e.hresult == platform::task_scheduler::kTaskNotFound;
}

std::expected<std::vector<std::string>, SchedulerError> update_scheduled_tasks(
    platform::TaskScheduler& scheduler, std::span<const ipc::ScheduledTaskSetting> selection) {
  log::info(kSchedulerLogTarget, "[Scheduler] Updating {} scheduled tasks", selection.size());
  auto service = connect_task_scheduler(scheduler);
  if (!service) return std::unexpected(service.error());
  std::vector<std::string> errors;
  for (const auto& setting : selection) {
    auto present = (*service)->task_enabled(setting.task_path);
    if (!present) {
      log::debug(kSchedulerLogTarget, "[Scheduler] Task '{}' not found in scheduler", setting.task_path);
      errors.push_back(
          fmt::format("failed to update task {}: {}", setting.task_path, scheduler_error(present.error()).text()));
      continue;
    }
    if (auto set = (*service)->set_task_enabled(setting.task_path, setting.enabled); !set) {
      errors.push_back(
          fmt::format("failed to update task {}: {}", setting.task_path, scheduler_error(set.error()).text()));
      continue;
    }
    log::info(kSchedulerLogTarget, "[Scheduler] Successfully updated task '{}'", setting.task_path);
  }
  const std::size_t succeeded = selection.size() > errors.size() ? selection.size() - errors.size() : 0;
  log::info(kSchedulerLogTarget, "[Scheduler] Task scheduler update completed: {} successful, {} errors", succeeded,
            errors.size());
  return errors;
}

void check_scheduled_tasks(platform::TaskScheduler& scheduler, std::span<const ipc::ScheduledTaskSetting> selection,
                           ipc::OptimizerRuntimeResults& results,
                           std::vector<ipc::VerificationExpectation>& expectations) {
  auto service = connect_task_scheduler(scheduler);
  if (!service) {
    for (const auto& setting : selection) {
      log::warn(kRunLogTarget, "optimizer could not query scheduled task '{}': {}", setting.task_path,
                service.error().text());
      record_task(expectations, setting);
    }
    return;
  }
  for (const auto& setting : selection) {
    auto enabled = query_task_enabled(**service, setting.task_path);
    if (enabled) {
      record_task(expectations, setting);
    } else if (is_absent_task_error(enabled.error())) {
      log::warn(kRunLogTarget, "optimizer skipping verification for absent scheduled task '{}'", setting.task_path);
      results.application_diagnostics.push_back(
          {ipc::diagnostic_target::Operation{ipc::OptimizerApplicationOperation::ScheduledTasks},
           fmt::format("scheduled task '{}' is not present", setting.task_path)});
    } else {
      log::warn(kRunLogTarget, "optimizer could not query scheduled task '{}': {}", setting.task_path,
                enabled.error().text());
      record_task(expectations, setting);
    }
  }
}

}  // namespace vexa::optimizer
