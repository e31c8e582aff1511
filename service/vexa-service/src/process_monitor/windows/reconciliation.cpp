#include "service/vexa-service/src/process_monitor/windows/reconciliation.h"

#include <unordered_map>

#include "libs/runtime/log.h"
#include "service/vexa-service/src/process_monitor/process_key.h"
#include "service/vexa-service/src/process_monitor/windows/detection.h"

namespace vexa::service::process_monitor {
namespace {

// The reason when an old record R and a new record N exist for one pid.
EndReason same_instance_reason(const TrackedProcess& r, const TrackedProcess& n) {
  if (r.creation_time != 0 && r.creation_time == n.creation_time && r.exe_name == n.exe_name) {
    if (r.root) return EndReason::InheritedEnded;
    if (n.root) return static_cast<EndReason>(r.source);
  }
  return EndReason::Ended;
}

std::optional<TrackedProcess> classify_observation(const Observation& o, const GamesRegistryLookup& registry,
                                                   const std::set<std::string>& tracked_keys,
                                                   const TrackedMap& tracked) {
  if (auto r = detect_game_by_path(o.identity.key, o.identity.image_path, registry, tracked_keys)) {
    r->sequence_number = o.sequence_number;
    r->parent = o.parent;
    r->creation_time = o.identity.creation_time;
    return r;
  }
  return inherit_from_tracked_parent(o, tracked);
}

}  // namespace

TrackedProcessChanges changes_from_start_notification(std::uint32_t pid, std::optional<std::uint64_t> sequence_number,
                                                      FileTime creation_time, std::string_view image_name,
                                                      const std::optional<ProcessRef>& parent,
                                                      const GamesRegistryLookup& registry,
                                                      const std::set<std::string>& tracked_keys,
                                                      const TrackedMap& tracked) {
  TrackedProcessChanges out;
  auto existing = tracked.find(pid);
  if (creation_time != 0 && existing != tracked.end() && existing->second.creation_time > creation_time) return out;
  std::optional<TrackedProcess> record = detect_game_by_path(image_name, std::nullopt, registry, tracked_keys);
  if (record) {
    record->sequence_number = sequence_number;
    record->parent = parent;
    record->creation_time = creation_time;
  } else {
    Observation o{ProcessIdentity{std::string(image_name), std::string(image_name), creation_time, pid},
                  sequence_number, parent};
    record = inherit_from_tracked_parent(o, tracked);
  }
  if (existing != tracked.end()) {
    const TrackedProcess& r = existing->second;
    const bool different =
        r.exe_name != executable_name(image_name) || (creation_time != 0 && creation_time != r.creation_time);
    if (!different) return out;
    out.removed.push_back({r, pid, EndReason::Ended});
  }
  if (record) out.added.emplace_back(pid, std::move(*record));
  return out;
}

TrackedProcessChanges changes_from_identity_lookup(std::uint32_t pid, const IdentityLookup& lookup,
                                                   const GamesRegistryLookup& registry,
                                                   const std::set<std::string>& tracked_keys, const TrackedMap& tracked,
                                                   std::string_view label) {
  TrackedProcessChanges out;
  auto existing = tracked.find(pid);
  if (const auto* error = std::get_if<LookupError>(&lookup)) {
    log::debug(kReconciliationLogTarget,
               "process_monitor: Win32 identity lookup unavailable after process {} hint pid={}: {}", label, pid,
               error->text);
    return out;
  }
  if (std::holds_alternative<ProcessGone>(lookup)) {
    if (existing != tracked.end()) out.removed.push_back({existing->second, pid, EndReason::Ended});
    return out;
  }
  const auto& o = std::get<Observation>(lookup);
  std::optional<TrackedProcess> n = classify_observation(o, registry, tracked_keys, tracked);
  if (existing == tracked.end()) {
    if (n) out.added.emplace_back(pid, std::move(*n));
    return out;
  }
  const TrackedProcess& r = existing->second;
  if (!n) {
    out.removed.push_back({r, pid, EndReason::Ended});
  } else if (tracked_process_differs(r, *n)) {
    out.removed.push_back({r, pid, same_instance_reason(r, *n)});
    out.added.emplace_back(pid, std::move(*n));
  } else if (!(r == *n)) {
    out.added.emplace_back(pid, std::move(*n));
  }
  return out;
}

TrackedProcessChanges changes_from_inventory(std::span<const InventoryEntry> entries,
                                             const GamesRegistryLookup& registry,
                                             const std::set<std::string>& tracked_keys, const TrackedMap& tracked) {
  TrackedProcessChanges out;
  const TrackedMap fresh = classify_process_inventory(entries, registry, tracked_keys, tracked);
  std::unordered_map<std::uint32_t, std::string> names;  // pid -> executable name of NameOnly entries
  std::unordered_map<std::uint32_t, const Observation*> observed;
  for (const auto& e : entries) {
    if (const auto* o = std::get_if<Observation>(&e)) {
      observed[o->identity.pid] = o;
      names.erase(o->identity.pid);
    } else {
      const auto& n = std::get<NameOnly>(e);
      names[n.pid] = executable_name(n.exe_name);
      observed.erase(n.pid);
    }
  }
  for (const auto& [pid, r] : tracked) {
    if (auto n = names.find(pid); n != names.end() && n->second == r.exe_name) continue;
    auto fresh_it = fresh.find(pid);
    auto o = observed.find(pid);
    if (fresh_it != fresh.end() && o != observed.end() && !tracked_process_differs(r, fresh_it->second)) continue;
    EndReason reason = EndReason::Ended;
    if (fresh_it != fresh.end()) {
      reason = same_instance_reason(r, fresh_it->second);
    } else if (o != observed.end()) {
      const bool same = is_same_process_instance(*o->second, r);
      if (r.root && same)
        reason = EndReason::InheritedEnded;
      else if (r.source == TrackedSource::ArbitraryOverride && !tracked_keys.contains(r.process_key))
        reason = same ? EndReason::OverrideEnded : EndReason::Ended;
    }
    out.removed.push_back({r, pid, reason});
  }
  for (const auto& [pid, n] : fresh) {
    auto old = tracked.find(pid);
    if (old != tracked.end()) {
      if (names.contains(pid) && old->second.exe_name == n.exe_name) continue;
      if (old->second == n) continue;
    }
    out.added.emplace_back(pid, n);
  }
  return out;
}

std::optional<Observation> observation_from_start_hint(const ProcessIdentity& identity, FileTime hint_creation_time,
                                                       std::optional<std::uint64_t> sequence_number,
                                                       const std::optional<ProcessRef>& parent) {
  if (hint_creation_time == 0 || hint_creation_time != identity.creation_time) return std::nullopt;
  return Observation{identity, sequence_number, parent};
}

TrackedKeyChanges reconcile_tracked_keys(std::span<const InventoryEntry> inventory,
                                         const std::set<std::string>& tracked_keys, const GamesRegistryLookup& registry,
                                         TrackedMap& tracked) {
  TrackedKeyChanges out;
  // Additions: identified processes whose key was added and that the registry does not know.
  for (const auto& e : inventory) {
    const auto* o = std::get_if<Observation>(&e);
    if (o == nullptr) continue;
    const std::string& key = o->identity.key;
    if (tracked.contains(o->identity.pid) || tracked_keys.empty() || !tracked_keys.contains(key)) continue;
    if (lookup_registry_game(registry, key)) continue;  // registry games are tracked by the registry path
    TrackedProcess r;
    r.sequence_number = o->sequence_number;
    r.parent = o->parent;
    r.exe_name = key + ".exe";
    r.process_key = key;
    r.display_name = key;
    r.creation_time = o->identity.creation_time;
    r.source = TrackedSource::ArbitraryOverride;
    tracked[o->identity.pid] = r;
    out.registered.emplace_back(o->identity.pid, std::move(r));
  }
  // Their direct children (grandchildren are not followed), inherited from the override now
  // rather than at the next inventory pass.
  std::set<std::uint32_t> selected;
  for (const auto& [pid, r] : tracked)
    if (r.source == TrackedSource::ArbitraryOverride && !r.root) selected.insert(pid);
  if (!selected.empty()) {
    for (const auto& e : inventory) {
      const auto* o = std::get_if<Observation>(&e);
      if (o == nullptr || !o->parent || !selected.contains(o->parent->pid) || tracked.contains(o->identity.pid))
        continue;
      auto child = inherit_from_tracked_parent(*o, tracked);
      if (!child) continue;
      tracked[o->identity.pid] = *child;
      out.registered.emplace_back(o->identity.pid, std::move(*child));
    }
  }
  // Removals: overrides whose key was withdrawn, unless the registry has since learnt their name.
  std::set<std::uint32_t> dropped;
  for (const auto& [pid, r] : tracked) {
    if (r.source != TrackedSource::ArbitraryOverride || r.root) continue;
    if (!tracked_keys.empty() && tracked_keys.contains(r.process_key)) continue;
    if (!lookup_registry_game(registry, r.exe_name)) dropped.insert(pid);
  }
  if (dropped.empty()) return out;
  for (const auto& [pid, r] : tracked)
    if (dropped.contains(pid) || (r.root && dropped.contains(r.root->pid))) out.removed.emplace_back(pid, r);
  for (const auto& [pid, r] : out.removed) tracked.erase(pid);
  return out;
}

}  // namespace vexa::service::process_monitor
