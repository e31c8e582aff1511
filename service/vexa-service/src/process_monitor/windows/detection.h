#pragma once
// Game detection: which processes count as games and what their records hold.
//
// A process is a game when its executable is in the games registry (six ambiguous names only
// under a known install path), when its key is one of the desktop's tracked keys (an arbitrary
// override), or when a tracked game started it and the parent passes an identity check (an
// inherited process, which carries the game's key and display name). Registry games outrank
// overrides. Pure functions over their inputs, run on the monitor's actor, except the ring of
// recent child starts, which the actor owns.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "service/vexa-service/src/process_monitor/types.h"

namespace vexa::service::process_monitor {

// The registry entry of `name`'s process key, or nothing (also when the lookup itself is absent).
[[nodiscard]] std::optional<RegistryGame> lookup_registry_game(const GamesRegistryLookup& registry,
                                                               std::string_view name);

// Classifies one process by name and image path; the record's sequence number, parent and root
// are empty and its creation time 0 (callers fill them in).
[[nodiscard]] std::optional<TrackedProcess> detect_game_by_path(std::string_view name,
                                                                std::optional<std::string_view> image_path,
                                                                const GamesRegistryLookup& registry,
                                                                const std::set<std::string>& tracked_keys);

// Whether a process named `name` can be a game by its name: the registry knows the name (its path
// may still rule it out) or it is one of the tracked keys. False: only a tracked parent can make it
// one.
[[nodiscard]] bool may_be_game_by_name(std::string_view name, const GamesRegistryLookup& registry,
                                       const std::set<std::string>& tracked_keys);

// The same executable name and, when both are known, the same creation time.
[[nodiscard]] bool is_same_process_instance(const Observation& observation, const TrackedProcess& record);

[[nodiscard]] std::optional<std::uint64_t> carried_sequence_number(const Observation& observation,
                                                                   const TrackedMap& previous);

// The inherited record of a child whose parent is tracked and passes the identity check.
[[nodiscard]] std::optional<TrackedProcess> inherit_from_tracked_parent(const Observation& observation,
                                                                        const TrackedMap& tracked);

// A fresh tracked map for a whole inventory: direct classification, carried-over inherited
// records whose root game is still the same instance, then inheritance to a fixed point.
[[nodiscard]] TrackedMap classify_process_inventory(std::span<const InventoryEntry> entries,
                                                    const GamesRegistryLookup& registry,
                                                    const std::set<std::string>& tracked_keys,
                                                    const TrackedMap& previous);

// Differ in a way the desktop must hear of (sequence numbers and parents never count).
[[nodiscard]] bool tracked_process_differs(const TrackedProcess& a, const TrackedProcess& b);

// Recent child starts of tracked processes whose identity could no longer be read: a later
// notification of the same child (sequence number and pid) finds its parent here.
struct RecentStart {
  ProcessRef parent;
  std::chrono::steady_clock::time_point recorded;
  std::uint64_t sequence_number = 0;
  std::uint32_t pid = 0;
};
using RecentStarts = std::deque<RecentStart>;
inline constexpr std::size_t kRecentStartsLimit = 256;
inline constexpr std::chrono::seconds kRecentStartMaxAge{30};

void record_inherited_child(RecentStarts& ring, std::uint32_t pid, std::string_view name,
                            std::optional<std::uint64_t> sequence_number, const std::optional<ProcessRef>& parent,
                            const TrackedMap& tracked, std::chrono::steady_clock::time_point now);

// The parent recorded for (sequence number, pid) less than 30 s ago, newest first.
[[nodiscard]] std::optional<ProcessRef> find_recent_parent(const RecentStarts& ring, std::uint64_t sequence_number,
                                                           std::uint32_t pid,
                                                           std::chrono::steady_clock::time_point now);

}  // namespace vexa::service::process_monitor
