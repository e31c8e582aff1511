#pragma once
// Optimizer scheduler start-up, inside the setup: the stored scheduler state is created with its
// defaults when missing, retired checks leave the stored baseline (the scheduler follows), and
// the runner starts with the one receiving end of the scheduler's channel. No failure stops the
// start: each is one WARN line under `VEXA::optimizer::scheduler`.
//
// The state and the baseline live in the front-end store "optimizer_reports" under "scheduler"
// and "verificationContract". No check is retired by this version.

#include <optional>

#include "libs/json/value.h"
#include "libs/runtime/task.h"
#include "libs/shell/shell.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app {

inline constexpr std::string_view kOptimizerReportsStore = "optimizer_reports";

// {"cycleHours":24,"enabled":false,"metadata":{"lastRanAt":null,"lastResult":null,"nextDueAt":null,"pendingDrift":false}}
[[nodiscard]] json::Value default_optimizer_scheduler_state();
// The expectations that are still current, in their order.
[[nodiscard]] json::Value prune_retired_checks(const json::Value& expectations);

// The runner's handle when one was started.
[[nodiscard]] std::optional<runtime::TaskHandle<void>> start_optimizer_scheduler(shell::Shell& shell,
                                                                                 FrontendStores& stores);

}  // namespace vexa::app
