#pragma once
// The default dispatcher: the 74 commands that no command group lists, each with its handler.
// Names are recognised only at lengths 6 to 41 and compared exactly.
//
// Process-wide flags read here: SERVICE_CONNECTED (set and cleared by the service pipe client as
// it publishes the connection state) and the pre-update flag (set by `pre_update`; the pipe
// client then expects the service to stop, the tray knows an update runs). `update_failed` clears
// it when the install did not happen: the service is started again, the tray icons come back
// and the pipe client, which waited on `update_abandoned_signal`, reconnects.

#include <atomic>
#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "libs/runtime/notify.h"
#include "libs/shell/shell.h"

namespace vexa::app {

inline constexpr std::size_t kShortestCommand = 6;
inline constexpr std::size_t kLongestCommand = 41;

[[nodiscard]] std::atomic<bool>& service_connected_flag();
[[nodiscard]] std::atomic<bool>& update_in_progress_flag();
[[nodiscard]] runtime::Notify& update_abandoned_signal();

// invoke_dispatcher: true when the name is one of the 74 (the invocation is then answered).
bool invoke_dispatcher(shell::Invocation inv);
[[nodiscard]] std::span<const std::string_view> default_command_names();

// Results of the small commands, for their tests.
[[nodiscard]] json::Value capabilities();
[[nodiscard]] json::Value background_control_preset_definitions();
// `version`: the running program's version (its context's).
[[nodiscard]] json::Value build_info(const std::string& version = VEXA_VERSION);
// "2026-12-15T08:12:03.456Z"
[[nodiscard]] std::string rfc3339_millis(std::chrono::system_clock::time_point when);
// The locale name from the system's UTF-16 units: up to the first NUL (none: error 13), failing on
// an unpaired surrogate.
[[nodiscard]] std::expected<std::string, std::string> locale_name_text(std::u16string_view units);

}  // namespace vexa::app
