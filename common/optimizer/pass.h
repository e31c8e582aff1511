#pragma once
// One optimizer run as the service carries it out with system rights: a restore point opens the
// bracket, the selected Store packages are removed, scheduled tasks switched, service startup types
// set, the selected tweaks applied, and the bracket closed. Progress goes out as uneven increments
// (95 in 14 plan steps, then 5) with random pauses, stage texts on a second channel. Only a
// cancellation (looked at between steps and within every pause) and a refused restore point end the
// run early; every other failure is a log line and a diagnostic. The result holds what was done and
// the expectations a later drift scan checks.
// Blocking; called on a blocking worker thread, never from a coroutine. Log target
// common::optimizer::run::platform_impl.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/ipc/optimizer_events.h"
#include "common/ipc/optimizer_request.h"
#include "common/ipc/verification_contract.h"
#include "common/optimizer/custom_power_plan.h"
#include "common/optimizer/errors.h"
#include "common/optimizer/progress.h"
#include "common/optimizer/services.h"
#include "common/optimizer/tweaks.h"
#include "libs/platform/packages.h"
#include "libs/platform/registry.h"
#include "libs/platform/service_control.h"
#include "libs/platform/system_restore.h"
#include "libs/platform/task_scheduler.h"
#include "libs/runtime/cancellation.h"
#include "libs/runtime/channel.h"
#include "libs/runtime/timer.h"

namespace vexa::optimizer {

// The custom power plan's run (apply_custom_power_plan over the machine's facilities).
using CustomPowerPlanStep = std::function<CustomPowerPlanOutcome(bool enabled)>;

struct OptimizerPassFacilities {
  platform::Registry& registry;
  platform::SystemRestore& restore;
  platform::PackageManager& packages;
  platform::TaskScheduler& tasks;
  platform::ServiceControlManager& services;
  CustomPowerPlanStep custom_power_plan;  // empty: the tweak fails with "custom power plan is unavailable"
  runtime::TimeSource& clock;
  PauseDurations pauses;
  RandomBits random;
};

struct OptimizerPassInputs {
  std::vector<std::string> debloat_selection;  // package identity names
  std::vector<ipc::ScheduledTaskSetting> scheduled_task_selection;
  ServiceSelection service_selection;
  ipc::OptimizerConfig config;  // the tweak fields and skip_restore_points
  std::string user_sid;
  runtime::Sender<float> progress;
  runtime::Sender<std::string> details;
  runtime::CancellationToken cancel;
  runtime::CancellationToken abort;  // cancelled when the run ends on a refused restore point
};

struct OptimizerPassOutcome {
  enum class Kind : std::uint8_t { Completed, Cancelled };
  Kind kind = Kind::Completed;
  ipc::OptimizerRuntimeResults runtime_results;
  std::vector<ipc::VerificationExpectation> expectations;  // Completed only
};

// The wire's service choices (false: the optimised start type, true: Windows' default, absent:
// leave alone) as the services step takes them (0, 1, 2).
[[nodiscard]] ServiceSelection service_selection_from_wire(const std::map<std::string, std::optional<bool>>& services);

[[nodiscard]] std::expected<OptimizerPassOutcome, OptimizerRunError> run_optimizer_pass(
    const OptimizerPassFacilities& facilities, OptimizerPassInputs inputs);

}  // namespace vexa::optimizer
