#pragma once
// The shell settings facility on this machine: its state is "<root>/shell/state.json"
//   {"windowAnimations": true, "windowArranging": true, "appBarState": 2,
//    "features": {"61754985": 2, ...}}        (absent members: the defaults shown; a feature
//                                               not listed is off, as is every feature when
//                                               "features" is absent)
// and what programs told the shell is appended, in order, to "<root>/shell/shell.log", one JSON
// object a line: {"op":"setting_change","area":"Policy"}, {"op":"assoc_changed"},
// {"op":"open","verb":"open","file":"ms-settings:taskbar"}. An "open" that keeps the process handle
// starts the program for real (the process facility records it) and is not listed here. A "runas"
// asks the elevation switch "<root>/shell/elevation" ("accept", the default, or "decline": the call
// fails with 1223, ERROR_CANCELLED), is listed as {"op":"runas","file":...,"parameters":...,
// "answer":"accepted"|"declined"}, and once accepted starts the program as "open" does.
// Faults: shell.{window_animations,set_window_animations,window_arranging,set_window_arranging,
// shell_execute}; "shell.query_feature" with any code makes the query function absent.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/shell_settings.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<ShellSettings> make_shell_settings(const std::filesystem::path& root);

// Test handles.
struct ShellLogEntry {
  std::string op;          // "setting_change", "assoc_changed", "open"
  std::string text;        // the area, or the opened file ("" for assoc_changed)
  std::string verb;        // "open" for op "open"
  std::string parameters;  // op "runas"
  std::string answer;      // op "runas": "accepted" or "declined"
  friend bool operator==(const ShellLogEntry&, const ShellLogEntry&) = default;
};
[[nodiscard]] std::vector<ShellLogEntry> read_shell_log(const std::filesystem::path& root);
// Sets a feature's enabled state (0 default, 1 disabled, 2 enabled).
bool set_shell_feature(const std::filesystem::path& root, std::uint32_t feature_id, std::uint32_t enabled_state);
// The user's answer to every later elevation prompt.
bool set_elevation_answer(const std::filesystem::path& root, bool accept);
bool set_app_bar_state(const std::filesystem::path& root, std::uint32_t state);

}  // namespace vexa::platform::host
