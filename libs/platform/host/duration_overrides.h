#pragma once
// Shorter waits for end-to-end runs: "<root>/durations.json" maps a program's duration names to
// milliseconds ({"vpn.initial_timeout": 2000}). Only the programs' entry points on this machine
// read it; without the file (or a name) the built-in duration stands.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vexa::platform::host {

inline constexpr const char* kDurationOverridesFile = "durations.json";

[[nodiscard]] std::optional<std::chrono::milliseconds> duration_override(const std::filesystem::path& root,
                                                                         std::string_view name);

}  // namespace vexa::platform::host
