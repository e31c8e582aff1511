#pragma once
// Shorter waits for end-to-end runs: "<root>/durations.json" maps a program's duration names to
// milliseconds ({"vpn.initial_timeout": 2000}). Only the programs' entry points on this machine
// read it; without the file (or a name) the built-in duration stands.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::platform::host {

inline constexpr const char* kDurationOverridesFile = "durations.json";

[[nodiscard]] std::optional<std::chrono::milliseconds> duration_override(const std::filesystem::path& root,
                                                                         std::string_view name);

// Log targets an end-to-end run reads at TRACE: "<root>/trace_targets.json" holds a list of target
// texts (["vexa_service::vpn_service"]). Nothing without the file or for any other content.
inline constexpr const char* kTraceTargetsFile = "trace_targets.json";
[[nodiscard]] std::vector<std::string> trace_log_targets(const std::filesystem::path& root);

}  // namespace vexa::platform::host
