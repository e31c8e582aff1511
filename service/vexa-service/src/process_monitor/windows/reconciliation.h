#pragma once
// Change lists: what a start notification, an identity lookup of one process or a whole inventory
// changes in the tracked map, as records to add and records to remove (each with an end reason);
// and the reconciliation of the desktop's tracked keys. The functions read the map and never
// change it; the actor applies their results. Log target
// vexa_service::process_monitor::windows::reconciliation.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "service/vexa-service/src/process_monitor/types.h"

namespace vexa::service::process_monitor {

inline constexpr std::string_view kReconciliationLogTarget = "vexa_service::process_monitor::windows::reconciliation";

// Whether the process outlives its record: 0 the record ends with its process (or nothing more is
// known), 1 an override ends while the process runs on, 2 an inherited record ends while the
// process runs on. The values are GameMaskStoppedReason's.
enum class EndReason : std::uint8_t { Ended = 0, OverrideEnded = 1, InheritedEnded = 2 };

struct TrackedRemoval {
  TrackedProcess record;
  std::uint32_t pid = 0;
  EndReason reason = EndReason::Ended;
  friend bool operator==(const TrackedRemoval&, const TrackedRemoval&) = default;
};

struct TrackedProcessChanges {
  std::vector<std::pair<std::uint32_t, TrackedProcess>> added;
  std::vector<TrackedRemoval> removed;
  [[nodiscard]] bool empty() const { return added.empty() && removed.empty(); }
};

// The result of reading one process's identity after a notification.
struct LookupError {
  std::string text;  // the Windows error's display text
};
using IdentityLookup = std::variant<Observation, ProcessGone, LookupError>;

// A start notification whose process could not be identified otherwise (no image path, so the
// six path-ruled registry names are not found from it).
[[nodiscard]] TrackedProcessChanges changes_from_start_notification(
    std::uint32_t pid, std::optional<std::uint64_t> sequence_number, FileTime creation_time,
    std::string_view image_name, const std::optional<ProcessRef>& parent, const GamesRegistryLookup& registry,
    const std::set<std::string>& tracked_keys, const TrackedMap& tracked);

// `label` is "start" or "stop": the notification that caused the lookup.
[[nodiscard]] TrackedProcessChanges changes_from_identity_lookup(std::uint32_t pid, const IdentityLookup& lookup,
                                                                 const GamesRegistryLookup& registry,
                                                                 const std::set<std::string>& tracked_keys,
                                                                 const TrackedMap& tracked, std::string_view label);

[[nodiscard]] TrackedProcessChanges changes_from_inventory(std::span<const InventoryEntry> entries,
                                                           const GamesRegistryLookup& registry,
                                                           const std::set<std::string>& tracked_keys,
                                                           const TrackedMap& tracked);

// The identity read for a start hint, carrying the hint's sequence number and parent, when the
// hint's creation time is known and equals the identity's; otherwise the pid now names another
// process and nothing is returned.
[[nodiscard]] std::optional<Observation> observation_from_start_hint(const ProcessIdentity& identity,
                                                                     FileTime hint_creation_time,
                                                                     std::optional<std::uint64_t> sequence_number,
                                                                     const std::optional<ProcessRef>& parent);

// Tracked-key reconciliation: overrides registered for running processes whose key was added
// (in inventory order), and records dropped because their override key was withdrawn (with the
// processes inherited from them). `tracked` is updated; the caller announces both lists.
struct TrackedKeyChanges {
  std::vector<std::pair<std::uint32_t, TrackedProcess>> registered;
  std::vector<std::pair<std::uint32_t, TrackedProcess>> removed;
};
[[nodiscard]] TrackedKeyChanges reconcile_tracked_keys(std::span<const InventoryEntry> inventory,
                                                       const std::set<std::string>& tracked_keys,
                                                       const GamesRegistryLookup& registry, TrackedMap& tracked);

}  // namespace vexa::service::process_monitor
