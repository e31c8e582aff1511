#pragma once
// Power schemes on this machine: one table "<root>/power/schemes.json"
//   {"active": "381b4222-f694-41f0-9685-ff5bb260df2e",          (null or absent: no active scheme)
//    "schemes": {"<scheme guid>": {"name": "Balanced", "description": "...", "personality": "<guid>",
//                                  "values": {"<subgroup guid>/<setting guid>": {"ac": 600, "dc": 300}}}},
//    "defaults": {"<personality guid>": {"<subgroup guid>/<setting guid>": {"ac": 600, "dc": 300}}},
//    "capabilities": {"s1": false, "s2": false, "s3": true, "s4": true, "hiberFile": true,
//                     "battery": false, "aoac": false},
//    "policyDenied": ["<setting guid>/ac", ...],                 (access check answers 1260)
//    "powercfgOutput": "plain"}                                  (how powercfg.exe prints, below)
// GUIDs in lower case without braces; schemes enumerate in the table's order. Without the file
// the machine has Windows' four plans (Balanced, active, High performance, Power saver, Ultimate
// Performance) with their names, descriptions and three time-outs, and Balanced's defaults. A
// duplicate is appended under a fresh GUID with the source's name, description and values. Writes
// change the table.
// Faults: power.{active_scheme,set_active_scheme,friendly_name,description,enumerate,
// duplicate_scheme,capabilities,read_value_index,read_value,read_default_index,write_value_index},
// power.delete_scheme[.<scheme guid>].
//
// powercfg.exe /getactivescheme prints "Power Scheme GUID: <guid>  (<name>)" for the active scheme:
// "plain" in lower case, "braces" with the GUID in braces, "upper" in upper case, "fail" prints an
// error to standard error and exits with 1 (as it does without an active scheme).

#include <filesystem>
#include <memory>

#include "libs/platform/power_schemes.h"

namespace vexa::platform::host {

inline constexpr std::string_view kBalancedScheme = "381b4222-f694-41f0-9685-ff5bb260df2e";
inline constexpr std::string_view kHighPerformanceScheme = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
inline constexpr std::string_view kPowerSaverScheme = "a1841308-3541-4fab-bc81-f71556f20b4a";
inline constexpr std::string_view kUltimatePerformanceScheme = "e9a42b02-d5df-448d-aa00-03f14749eb61";

inline constexpr std::string_view kPowercfgPlain = "plain";
inline constexpr std::string_view kPowercfgBraces = "braces";
inline constexpr std::string_view kPowercfgUpperCase = "upper";
inline constexpr std::string_view kPowercfgFailure = "fail";

[[nodiscard]] std::shared_ptr<PowerSchemes> make_power_schemes(const std::filesystem::path& root);

// Test handles: the whole table as JSON text (written as it is; read with the defaults filled in).
bool write_power_table(const std::filesystem::path& root, std::string_view json_text);
[[nodiscard]] std::string read_power_table(const std::filesystem::path& root);
// How powercfg.exe prints (one of the four modes above; "plain" when unset or unknown).
[[nodiscard]] std::string_view powercfg_output_mode(const std::filesystem::path& root);
bool set_powercfg_output_mode(const std::filesystem::path& root, std::string_view mode);

}  // namespace vexa::platform::host
