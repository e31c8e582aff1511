#pragma once
// The power group of the Windows-customise status: the active plan with its name, what the machine
// supports, the six idle time-outs (screen off, sleep, hibernate; plugged in and on battery) and
// which of them a policy fixes; the same with the plan personality's defaults; and writing one
// time-out of the active plan. Synchronous; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "libs/platform/platform.h"
#include "src/contract/personalize_records.h"
#include "src/personalize/bool_settings.h"

namespace vexa::app::personalize {

inline constexpr std::string_view kPowerTarget = "VEXA::personalize::power";

[[nodiscard]] contract::PowerSettings read_power_settings(const platform::Platform& p);
// The defaults of the active plan's personality in place of its values.
[[nodiscard]] contract::PowerSettings read_power_defaults(const platform::Platform& p);
// Sets the time-out field named by `key` ("sleepBattery", ...; exact); any other key changes nothing.
void set_power_timeout_field(contract::PowerSettings& record, std::string_view key, std::uint32_t value);

// `name` is the id after "power.". The plan id must be the active plan's GUID (ASCII case ignored).
[[nodiscard]] CustomizeResult set_power_timeout(const platform::Platform& p, std::string_view name, std::int32_t value,
                                                std::optional<std::string_view> power_plan_id);

}  // namespace vexa::app::personalize
