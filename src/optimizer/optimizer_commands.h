#pragma once
// The front-end's optimizer commands (the router's optimizer group of 19 names):
//   inline  get_action_runs, acknowledge_action_run, check_game_mode_enabled, open_windows_update,
//           open_system_recovery, open_restore_point_utility
//   task    health_action, optimizer_action, list_programs and the five scheduler commands
//           (acknowledge_optimizer_scheduler_drift, run_optimizer_scheduler_now,
//           disable_optimizer_scheduler, enable_optimizer_scheduler,
//           update_optimizer_scheduler_frequency)
// list_redistributables, run_network_command, get_game_paths, build_bat_file and clear_event_logs
// are built too; "install_redistributables" runs in this program (redistributables.h).
//
// Action commands answer as soon as their request is queued; the run's course reaches the pages as
// the action-run table's events. Failures answer the error text as a JSON string.
//
// The group works on the `OptimizerContext` (optimizer_context.h) the setup registered: the
// dispatch takes it once and hands it to the command's body.

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "libs/shell/shell.h"
#include "src/optimizer/action_lifecycle.h"
#include "src/optimizer/scheduler_state.h"
#include "src/state/shared_state.h"

namespace vexa::app::optimizer {

inline constexpr std::string_view kOptimizationsTarget = "VEXA::optimizer::windows::optimizations";

// The group's 19 names.
[[nodiscard]] std::span<const std::string_view> optimizer_command_names();
// Takes over the group's 19 names (true); leaves every other invocation unanswered (false).
bool dispatch_optimizer_command(shell::Invocation inv);

// The process's action-run table, emitting through the shell; made once at start-up
// (src/setup/registration.cpp), which hands it to the optimizer's context, the pipe client and the
// drift-check scheduler.
[[nodiscard]] std::shared_ptr<ActionRunTable> make_action_run_table(shell::Shell& shell);

// The scheduler commands' bodies, on the store and the scheduler channel; the caller holds the store
// lock. Each returns null-or-error as the command answers.
struct SchedulerCommandContext {
  FrontendStores* stores = nullptr;
  const runtime::Sender<OptimizerSchedulerCommand>* sender = nullptr;
  // The schedule's change counter (`OptimizerReportStoreLock::schedule_revision`).
  std::atomic<std::uint64_t>* revision = nullptr;
};
[[nodiscard]] std::expected<void, std::string> acknowledge_scheduler_drift(const SchedulerCommandContext& c);
[[nodiscard]] std::expected<void, std::string> run_scheduler_now(const SchedulerCommandContext& c);
[[nodiscard]] std::expected<void, std::string> disable_scheduler(const SchedulerCommandContext& c);
[[nodiscard]] std::expected<void, std::string> enable_scheduler(const SchedulerCommandContext& c);
[[nodiscard]] std::expected<void, std::string> update_scheduler_frequency(const SchedulerCommandContext& c,
                                                                          std::uint32_t cycle_hours);

// The optimizer run's preparation (the caller holds the store lock): the stored contract emptied,
// an enabled schedule switched off. The error carries its description and whether the stored data
// was unreadable.
struct PreparationError {
  std::string description;
  bool unreadable_data = false;
};
[[nodiscard]] std::expected<void, PreparationError> prepare_optimizer_run(const SchedulerCommandContext& c);

}  // namespace vexa::app::optimizer
