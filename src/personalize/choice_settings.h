#pragma once
// The settings of the personalisation catalogue that take a numbered choice (17 ids): Start and
// taskbar layout values, the Alt-Tab mode, the Control Panel view, the night-light strength and
// the six power time-outs of the active plan. Values are clamped to each row's range; only a
// negative power time-out is refused. Only writes; the caller notifies the shell. Synchronous.

#include <cstdint>
#include <optional>
#include <string_view>

#include "libs/platform/platform.h"
#include "src/personalize/bool_settings.h"

namespace vexa::app::personalize {

// `power_plan_id`: the active plan's GUID text as the page last read it (power ids only).
[[nodiscard]] CustomizeResult set_choice_setting(const platform::Platform& p, std::string_view id, std::int32_t value,
                                                 std::optional<std::string_view> power_plan_id);

}  // namespace vexa::app::personalize
