#pragma once
// Power schemes on this machine: one table "<root>/power/schemes.json"
//   {"active": "381b4222-f694-41f0-9685-ff5bb260df2e",          (null or absent: no active scheme)
//    "schemes": {"<scheme guid>": {"name": "Balanced", "personality": "<guid>",
//                                  "values": {"<subgroup guid>/<setting guid>": {"ac": 600, "dc": 300}}}},
//    "defaults": {"<personality guid>": {"<subgroup guid>/<setting guid>": {"ac": 600, "dc": 300}}},
//    "capabilities": {"s1": false, "s2": false, "s3": true, "s4": true, "hiberFile": true,
//                     "battery": false, "aoac": false},
//    "policyDenied": ["<setting guid>/ac", ...]}                 (access check answers 1260)
// GUIDs in lower case without braces. Without the file the machine has the Balanced scheme, active,
// with Windows' Balanced values and defaults. Writes change the table.
// Faults: power.{active_scheme,set_active_scheme,friendly_name,capabilities,read_value_index,
// read_value,read_default_index,write_value_index}.

#include <filesystem>
#include <memory>

#include "libs/platform/power_schemes.h"

namespace vexa::platform::host {

inline constexpr std::string_view kBalancedScheme = "381b4222-f694-41f0-9685-ff5bb260df2e";

[[nodiscard]] std::shared_ptr<PowerSchemes> make_power_schemes(const std::filesystem::path& root);

// Test handles: the whole table as JSON text (written as it is; read with the defaults filled in).
bool write_power_table(const std::filesystem::path& root, std::string_view json_text);
[[nodiscard]] std::string read_power_table(const std::filesystem::path& root);

}  // namespace vexa::platform::host
