#pragma once
// The default dispatcher: the 74 commands that no command group lists: a few of its own and the
// tables the areas export (src/app/command_tables.h). Names are recognised only at lengths 6 to 41
// and compared exactly.
//
// Process-wide flags read and set here (SERVICE_CONNECTED, the pre-update flag, the update's
// abandonment) are the low layer's (src/app/process_flags.h): `update_failed` clears the pre-update
// flag when the install did not happen, the service is started again, the tray icons come back and
// the pipe client, which waited on `update_abandoned_signal`, reconnects.

#include <atomic>
#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "libs/runtime/notify.h"
#include "libs/shell/shell.h"
#include "src/app/process_flags.h"
#include "src/app/time_text.h"

namespace vexa::app {

inline constexpr std::size_t kShortestCommand = 6;
inline constexpr std::size_t kLongestCommand = 41;

// invoke_dispatcher: true when the name is one of the 74 (the invocation is then answered).
bool invoke_dispatcher(shell::Invocation inv);
[[nodiscard]] std::span<const std::string_view> default_command_names();

// Results of the small commands, for their tests.
[[nodiscard]] json::Value capabilities();
[[nodiscard]] json::Value background_control_preset_definitions();
// `version`: the running program's version (its context's).
[[nodiscard]] json::Value build_info(const std::string& version = VEXA_VERSION);
// The locale name from the system's UTF-16 units: up to the first NUL (none: error 13), failing on
// an unpaired surrogate.
[[nodiscard]] std::expected<std::string, std::string> locale_name_text(std::u16string_view units);

}  // namespace vexa::app
