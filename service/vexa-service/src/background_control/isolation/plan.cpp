/*
 * Builds one isolation plan from a process snapshot, the policy input and the platform's answers.
 * Control runs in fixed stages: games are matched to the snapshot, their placements become one set
 * of CPU set ids, a layout is derived from that set, and then applications and service hosts are
 * picked as targets. The pid index made from the snapshot ties the stages together, because games,
 * previous assignments and targets are all looked up in it. An empty optional means the run
 * reached no decision, while a plan without CPU sets is a real result that still carries
 * assignments to the next run.
 */
#include "service/vexa-service/src/background_control/isolation/plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/background_control/preset_lists.h"
#include "common/background_control/service_names.h"
#include "service/vexa-service/src/process_monitor/isolation_layout.h"
#include "service/vexa-service/src/text/process_key.h"

namespace vexa::service::background_control::isolation {
namespace {

using process_monitor::Observation;
using ::vexa::background_control::background_isolation_process_lists;
using ::vexa::background_control::background_isolation_service_lists;
using ::vexa::background_control::is_protected_service;
using ::vexa::background_control::service_name_matches_pattern;

// Win32 service states as the service list reports them. Pending and paused states match neither
// constant, so such a service can still rule its host out but cannot give it a label.
constexpr std::uint32_t kServiceStopped = 1;
constexpr std::uint32_t kServiceRunning = 4;
// Upper bound for a layout built around known game CPU sets. Anchored layouts, and layouts chosen
// while nothing is known about the games' CPU sets, are not cut to it.
constexpr std::size_t kLayoutWidth = 4;

// pid -> the snapshot's record of it (entries without an identity are left out; the first of a
// repeated pid wins).
using SnapshotIndex = std::unordered_map<std::uint32_t, const Observation*>;

// The index points into the snapshot and owns nothing, so the snapshot must outlive it. An absent
// snapshot gives an empty index, which makes each pid look missing.
SnapshotIndex index_snapshot(const process_monitor::ProcessInventory& snapshot) {
  SnapshotIndex index;
  if (!snapshot) return index;
  index.reserve(snapshot->size());
  for (const auto& entry : *snapshot)
    if (const auto* observed = std::get_if<Observation>(&entry)) index.emplace(observed->identity.pid, observed);
  return index;
}

// A flagged game may fail verification or its placement query without ending the run; it is then
// left out of the layout decision.
bool is_flagged(const process_monitor::GameProcess& game) { return game.inherited; }

// Windows' own processes of the kernel, the boot and every session: the session manager, the
// client/server runtime, log-on, the desktop window manager, the service control manager and the
// security authority. Confining them to a few cores can stall input, drawing or sign-in for the
// whole machine, so no list confines them, a custom one included. Process keys, lower case.
constexpr std::string_view kProtectedSystemProcesses[] = {
    "system", "registry", "smss", "csrss", "wininit", "winlogon", "services", "lsass", "lsaiso", "dwm", "fontdrvhost",
};

// The key is normalized and then compared whole, so a new entry in the list above must be spelled
// the way normalize_path_string returns it.
bool is_protected_system_process(std::string_view key) {
  const std::string normalized = text::normalize_path_string(key);
  return std::find(std::begin(kProtectedSystemProcesses), std::end(kProtectedSystemProcesses), normalized) !=
         std::end(kProtectedSystemProcesses);
}

// The games' CPU sets as far as their placements tell them.
struct GamePlacements {
  // Union over the verified games: ids reported directly, then those derived from group
  // affinities. Empty means that nothing is known to keep away from, and the layout functions then
  // report UnverifiedSeparation unless a stronger reason applies.
  std::unordered_set<std::uint32_t> cpu_set_ids;
  // (group, mask) pairs kept aside until they can be translated to ids with the core topology.
  std::vector<std::pair<std::uint16_t, std::uint64_t>> group_affinities;
  // Set when a game may run on any processor, the chosen ones included, so no choice of cores can
  // promise separation.
  bool unrestricted_game = false;
};

// Ids of group `group`'s members whose logical processor bit is set; nothing when a member of
// the group lies past bit 63 or the bits found differ from the mask.
std::optional<std::vector<std::uint32_t>> collect_group_cpu_set_ids(const CoreTopology& cores, std::uint16_t group,
                                                                    std::uint64_t mask) {
  std::vector<std::uint32_t> ids;
  std::uint64_t covered = 0;
  for (const auto& core : cores) {
    for (const auto member : core) {
      if (member.group() != group) continue;
      // Must come before the shift below, which is undefined for a 64-bit value once the count
      // reaches 64.
      if (member.logical_processor() >= 64) return std::nullopt;
      const std::uint64_t bit = std::uint64_t{1} << member.logical_processor();
      if ((mask & bit) == 0) continue;
      ids.push_back(member.id());
      covered |= bit;
    }
  }
  // A mask bit without a matching member makes the result unusable. With mask 0b1011 and members
  // 0, 1 and 2, covered ends as 0b0011, bit 3 stays unexplained and nothing is returned instead of
  // a partial list.
  if (covered != mask) return std::nullopt;
  std::sort(ids.begin(), ids.end());
  return ids;
}

// group -> number of its first logical processor in the machine-wide numbering.
std::unordered_map<std::uint16_t, std::uint64_t> group_bases(const CoreTopology& cores) {
  // Ordered on purpose: the bases are summed in ascending group order. If the highest processor of
  // group 0 is 63, its size is 64, so group 1 starts at 64 and its processor 5 has the
  // machine-wide number 69.
  std::map<std::uint16_t, std::uint64_t> sizes;
  for (const auto& core : cores)
    for (const auto member : core) {
      auto& size = sizes[member.group()];
      size = std::max<std::uint64_t>(size, member.logical_processor() + 1ULL);
    }
  std::unordered_map<std::uint16_t, std::uint64_t> bases;
  std::uint64_t next = 0;
  for (const auto& [group, size] : sizes) {
    bases[group] = next;
    next += size;
  }
  return bases;
}

struct Layout {
  std::vector<std::uint32_t> ids;
  // Taken from the layout function before the ids are sorted and deduplicated by the caller.
  std::uint64_t selected_logical_count = 0;
  std::optional<LayoutConstraintReason> constraint;
};

// An anchor picks a whole physical core, but only by the number of that core's first logical
// processor. With cores {0,1} and {2,3}, anchors 0 and 3 select just the first core: one core for
// two distinct anchors, hence SelectedCoresReduced. Cores must not be empty, since front() is
// read.
Layout anchored_layout(const CoreTopology& cores, const GamePlacements& games,
                       const std::vector<std::uint32_t>& anchors) {
  // Duplicates are removed because the size is compared with the number of selected cores below;
  // anchors 4 and 4 ask for one core, not two.
  const std::set<std::uint64_t> distinct(anchors.begin(), anchors.end());
  const auto bases = group_bases(cores);
  Layout layout;
  std::size_t selected_cores = 0;
  for (const auto& core : cores) {
    const auto first = core.front();
    if (!distinct.contains(bases.at(first.group()) + first.logical_processor())) continue;
    // One member used by a game drops the entire core, since its siblings share the same execution
    // resources.
    if (std::any_of(core.begin(), core.end(), [&](auto m) { return games.cpu_set_ids.contains(m.id()); })) continue;
    ++selected_cores;
    for (const auto member : core) layout.ids.push_back(member.id());
  }
  layout.selected_logical_count = layout.ids.size();
  // The order ranks the reasons: no core left, then fewer cores than asked for, and last that no
  // game CPU sets were known to check against.
  if (selected_cores == 0)
    layout.constraint = LayoutConstraintReason::SelectedCoresUnavailable;
  else if (selected_cores < distinct.size())
    layout.constraint = LayoutConstraintReason::SelectedCoresReduced;
  else if (games.cpu_set_ids.empty())
    layout.constraint = LayoutConstraintReason::UnverifiedSeparation;
  return layout;
}

Layout away_from_games_layout(const IsolationPlatform& platform, const CoreTopology& cores,
                              const GamePlacements& games) {
  const auto named = platform.isolation_layouts();
  // The views refer to strings inside `named`, and positions match, so the index selected from
  // `names` is valid for `named` too.
  std::vector<std::string_view> names;
  names.reserve(named.size());
  for (const auto& layout : named) names.emplace_back(layout.name);
  const auto chosen = process_monitor::select_isolation_layout_index(names);
  const std::vector<std::uint32_t> no_ids;
  // Binds to an existing vector in both cases; `no_ids` is a named object so that the reference
  // stays valid when no layout was chosen.
  const auto& preferred_ids = chosen ? named[*chosen].cpu_set_ids : no_ids;

  Layout layout;
  // With no game ids there is nothing to avoid, so the preferred layout is taken whole, or all
  // logical processors when none was chosen.
  if (games.cpu_set_ids.empty()) {
    if (chosen) {
      layout.ids = preferred_ids;
    } else {
      for (const auto& core : cores)
        for (const auto member : core) layout.ids.push_back(member.id());
    }
    layout.constraint = LayoutConstraintReason::UnverifiedSeparation;
    layout.selected_logical_count = layout.ids.size();
    return layout;
  }

  const std::unordered_set<std::uint32_t> preferred(preferred_ids.begin(), preferred_ids.end());
  // Preferred members first, then the higher (group, logical processor, id).
  const auto before = [&](CpuSetMember a, CpuSetMember b) {
    const bool pa = preferred.contains(a.id());
    const bool pb = preferred.contains(b.id());
    if (pa != pb) return pa;
    return a.order_key() > b.order_key();
  };
  std::vector<CpuSetMember> free_members;
  std::vector<CpuSetMember> game_core_members;
  for (const auto& core : cores) {
    // A core counts as a game core as soon as one member is used by a game, so its idle siblings
    // are not free members.
    const bool game_core =
        std::any_of(core.begin(), core.end(), [&](auto m) { return games.cpu_set_ids.contains(m.id()); });
    for (const auto member : core) (game_core ? game_core_members : free_members).push_back(member);
  }
  std::sort(free_members.begin(), free_members.end(), before);
  std::vector<CpuSetMember> kept(free_members.begin(),
                                 free_members.begin() + std::min(kLayoutWidth, free_members.size()));
  bool shares_game_core = false;
  // Only machines with four or six physical cores fill up with idle siblings on game cores. Take
  // four cores of two threads with games on 0, 2 and 4 and no preference: 7 and 6 are free, then 5
  // and 3 are added, which gives four members and SharingSmt. On other core counts the layout
  // stays short.
  if ((cores.size() == 4 || cores.size() == 6) && kept.size() < kLayoutWidth) {
    std::sort(game_core_members.begin(), game_core_members.end(), before);
    for (const auto member : game_core_members) {
      if (kept.size() == kLayoutWidth) break;
      if (games.cpu_set_ids.contains(member.id())) continue;
      kept.push_back(member);
      shares_game_core = true;
    }
  }
  for (const auto member : kept) layout.ids.push_back(member.id());
  layout.selected_logical_count = kept.size();
  // Sharing is tested before size, so a layout that is both short and on game cores is reported as
  // SharingSmt.
  if (kept.empty())
    layout.constraint = LayoutConstraintReason::NoCapacity;
  else if (shares_game_core)
    layout.constraint = LayoutConstraintReason::SharingSmt;
  else if (kept.size() < kLayoutWidth)
    layout.constraint = LayoutConstraintReason::ReducedCapacity;
  return layout;
}

// The creation time is stored even when a sequence number is available, because a later record may
// come without one and must still be comparable.
Assignment assignment_of(const Observation& record) {
  Assignment a;
  if (record.sequence_number) {
    a.kind = Assignment::Kind::Sequence;
    a.detail = *record.sequence_number;
  } else {
    a.detail = record.identity.creation_time;
  }
  a.creation_time = record.identity.creation_time;
  a.key = record.identity.key;
  return a;
}

// Sequence numbers decide only if both sides have one; otherwise the creation times are compared.
// The key has to match in either case, so a pid reused by another program is not taken for the old
// process.
bool still_same_process(const Assignment& previous, const Observation& record) {
  if (previous.key != record.identity.key) return false;
  if (previous.kind == Assignment::Kind::Sequence && record.sequence_number)
    return previous.detail == *record.sequence_number;
  return previous.creation_time == record.identity.creation_time;
}

}  // namespace

// One shared empty map instead of a null pointer: compute_isolation_plan dereferences the previous
// assignments without a check.
Assignments no_assignments() {
  static const Assignments kEmpty = std::make_shared<const std::unordered_map<std::uint32_t, Assignment>>();
  return kEmpty;
}

// Tracked and cleared keys exclude a process under any preset, custom exclusions only under
// Custom. The lookups use the normalized key, so the stored entries must be normalized as well.
bool is_excluded_process(const IsolationPolicyInput& input, std::string_view key) {
  const std::string normalized = text::normalize_path_string(key);
  if (input.tracked_process_keys.contains(normalized) || input.cleared_process_keys.contains(normalized)) return true;
  if (input.preset != BackgroundIsolationPreset::Custom) return false;
  return std::find(input.custom_excluded_processes.begin(), input.custom_excluded_processes.end(), normalized) !=
         input.custom_excluded_processes.end();
}

bool snapshot_awaits_games(const IsolationPolicyInput& input, const process_monitor::ProcessInventory& snapshot) {
  const SnapshotIndex index = index_snapshot(snapshot);
  return std::any_of(input.running_games.begin(), input.running_games.end(), [&](const auto& game) {
    if (is_flagged(game)) return false;
    auto found = index.find(game.pid);
    // A record older than the game means its pid was still held by an earlier process: record time
    // 100 against game time 250 is worth waiting for. A newer record is not, because a later
    // snapshot cannot bring the game back under that pid.
    return found == index.end() || found->second->identity.creation_time < game.creation_time;
  });
}

std::optional<IsolationPlan> compute_isolation_plan(const IsolationPlatform& platform,
                                                    const IsolationPolicyInput& input,
                                                    const process_monitor::ProcessInventory& snapshot) {
  // 1. The games, verified against the snapshot.
  const SnapshotIndex index = index_snapshot(snapshot);
  std::unordered_set<std::uint32_t> game_pids;
  std::vector<const process_monitor::GameProcess*> verified;
  for (const auto& game : input.running_games) {
    // Inserted before verification, so even a game that fails it can never become a target or keep
    // a previous assignment.
    game_pids.insert(game.pid);
    auto found = index.find(game.pid);
    // The pid alone proves nothing because Windows reuses pids; name and creation time must agree
    // too. The game's process_name is compared as stored, so it has to be normalized already.
    const bool matches = found != index.end() &&
                         text::normalize_path_string(found->second->identity.key) == game.process_name &&
                         found->second->identity.creation_time == game.creation_time;
    if (matches)
      verified.push_back(&game);
    else if (!is_flagged(game))
      return std::nullopt;
  }

  // 2. The cores.
  const auto cores = platform.physical_cores();
  if (!cores) return std::nullopt;

  // 3. Where the games run.
  GamePlacements games;
  for (const auto* game : verified) {
    // The creation time goes along with the pid so that the platform can tell a reused pid from
    // the game.
    const auto where = platform.process_cpu_placement(game->pid, game->creation_time);
    if (const auto* sets = std::get_if<placement::CpuSets>(&where)) {
      games.cpu_set_ids.insert(sets->cpu_set_ids.begin(), sets->cpu_set_ids.end());
    } else if (const auto* affinity = std::get_if<placement::GroupAffinity>(&where)) {
      // A narrowed affinity may come with CPU set ids of its own; both sources count as used by
      // the game.
      games.cpu_set_ids.insert(affinity->cpu_set_ids.begin(), affinity->cpu_set_ids.end());
      games.group_affinities.emplace_back(affinity->group, affinity->affinity_mask);
    } else if (std::holds_alternative<placement::Unrestricted>(where)) {
      games.unrestricted_game = true;
    } else if (!is_flagged(*game)) {
      // The process is gone, was replaced or could not be read. Going on would produce a layout
      // that ignores where this game runs.
      return std::nullopt;
    }
  }

  // 4. Affinities as CPU sets; every game CPU set must belong to a core.
  for (const auto& [group, mask] : games.group_affinities) {
    auto ids = collect_group_cpu_set_ids(*cores, group, mask);
    if (!ids) return std::nullopt;
    games.cpu_set_ids.insert(ids->begin(), ids->end());
  }
  std::unordered_set<std::uint32_t> core_ids;
  for (const auto& core : *cores)
    for (const auto member : core) core_ids.insert(member.id());
  // An id outside the topology would mark no core as used, so the layout could land beside the
  // game without any constraint saying so.
  for (const auto id : games.cpu_set_ids)
    if (!core_ids.contains(id)) return std::nullopt;

  // 5-7. The layout.
  Layout layout = input.preset == BackgroundIsolationPreset::Custom && !input.custom_cpu_core_anchors.empty()
                      ? anchored_layout(*cores, games, input.custom_cpu_core_anchors)
                      : away_from_games_layout(platform, *cores, games);
  layout.ids = process_monitor::sort_dedup_ids(std::move(layout.ids));
  // Replaces whatever reason the layout function gave, as an unrestricted game outweighs it. An
  // empty layout keeps its own reason, which explains why there is none.
  if (games.unrestricted_game && !layout.ids.empty()) layout.constraint = LayoutConstraintReason::UnverifiedSeparation;

  IsolationPlan plan;
  plan.physical_core_count = cores->size();
  plan.selected_logical_count = layout.selected_logical_count;
  plan.constraint = layout.constraint;

  // 8. The services.
  const auto services = platform.list_services_with_pid();
  if (!services) {
    // Without a layout nothing will be confined, so the missing service list does no harm. The
    // previous assignments pass through untouched, since protected hosts cannot be filtered out of
    // them here.
    if (!layout.ids.empty()) return std::nullopt;
    plan.assignments = input.previous_assignments;
    return plan;
  }

  // 9. Protected hosts: a host of any protected service, and Windows' own session processes. Asked only for the hosts
  // that matter (candidate service hosts and previous assignments), since a check walks the whole list.
  std::unordered_map<std::uint32_t, std::vector<const platform::ServiceProcessEntry*>> services_by_host;
  // A service with process id 0 has no process. The map stores pointers into `services`, which
  // therefore has to stay unchanged until the hosts are chosen.
  for (const auto& service : *services)
    if (service.process_id != 0) services_by_host[service.process_id].push_back(&service);
  // Windows' own session processes are protected like the hosts.
  const auto is_protected_host = [&](std::uint32_t pid) {
    if (auto record = index.find(pid);
        record != index.end() && is_protected_system_process(record->second->identity.key))
      return true;
    auto host = services_by_host.find(pid);
    return host != services_by_host.end() && std::any_of(host->second.begin(), host->second.end(), [](auto* service) {
             return is_protected_service(service->name);
           });
  };

  // 10. Application targets (key, pid), sorted by key then pid.
  std::vector<std::pair<std::string, std::uint32_t>> applications;
  // With the Disabled preset no targets are chosen, but the previous assignments below are still
  // checked and carried over.
  if (input.preset != BackgroundIsolationPreset::Disabled) {
    std::unordered_set<std::string> wanted;
    if (input.preset == BackgroundIsolationPreset::Custom) {
      wanted.insert(input.custom_processes.begin(), input.custom_processes.end());
    } else {
      for (auto& entry : background_isolation_process_lists(input.preset)) wanted.insert(std::move(entry));
    }
    for (const auto& [pid, record] : index) {
      const auto& key = record->identity.key;
      // A process hosting a protected service, or one of Windows' own, is never confined, whatever
      // the list names.
      if (game_pids.contains(pid) || !wanted.contains(key) || is_excluded_process(input, key) || is_protected_host(pid))
        continue;
      applications.emplace_back(key, pid);
    }
  }
  std::sort(applications.begin(), applications.end());

  // Service hosts: every service of the host that is not stopped is listed, at least one runs;
  // label = the smallest running name.
  std::map<std::uint32_t, std::string> host_labels;  // pid -> label
  if (input.preset != BackgroundIsolationPreset::Disabled) {
    const std::vector<std::string> patterns = input.preset == BackgroundIsolationPreset::Custom
                                                  ? input.custom_services
                                                  : background_isolation_service_lists(input.preset);
    const auto listed = [&](const std::string& name) {
      return std::any_of(patterns.begin(), patterns.end(),
                         [&](const std::string& pattern) { return service_name_matches_pattern(pattern, name); });
    };
    for (const auto& [pid, hosted] : services_by_host) {
      if (game_pids.contains(pid)) continue;
      const std::string* label = nullptr;
      bool all_listed = true;
      // An unlisted service rules the host out unless it is stopped. With A listed and running,
      // and B unlisted, the host qualifies under label A while B is stopped, but not while B is
      // paused or starting.
      for (const auto* service : hosted) {
        if (service->current_state == kServiceStopped) continue;
        if (!listed(service->name)) {
          all_listed = false;
          break;
        }
        if (service->current_state == kServiceRunning && (label == nullptr || service->name < *label))
          label = &service->name;
      }
      if (!all_listed || label == nullptr || is_protected_host(pid)) continue;
      // A host whose process is a tracked or cleared key is left alone like any application.
      if (auto record = index.find(pid);
          record != index.end() && is_excluded_process(input, record->second->identity.key))
        continue;
      host_labels.emplace(pid, *label);
    }
  }

  // 11. Assignments: the previous ones still naming the same process (not a game, a protected
  // host or a service host process), then this run's targets.
  auto assignments = std::make_shared<std::unordered_map<std::uint32_t, Assignment>>();
  // The preset and its lists are not consulted here, so a process stays recorded after its name
  // leaves the list. Service host processes are dropped and come back below only if this run chose
  // them again.
  for (const auto& [pid, previous] : *input.previous_assignments) {
    auto record = index.find(pid);
    if (record == index.end() || game_pids.contains(pid) || record->second->identity.key == "svchost" ||
        !still_same_process(previous, *record->second) || is_protected_host(pid))
      continue;
    assignments->emplace(pid, previous);
  }
  std::map<std::uint32_t, std::string> chosen;  // pid -> name it was chosen under
  // Applications go first and try_emplace keeps the first name, so a pid chosen both ways is named
  // by its process key; it is still reported as a service host.
  for (const auto& [key, pid] : applications) chosen.try_emplace(pid, key);
  for (const auto& [pid, label] : host_labels) chosen.try_emplace(pid, label);
  // The service list is read separately from the snapshot and may name a pid the snapshot lacks;
  // without a record there is no identity to store. A chosen pid replaces its carried entry with
  // the current record.
  for (const auto& [pid, name] : chosen)
    if (auto record = index.find(pid); record != index.end())
      assignments->insert_or_assign(pid, assignment_of(*record->second));
  // Set before the return for an empty layout, so the next run gets the assignments even when
  // nothing can be confined now.
  plan.assignments = std::move(assignments);

  // 12-13. The targets still there and readable; none without a layout.
  plan.cpu_set_ids = std::move(layout.ids);
  if (plan.cpu_set_ids.empty()) return plan;
  for (auto& [pid, name] : chosen) {
    auto record = index.find(pid);
    if (record == index.end()) continue;
    const auto& identity = record->second->identity;
    const auto status = platform.process_cpu_set_mask(pid, identity.creation_time);
    // An unreadable process is left out of the targets but remains in the assignments made above.
    if (std::holds_alternative<process_monitor::binding::Unreadable>(status)) continue;
    plan.targets.push_back(ProcessIdentityKey{pid, identity.key, identity.creation_time});
    if (host_labels.contains(pid)) plan.service_hosts.insert(pid);
    // Moves the name out of `chosen`, which is not read again. The map iterates by ascending pid,
    // which gives `targets` its order.
    plan.names.emplace(pid, std::move(name));
  }
  return plan;
}

}  // namespace vexa::service::background_control::isolation
