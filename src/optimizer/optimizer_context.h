#pragma once
// What the optimizer's commands work with: the program's shared objects, made once at start-up
// and handed to the group in one `OptimizerContext` (built by the setup from the very objects it
// registered, src/setup/area_contexts.h). The command entry takes the context once and hands it
// down; nothing below it looks objects up in the shell.
//
// The members are set in the program; a test shell leaves out what its commands never reach
// (a null member there is what a missing registration was before). `installed_apps`, `streams`
// and `redistributable_durations` may be null in the program too, as the commands allow.

#include <memory>

#include "libs/platform/file_streams.h"
#include "libs/shell/shell.h"
#include "src/app/app.h"
#include "src/app/own_data.h"
#include "src/installed_apps/catalog.h"
#include "src/optimizer/action_lifecycle.h"
#include "src/optimizer/redistributables.h"
#include "src/options/option_store.h"
#include "src/state/shared_state.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app::optimizer {

struct OptimizerContext {
  // Emits the installer's details to the windows and reads the program's identifier.
  shell::Shell& shell;
  std::shared_ptr<AppServices> app;
  std::shared_ptr<ActionRunTable> action_runs;
  std::shared_ptr<ServiceRequestSender> service_requests;
  // The scheduler commands: the store lock (with the schedule's change counter), the stores and
  // the scheduler's channel.
  std::shared_ptr<OptimizerReportStoreLock> report_lock;
  std::shared_ptr<FrontendStores> stores;
  std::shared_ptr<OptimizerSchedulerSender> scheduler;
  std::shared_ptr<OptionDatabase> options;
  std::shared_ptr<installed_apps::InstalledAppsCatalog> installed_apps;
  // The CPU as the service last described it (build_bat_file).
  std::shared_ptr<LastSystemSnapshot> system_snapshot;
  std::shared_ptr<CpuInfoSlot> cpu_info;
  std::shared_ptr<ProgramList> programs;
  std::shared_ptr<platform::FileStreams> streams;
  std::shared_ptr<RedistributableDurations> redistributable_durations;
  // The host's own tables, part of the program's data that build_bat_file refuses to write into.
  std::shared_ptr<PlatformStateFolder> platform_state;
};

}  // namespace vexa::app::optimizer
