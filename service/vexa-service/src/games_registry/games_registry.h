#pragma once
// The service's built-in tables keyed by a game's process key (the lower-case executable file name
// without its ".exe" ending):
//   - the games registry: 558 known games with their display names, sent to every desktop client
//     as the first message after the system snapshot (`GamesRegistry`, ServerMessage 15), and, as
//     the executable games registry keyed by "<key>.exe", the process monitor's list of games;
//   - the latency probe overrides: the games whose server round trip is measured by a TCP connect
//     to a fixed port instead of an ICMP echo.
// Both are compiled-in data, read-only and safe to use from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/ipc/game_reports.h"

namespace vexa::service::games_registry {

struct KnownGame {
  std::string_view process_key;   // "quake3"
  std::string_view display_name;  // "Quake III"
};

inline constexpr std::size_t kKnownGameCount = 558;

// The table in its fixed order; no two rows share a process key.
[[nodiscard]] std::span<const KnownGame> known_games();

// A fresh map of every row: process key -> {display name, no creation time}, built with room for
// all rows. Its iteration order carries no meaning.
[[nodiscard]] ipc::GamesMap build_games_registry();

// The process monitor's registry: "<key>.exe" -> (process key, display name).
using ExecutableGamesRegistry = std::unordered_map<std::string, std::pair<std::string, std::string>>;
[[nodiscard]] ExecutableGamesRegistry build_executable_games_registry();

struct LatencyProbeOverride {
  std::uint16_t port = 0;
  std::uint8_t mode = 0;  // 1: TCP connect to `port`; any other value: ICMP echo
  friend bool operator==(const LatencyProbeOverride&, const LatencyProbeOverride&) = default;
};
inline constexpr std::uint8_t kLatencyProbeModeTcp = 1;

// The override of `process_key` (matched exactly), if any.
[[nodiscard]] std::optional<LatencyProbeOverride> latency_probe_override(std::string_view process_key);

}  // namespace vexa::service::games_registry
