#pragma once
// Tray icons kept as records under the host root, "<root>/desktop/trays/<id>.json": what the
// headless back-end shows, and what the GTK back-end shows when no status-notifier host runs.
// Record: {"id","tooltip","title","visible","showMenuOnLeftClick","icon":{"width","height"},
// "menu":[{"id","text","enabled","separator","checked"?,"children"?}]}.

#include <filesystem>
#include <optional>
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

}  // namespace vexa::shell
