#pragma once
// Tray icons kept as records under the host root, "<root>/desktop/trays/<id>.json": what the
// headless back-end shows, and what the GTK back-end shows when no status-notifier host runs.
// Record: {"id","tooltip","title","visible","showMenuOnLeftClick","icon":{"width","height"},
// "menu":[{"id","text","enabled","separator","checked"?,"children"?}]}.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/json/value.h"
#include "libs/shell/tray.h"

namespace vexa::shell {

[[nodiscard]] std::filesystem::path trays_folder(const std::filesystem::path& root);
[[nodiscard]] json::Value tray_record_json(const TrayIcon& tray);
bool write_tray_record(const std::filesystem::path& root, const TrayIcon& tray);
void remove_tray_record(const std::filesystem::path& root, std::string_view id);
// Test handle: the record of tray `id` as JSON, when it exists.
[[nodiscard]] std::optional<json::Value> read_tray_record(const std::filesystem::path& root, std::string_view id);

// Test handle: a tray event in the form the headless host's tray-event handle takes:
// {"tray","kind":"Click"|"DoubleClick"|"Enter"|"Move"|"Leave"|"MenuItem","item"?,"button"?,
//  "state"?:"Up"|"Down","rect"?:{"units":"Physical"|"Logical","x","y","width","height"}}.
[[nodiscard]] json::Value tray_event_json(const TrayEvent& event);
[[nodiscard]] std::expected<TrayEvent, std::string> tray_event_from_json(const json::Value& value);

}  // namespace vexa::shell
