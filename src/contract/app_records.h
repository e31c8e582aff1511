#pragma once
// Small records of the desktop program's own commands and events:
//   `get_capabilities`          {"platform", then the 14 capability flags in kCapabilityNames order}
//   `get_build_info`            {"version", "build_date", "profile", "branch"}
//   `option_changed`            {"key", "value"} (value: the option's JSON value, null once removed)
//   `service_connection_changed` {"connected"}

#include <array>
#include <string>
#include <string_view>

#include "libs/json/value.h"

namespace vexa::app::contract {

inline constexpr std::array<std::string_view, 3> kPlatformNames = {"windows", "linux", "unsupported"};
inline constexpr std::array<std::string_view, 14> kCapabilityNames = {
    "serviceIpc",    "systemMonitor",  "latencyMonitor", "authentication",
    "frameAnalyzer", "processMonitor", "liveBoost",      "optimizer",
    "vpn",           "overlay",        "tray",           "gameTools",
    "diskUsage",     "personalize"};

// Every capability set to `available`.
[[nodiscard]] json::Value capabilities_record(std::string_view platform, bool available);

struct BuildInfo {
  std::string version;
  std::string build_date;  // "%Y-%m-%d %H:%M:%S UTC"
  std::string profile;     // "debug" or "release"
  std::string branch;
};
[[nodiscard]] json::Value build_info_record(const BuildInfo& info);

[[nodiscard]] json::Value option_changed_record(std::string_view key, const json::Value& value);
[[nodiscard]] json::Value service_connection_changed_record(bool connected);

}  // namespace vexa::app::contract
