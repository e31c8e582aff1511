#pragma once
// The drift scan: after a pass the desktop keeps its expectations, and later asks whether the
// machine still matches. `run_optimizer_scan` evaluates every check of every expectation against
// the live machine (registry values, service startup types and states, scheduled tasks, the active
// power plan) without changing anything, and gives one observation per expectation: Applied when
// every check holds, Failed when a check found something missing or different, Uncertain when
// only read errors stood in the way (or a tweak had no checks). Nothing is fatal.
// The Task Scheduler is connected and the active power scheme queried at most once per scan.
// Blocking; one call on a worker thread, its state dropped at the end.

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/ipc/optimizer_events.h"
#include "common/ipc/verification_contract.h"
#include "libs/platform/processes.h"
#include "libs/platform/registry.h"
#include "libs/platform/service_control.h"
#include "libs/platform/system_environment.h"
#include "libs/platform/task_scheduler.h"

namespace vexa::optimizer {

// The active power scheme as lower-case hyphenated GUID text, or the text of why it is unknown.
using ActivePowerSchemeQuery = std::function<std::expected<std::string, std::string>()>;

struct ScanFacilities {
  platform::Registry& registry;
  platform::ServiceControlManager& services;
  platform::TaskScheduler& tasks;
  ActivePowerSchemeQuery active_power_scheme;
};

[[nodiscard]] ipc::VerificationObservations run_optimizer_scan(
    const ScanFacilities& facilities, std::span<const ipc::VerificationExpectation> expectations);

// Trims each observation to what the desktop acts on: mismatches of service and task checks
// observed as a service or a task, and missing service and task checks, in their order. Registry
// and power-plan diagnostics and every read error go; each observation's status stays, so their
// drift shows in the status alone.
void filter_contract_observations(ipc::VerificationObservations& observations);

// The first white-space separated piece of powercfg's "/getactivescheme" answer that is a GUID once
// "(", ")", "{" and "}" are stripped from its ends, in lower case.
[[nodiscard]] std::expected<std::string, std::string> parse_active_power_scheme(std::string_view output);

// Runs %SystemRoot%\System32\powercfg.exe /getactivescheme to its end: its answer parsed, the
// trimmed standard error of a non-zero exit, or why it could not run.
[[nodiscard]] std::expected<std::string, std::string> query_active_power_scheme(
    platform::Processes& processes, platform::SystemEnvironment& environment);

}  // namespace vexa::optimizer
