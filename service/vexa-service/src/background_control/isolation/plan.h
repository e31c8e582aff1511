#pragma once
// One background isolation plan (`compute_isolation_plan`): the CPU sets the background is
// confined to (at most four logical processors on cores the games do not use, members of the
// preferred named layout first), the application and service host processes confined to them,
// and why the separation from the games may be imperfect. The process-mask coordinator applies
// the plan; this code changes nothing on the machine and keeps nothing between runs.
//
// Runs on a blocking-pool thread (the platform's calls block), one run at a time per actor, over
// read-only inputs: the actor's input copy, the process monitor's inventory, the previous plan's
// assignments.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ipc/live_boost.h"
#include "common/ipc/live_boost_state.h"
#include "service/vexa-service/src/background_control/isolation/platform.h"
#include "service/vexa-service/src/process_masks/ledger.h"
#include "service/vexa-service/src/process_monitor/types.h"

namespace vexa::service::background_control::isolation {

using ipc::BackgroundIsolationPreset;
using LayoutConstraintReason = ipc::BackgroundIsolationLayoutConstraintReason;
using process_masks::ProcessIdentityKey;

// A process the previous plan confined, as it was then. The identity detail is the kernel event
// sequence number for a process observed with one (kind Sequence), else its creation time.
struct Assignment {
  enum class Kind : std::uint8_t { CreationTime, Sequence };
  Kind kind = Kind::CreationTime;
  std::uint64_t detail = 0;
  process_monitor::FileTime creation_time = 0;
  std::string key;
  friend bool operator==(const Assignment&, const Assignment&) = default;
};
// pid -> assignment; shared read-only between the actor and the job that reads it.
using Assignments = std::shared_ptr<const std::unordered_map<std::uint32_t, Assignment>>;
[[nodiscard]] Assignments no_assignments();

// The complete input of one run; the actor owns one and every job gets a copy.
struct IsolationPolicyInput {
  std::vector<std::string> custom_processes;           // process keys
  std::vector<std::string> custom_services;            // trimmed service names, case kept
  std::vector<std::string> custom_excluded_processes;  // process keys
  std::vector<std::uint32_t> custom_cpu_core_anchors;  // global logical processor numbers
  BackgroundIsolationPreset preset = BackgroundIsolationPreset::Disabled;
  Assignments previous_assignments = no_assignments();
  process_monitor::TrackedGames running_games;  // an inherited entry may be missing from the snapshot
  std::set<std::string> tracked_process_keys;
  std::set<std::string> cleared_process_keys;
  std::uint64_t generation = 0;  // counts content changes
};

struct IsolationPlan {
  std::vector<std::uint32_t> cpu_set_ids;  // the layout, ascending, unique
  std::uint64_t physical_core_count = 0;
  std::uint64_t selected_logical_count = 0;
  std::optional<LayoutConstraintReason> constraint;  // nothing: the layout is fully separated
  std::vector<ProcessIdentityKey> targets;           // ascending pid
  std::map<std::uint32_t, std::string> names;        // pid -> process key, or the host's service label
  std::set<std::uint32_t> service_hosts;             // the targets chosen as service hosts
  Assignments assignments = no_assignments();        // the next run's previous assignments
};

// A key that is never a target: a tracked or cleared key, or (custom preset) a custom exclusion.
[[nodiscard]] bool is_excluded_process(const IsolationPolicyInput& input, std::string_view key);

// True when a game that must be verifiable started after the snapshot was taken: its pid is not in
// the snapshot yet, or still names an older process. A run would fail only for the snapshot's age;
// the next snapshot settles it.
[[nodiscard]] bool snapshot_awaits_games(const IsolationPolicyInput& input,
                                         const process_monitor::ProcessInventory& snapshot);

// Nothing when a game that must be verifiable cannot be, the core topology is unknown, the games'
// CPU sets cannot be completed, or the services cannot be listed while a layout was chosen.
[[nodiscard]] std::optional<IsolationPlan> compute_isolation_plan(const IsolationPlatform& platform,
                                                                  const IsolationPolicyInput& input,
                                                                  const process_monitor::ProcessInventory& snapshot);

}  // namespace vexa::service::background_control::isolation
