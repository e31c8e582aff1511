#pragma once
// Optimizer scheduler start-up, inside the setup: the stored scheduler state is created with its
// defaults when missing, obsolete items leave the stored baseline (frame_monitor/obsolete_tweaks.h;
// the schedule follows: checked at once, or switched off with its drift notice cleared when
// nothing is left; the drift notice and the last result stand while current checks remain), and the drift-check
// scheduler starts with the one receiving end of the scheduler's channel. No failure stops the
// start: each is one WARN line under `VEXA::optimizer::scheduler`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "libs/runtime/task.h"
#include "libs/shell/shell.h"
#include "src/optimizer/scheduler.h"
#include "src/setup/startup_objects.h"
#include "src/stores/frontend_stores.h"

namespace vexa::app {

// The clean-up of the stored baseline and the schedule that follows it (under the report store's
// lock, as the start-up takes it).
// `revision` is the schedule's change counter, bumped when the schedule is switched off.
[[nodiscard]] std::expected<void, std::string> prune_stored_baseline(FrontendStores& stores,
                                                                     std::atomic<std::uint64_t>& revision,
                                                                     std::chrono::system_clock::time_point now);

// The runner's handle when one was started: it takes the scheduler channel's receiving end out of
// `made` (once); `shell` is for the runner's events; `durations` shortened by tests.
[[nodiscard]] std::optional<runtime::TaskHandle<void>> start_optimizer_scheduler(
    shell::Shell& shell, StartupObjects& made, FrontendStores& stores, optimizer::SchedulerDurations durations = {});

}  // namespace vexa::app
