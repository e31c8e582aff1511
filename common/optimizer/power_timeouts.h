#pragma once
// Switching the active power scheme while keeping the user's display-off, sleep and hibernate
// time-outs (mains and battery) as they are: the active scheme's six values are copied into the
// target before it is activated, and the copies are undone when one of the writes fails. Also the
// readers the custom power plan needs: the installed schemes and a scheme's name and description.
// Synchronous; the caller serialises switches. Log target common::power_timeouts.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostics/io_error.h"
#include "common/optimizer/power_helpers.h"
#include "libs/platform/guid.h"
#include "libs/platform/power_schemes.h"

namespace vexa::optimizer {

inline constexpr std::string_view kPowerTimeoutsLogTarget = "common::power_timeouts";

// "PluggedIn" (the AC value) or "Battery" (the DC value).
[[nodiscard]] std::string_view power_source_text(platform::PowerSource source);
// "ScreenOff", "Sleep", "Hibernate".
[[nodiscard]] std::string_view power_timeout_kind_text(PowerTimeoutKind kind);

// One planned write into the target scheme: the target's value before it and the active one's.
struct TimeoutChange {
  PowerTimeoutKind kind = PowerTimeoutKind::ScreenOff;
  platform::PowerSource source = platform::PowerSource::Ac;
  std::uint32_t old_value = 0;
  std::uint32_t new_value = 0;
};

using PowerResult = std::expected<void, diagnostics::IoError>;

// Nothing is done when `target` is already active; a failed read changes nothing; a failed write
// puts back what was written (WARN per failed restore) and leaves the old scheme active.
[[nodiscard]] PowerResult switch_power_scheme_keeping_timeouts(platform::PowerSchemes& power,
                                                               const platform::Guid& target);

// Every installed scheme in enumeration order.
[[nodiscard]] std::expected<std::vector<platform::Guid>, diagnostics::IoError> enumerate_power_schemes(
    platform::PowerSchemes& power);
[[nodiscard]] std::expected<std::string, diagnostics::IoError> read_power_scheme_name(platform::PowerSchemes& power,
                                                                                      const platform::Guid& scheme);
[[nodiscard]] std::expected<std::string, diagnostics::IoError> read_power_scheme_description(
    platform::PowerSchemes& power, const platform::Guid& scheme);

}  // namespace vexa::optimizer
