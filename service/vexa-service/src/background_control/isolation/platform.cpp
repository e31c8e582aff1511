/*
 * Supplies the machine facts behind an isolation plan: physical cores, named layouts, services and
 * the CPU placement of a process. The free functions work purely on records, masks and read
 * results passed to them, while the WindowsIsolationPlatform methods do the system reads and hand
 * the results over. Named layouts depend on the core topology, so an unusable topology leaves no
 * layouts either. Failed reads are kept apart from empty results, because the two lead to
 * different decisions.
 */
#include "service/vexa-service/src/background_control/isolation/platform.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "libs/platform/processes.h"
#include "libs/platform/win_error.h"
#include "libs/runtime/log.h"

namespace vexa::service::background_control::isolation {
namespace {

// Used both inside a core and between cores, so front() is the lowest member of its core and cores
// are ordered by that member.
bool member_less(CpuSetMember a, CpuSetMember b) { return a.order_key() < b.order_key(); }

// Sorting comes first because std::unique removes only neighbouring duplicates.
std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The only processor group the process's threads run in, when there is exactly one.
std::optional<std::uint16_t> single_processor_group(const process_monitor::ProcessApi& api, std::uint32_t pid) {
  auto handle = api.processes->open(pid, platform::process_access::kQueryLimitedInformation);
  if (!handle) return std::nullopt;
  auto groups = api.cpu_sets().get_process_group_affinity(**handle);
  // An affinity mask has meaning only within one group, so a process spread over several gets no
  // answer.
  if (!groups || groups->size() != 1) return std::nullopt;
  return groups->front();
}

}  // namespace

// Core indexes repeat from group to group, hence the pair as key. Processors 0 and 1 with core
// index 0 and processor 2 with core index 2, all in group 0, become the cores {0,1} and {2}. Each
// core returned has at least one member, which callers rely on when they read front().
std::optional<CoreTopology> core_topology_of(std::span<const platform::CpuSetRecord> records) {
  std::map<std::pair<std::uint16_t, std::uint8_t>, PhysicalCore> by_core;  // (group, core index) -> members
  for (const auto& r : records) by_core[{r.group, r.core_index}].emplace_back(r.id, r.group, r.logical_processor_index);
  if (by_core.empty()) return std::nullopt;
  CoreTopology cores;
  cores.reserve(by_core.size());
  for (auto& [key, members] : by_core) {
    std::sort(members.begin(), members.end(), member_less);
    cores.push_back(std::move(members));
  }
  std::sort(cores.begin(), cores.end(), [](const auto& a, const auto& b) { return member_less(a.front(), b.front()); });
  // A repeated id, or two members at the same group and processor number, rejects the whole
  // topology: one mask bit would then stand for two CPU sets, or one id for two places.
  std::set<std::uint32_t> ids;
  std::set<std::pair<std::uint16_t, std::uint8_t>> locations;
  for (const auto& core : cores) {
    for (const auto member : core) {
      if (member.group() != core.front().group()) return std::nullopt;
      if (!ids.insert(member.id()).second) return std::nullopt;
      if (!locations.insert({member.group(), member.logical_processor()}).second) return std::nullopt;
    }
  }
  return cores;
}

// Each mask is judged on its own, and one that does not fit the machine is skipped. With
// processors 0 to 5, mask 0xF0 finds only 4 and 5, so covered is 0x30 and the layout is left out.
std::vector<IsolationLayout> isolation_layouts_of(const CoreTopology& cores, std::span<const NamedMask> named_masks) {
  std::vector<IsolationLayout> layouts;
  for (const auto& [name, mask] : named_masks) {
    std::vector<std::uint32_t> ids;
    std::uint64_t covered = 0;
    bool usable = true;
    for (const auto& core : cores) {
      for (const auto member : core) {
        // The masks describe processors of group 0, so members of other groups never enter a named
        // layout.
        if (member.group() != 0) continue;
        if (member.logical_processor() >= 64) {
          usable = false;
          break;
        }
        const std::uint64_t bit = std::uint64_t{1} << member.logical_processor();
        if ((mask & bit) != 0) {
          ids.push_back(member.id());
          covered |= bit;
        }
      }
      // The break above leaves only the inner loop; this one ends the walk over the cores.
      if (!usable) break;
    }
    if (!usable || covered != mask) continue;
    std::sort(ids.begin(), ids.end());
    layouts.push_back({name, std::move(ids)});
  }
  return layouts;
}

// Affinity is looked at first, then CPU sets. Process mask 0x0F against system mask 0xFF in group
// 0 gives a GroupAffinity, with any CPU set ids attached; equal masks leave the decision to the
// ids.
ProcessCpuPlacement classify_placement(PlacementReads reads) {
  if (reads.cpu_set_ids) *reads.cpu_set_ids = sorted_unique(std::move(*reads.cpu_set_ids));
  const bool has_ids = reads.cpu_set_ids && !reads.cpu_set_ids->empty();
  const auto& masks = reads.affinity;
  // A zero mask says nothing about placement; Windows can report zeros for a process whose threads
  // span several groups.
  const bool readable = masks && masks->process_mask != 0 && masks->system_mask != 0;
  if (readable && masks->process_mask == masks->system_mask) {
    if (has_ids) return placement::CpuSets{std::move(*reads.cpu_set_ids)};
    // The ids were read and the list is empty, so neither mechanism restricts the process. If that
    // read had failed, a restriction could exist unseen, so the result is QueryFailed instead.
    if (reads.cpu_set_ids) return placement::Unrestricted{};
    return placement::QueryFailed{};
  }
  if (readable && reads.single_group) {
    return placement::GroupAffinity{*reads.single_group, masks->process_mask,
                                    reads.cpu_set_ids.value_or(std::vector<std::uint32_t>{})};
  }
  // Reached when the masks are unreadable or narrowed without a single known group; the CPU set
  // ids still tell where the process runs.
  if (has_ids) return placement::CpuSets{std::move(*reads.cpu_set_ids)};
  return placement::QueryFailed{};
}

std::optional<std::vector<platform::ServiceProcessEntry>> WindowsIsolationPlatform::list_services_with_pid() const {
  auto listed = platform::enumerate_installed_services(*scm_);
  if (!listed) {
    log::warn(kIsolationPlatformLogTarget, "background_isolation: list_services_with_pid failed: {}",
              fmt::format("{} (os error {})", platform::service_error_text(listed.error().code), listed.error().code));
    // Nothing rather than an empty list: the planner goes on with an empty list but gives up on a
    // missing one if it has chosen a layout.
    return std::nullopt;
  }
  return std::move(*listed);
}

ProcessMaskStatus WindowsIsolationPlatform::process_cpu_set_mask(std::uint32_t pid,
                                                                 std::uint64_t expected_creation_time) const {
  return process_monitor::read_process_cpu_binding(api_, pid, expected_creation_time);
}

ProcessCpuPlacement WindowsIsolationPlatform::process_cpu_placement(std::uint32_t pid,
                                                                    std::uint64_t expected_creation_time) const {
  auto identity = process_monitor::query_process_identity(api_, pid);
  if (std::holds_alternative<process_monitor::ProcessGone>(identity)) return placement::Gone{};
  if (std::holds_alternative<process_monitor::WindowsError>(identity)) return placement::QueryFailed{};
  // An expected creation time of 0 skips the comparison, and whatever process holds the pid is
  // accepted.
  if (expected_creation_time != 0 &&
      std::get<process_monitor::ProcessIdentity>(identity).creation_time != expected_creation_time)
    return placement::IdentityMismatch{};

  PlacementReads reads;
  // A failed read leaves its field empty instead of ending the query, since classify_placement can
  // often decide from the other one.
  if (auto ids = process_monitor::query_process_cpu_sets(api_, pid)) reads.cpu_set_ids = std::move(*ids);
  if (auto masks = process_monitor::query_process_affinity(api_, pid)) reads.affinity = *masks;
  // The group is asked for only when it decides: a narrowed affinity.
  if (reads.affinity && reads.affinity->process_mask != 0 && reads.affinity->system_mask != 0 &&
      reads.affinity->process_mask != reads.affinity->system_mask)
    reads.single_group = single_processor_group(api_, pid);
  return classify_placement(std::move(reads));
}

std::optional<CoreTopology> WindowsIsolationPlatform::physical_cores() const {
  const auto& map = api_.cpu_map->get();
  std::optional<CoreTopology> cores;
  if (map) cores = core_topology_of(map->records);
  // The exchange runs only when the topology is missing and returns the earlier value, so the
  // warning is logged once per platform object however often the query is repeated.
  if (!cores && !topology_warned_.exchange(true)) {
    // "None" here means that the query itself worked and its records were empty or rejected by
    // core_topology_of.
    const std::string query_error = map ? "None" : fmt::format("Some({})", map.error().text());
    log::warn(kIsolationPlatformLogTarget,
              "background_isolation: CPU-set topology unavailable or invalid; game-aware background isolation is "
              "disabled; query_error={}",
              query_error);
  }
  return cores;
}

std::vector<IsolationLayout> WindowsIsolationPlatform::isolation_layouts() const {
  auto cores = physical_cores();
  if (!cores) return {};
  // The callback may be unset or return null; both count as having no named layouts.
  const auto* named = named_masks_ ? named_masks_() : nullptr;
  if (named == nullptr || named->empty()) return {};
  return isolation_layouts_of(*cores, *named);
}

}  // namespace vexa::service::background_control::isolation
