#pragma once
// Optimizer scheduler start-up, inside the setup: the stored scheduler state is created with its
// defaults when missing, retired checks leave the stored baseline (the schedule follows: drift and
// last result cleared, checked at once or switched off when nothing is left), and the drift-check
// scheduler starts with the one receiving end of the scheduler's channel. No failure stops the
// start: each is one WARN line under `VEXA::optimizer::scheduler`.

#include <optional>

#include "libs/runtime/task.h"
#include "libs/shell/shell.h"
#include "src/optimizer/scheduler.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app {

// The runner's handle when one was started; `durations` shortened by tests.
[[nodiscard]] std::optional<runtime::TaskHandle<void>> start_optimizer_scheduler(
    shell::Shell& shell, FrontendStores& stores, optimizer::SchedulerDurations durations = {});

}  // namespace vexa::app
