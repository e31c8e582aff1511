#pragma once
// The CustomPowerPlan tweak: a private copy of Windows' Ultimate Performance scheme made the active
// plan (or, switched off, Balanced again), with the user's time-outs kept. The copy the service
// manages is recorded under HKLM\Software\VEXA\Optimizer so repeated passes reuse it; the copies
// that were left behind are deleted once. A machine with a battery is left alone. One run at a time
// in the process. Blocking; log target common::optimizer::run::platform_impl::tweaks.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/diagnostics/io_error.h"
#include "common/optimizer/power_timeouts.h"
#include "libs/platform/power_schemes.h"
#include "libs/platform/registry.h"
#include "libs/platform/wmi.h"

namespace vexa::optimizer {

inline constexpr std::string_view kUltimatePerformanceScheme = "e9a42b02-d5df-448d-aa00-03f14749eb61";
inline constexpr std::string_view kBalancedPowerScheme = "381b4222-f694-41f0-9685-ff5bb260df2e";
inline constexpr std::string_view kOptimizerStateKey = "Software\\VEXA\\Optimizer";
inline constexpr std::string_view kManagedPowerSchemeValue = "ManagedPowerScheme";
inline constexpr std::string_view kUntrackedSchemesRemovedValue = "UntrackedPowerSchemesRemoved";

struct CustomPowerPlanTools {
  platform::Registry& registry;
  platform::PowerSchemes& power;
  platform::WmiLocator& wmi;
};

struct CustomPowerPlanOutcome {
  enum class Kind : std::uint8_t { Skipped, Applied, Failed };
  Kind kind = Kind::Skipped;
  std::string scheme;            // Applied: the plan meant to be active, lower-case hyphenated
  PowerResult switched;          // Applied: the switch's outcome
  diagnostics::IoError failure;  // Failed

  [[nodiscard]] static CustomPowerPlanOutcome skipped() { return {}; }
  [[nodiscard]] static CustomPowerPlanOutcome applied(std::string scheme, PowerResult switched) {
    return {Kind::Applied, std::move(scheme), std::move(switched), {}};
  }
  [[nodiscard]] static CustomPowerPlanOutcome failed(diagnostics::IoError failure) {
    return {Kind::Failed, {}, {}, std::move(failure)};
  }
};

// True when "SELECT Name FROM Win32_Battery" in ROOT\CIMV2 returns a row; any WMI failure is false.
[[nodiscard]] bool machine_has_battery(platform::WmiLocator& wmi);

// A GUID in hyphenated, braced or plain 32-digit form, either case.
[[nodiscard]] std::optional<platform::Guid> parse_scheme_guid(std::string_view text);

[[nodiscard]] CustomPowerPlanOutcome apply_custom_power_plan(const CustomPowerPlanTools& tools, bool enabled);

}  // namespace vexa::optimizer
