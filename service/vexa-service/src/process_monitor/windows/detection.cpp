#include "service/vexa-service/src/process_monitor/windows/detection.h"

#include <array>
#include <unordered_map>
#include <vector>

#include "common/text/generic_exe_marker.h"
#include "service/vexa-service/src/process_monitor/process_key.h"

namespace vexa::service::process_monitor {
namespace {

std::string observation_name(const Observation& o) { return o.identity.key; }

bool root_still_same(const TrackedProcess& r, const std::unordered_map<std::uint32_t, const Observation*>& observed,
                     const std::unordered_map<std::uint32_t, const NameOnly*>& names, const TrackedProcess& g) {
  const ProcessRef& root = *r.root;
  if (auto it = observed.find(root.pid); it != observed.end()) {
    const Observation& o = *it->second;
    if (root.sequence_number && o.sequence_number) {
      if (*root.sequence_number != *o.sequence_number) return false;
      return root.creation_time == 0 || root.creation_time == o.identity.creation_time;
    }
    return root.creation_time == o.identity.creation_time;
  }
  if (auto it = names.find(root.pid); it != names.end()) return executable_name(it->second->exe_name) == g.exe_name;
  return false;
}

}  // namespace

std::string_view tracked_label(const TrackedProcess& record) {
  if (record.root) return "inherited process";
  return record.source == TrackedSource::RegistryGame ? "registry game" : "arbitrary override";
}

std::optional<RegistryGame> lookup_registry_game(const GamesRegistryLookup& registry, std::string_view name) {
  if (!registry) return std::nullopt;
  return registry(executable_name(name));
}

std::optional<TrackedProcess> detect_game_by_path(std::string_view name, std::optional<std::string_view> image_path,
                                                  const GamesRegistryLookup& registry,
                                                  const std::set<std::string>& tracked_keys) {
  const std::string key = normalize_path_string(name);
  if (auto hit = lookup_registry_game(registry, key)) {
    // Registry keys that other programs share count only where that game is installed.
    if (vexa::text::matches_generic_exe_marker(hit->process_key, image_path.value_or(std::string_view{}))) {
      TrackedProcess r;
      r.exe_name = key + ".exe";
      r.process_key = hit->process_key;
      r.display_name = hit->display_name;
      r.source = TrackedSource::RegistryGame;
      return r;
    }
  }
  if (tracked_keys.contains(key)) {
    TrackedProcess r;
    r.exe_name = key + ".exe";
    r.process_key = key;
    r.display_name = key;
    r.source = TrackedSource::ArbitraryOverride;
    return r;
  }
  return std::nullopt;
}

bool may_be_game_by_name(std::string_view name, const GamesRegistryLookup& registry,
                         const std::set<std::string>& tracked_keys) {
  const std::string key = normalize_path_string(name);
  return tracked_keys.contains(key) || lookup_registry_game(registry, key).has_value();
}

bool is_same_process_instance(const Observation& observation, const TrackedProcess& record) {
  if (executable_name(observation_name(observation)) != record.exe_name) return false;
  const FileTime a = observation.identity.creation_time;
  const FileTime b = record.creation_time;
  return a == 0 || b == 0 || a == b;
}

std::optional<std::uint64_t> carried_sequence_number(const Observation& observation, const TrackedMap& previous) {
  if (observation.sequence_number) return observation.sequence_number;
  auto it = previous.find(observation.identity.pid);
  if (it != previous.end() && is_same_process_instance(observation, it->second)) return it->second.sequence_number;
  return std::nullopt;
}

std::optional<TrackedProcess> inherit_from_tracked_parent(const Observation& observation, const TrackedMap& tracked) {
  if (is_excluded_helper_process(observation_name(observation))) return std::nullopt;
  if (!observation.parent || tracked.empty()) return std::nullopt;
  const ProcessRef& parent = *observation.parent;
  auto it = tracked.find(parent.pid);
  if (it == tracked.end()) return std::nullopt;
  const TrackedProcess& p = it->second;
  if (parent.sequence_number && p.sequence_number) {
    if (*parent.sequence_number != *p.sequence_number) return std::nullopt;
  } else {
    if (parent.creation_time == 0 || parent.creation_time != p.creation_time) return std::nullopt;
    const FileTime child = observation.identity.creation_time;
    if (child != 0 && !(parent.creation_time < child)) return std::nullopt;
  }
  TrackedProcess r;
  r.sequence_number = observation.sequence_number;
  r.parent = observation.parent;
  r.root = p.root ? *p.root : ProcessRef{p.sequence_number, p.creation_time, parent.pid};
  r.exe_name = executable_name(observation_name(observation));
  r.process_key = p.process_key;
  r.display_name = p.display_name;
  r.source = p.source;
  r.creation_time = observation.identity.creation_time;
  return r;
}

TrackedMap classify_process_inventory(std::span<const InventoryEntry> entries, const GamesRegistryLookup& registry,
                                      const std::set<std::string>& tracked_keys, const TrackedMap& previous) {
  TrackedMap out;
  std::unordered_map<std::uint32_t, const Observation*> observed;
  std::unordered_map<std::uint32_t, const NameOnly*> names;
  // Phase 1: direct classification.
  for (const auto& entry : entries) {
    if (const auto* o = std::get_if<Observation>(&entry)) {
      observed[o->identity.pid] = o;
      names.erase(o->identity.pid);
      auto r = detect_game_by_path(o->identity.key, o->identity.image_path, registry, tracked_keys);
      if (!r) {
        out.erase(o->identity.pid);
        continue;
      }
      r->sequence_number = carried_sequence_number(*o, previous);
      r->parent = o->parent;
      r->creation_time = o->identity.creation_time;
      out[o->identity.pid] = std::move(*r);
    } else {
      const auto& n = std::get<NameOnly>(entry);
      names[n.pid] = &n;
      observed.erase(n.pid);
      auto r = detect_game_by_path(n.exe_name, std::nullopt, registry, tracked_keys);
      if (!r) {
        out.erase(n.pid);
        continue;
      }
      out[n.pid] = std::move(*r);
    }
  }
  // Phase 2: inherited records whose root game is still the same instance.
  for (const auto& [pid, r] : previous) {
    if (!r.root || out.contains(pid)) continue;
    auto o = observed.find(pid);
    if (o == observed.end() || !is_same_process_instance(*o->second, r)) continue;
    auto g = out.find(r.root->pid);
    if (g == out.end() || g->second.root || g->second.process_key != r.process_key ||
        g->second.display_name != r.display_name || g->second.source != r.source)
      continue;
    if (!root_still_same(r, observed, names, g->second)) continue;
    TrackedProcess carried = r;
    carried.sequence_number = carried_sequence_number(*o->second, previous);
    carried.parent = o->second->parent;
    carried.creation_time = o->second->identity.creation_time;
    out[pid] = std::move(carried);
  }
  // Phase 3: new inheritance to a fixed point (grandchildren in later passes).
  while (true) {
    std::vector<std::pair<std::uint32_t, TrackedProcess>> found;
    for (const auto& entry : entries) {
      const auto* o = std::get_if<Observation>(&entry);
      if (o == nullptr || out.contains(o->identity.pid)) continue;
      if (observed[o->identity.pid] != o) continue;  // a later entry of the same pid decides
      if (auto r = inherit_from_tracked_parent(*o, out)) found.emplace_back(o->identity.pid, std::move(*r));
    }
    if (found.empty()) break;
    for (auto& [pid, r] : found) out[pid] = std::move(r);
  }
  return out;
}

bool tracked_process_differs(const TrackedProcess& a, const TrackedProcess& b) {
  if (a.exe_name != b.exe_name || a.process_key != b.process_key || a.display_name != b.display_name ||
      a.source != b.source)
    return true;
  if (a.root.has_value() != b.root.has_value()) return true;
  if (a.root && (a.root->pid != b.root->pid || a.root->creation_time != b.root->creation_time)) return true;
  return a.creation_time != 0 && b.creation_time != 0 && a.creation_time != b.creation_time;
}

void record_inherited_child(RecentStarts& ring, std::uint32_t pid, std::string_view name,
                            std::optional<std::uint64_t> sequence_number, const std::optional<ProcessRef>& parent,
                            const TrackedMap& tracked, std::chrono::steady_clock::time_point now) {
  if (!sequence_number || !parent || is_excluded_helper_process(name) || !tracked.contains(parent->pid)) return;
  while (!ring.empty()) {
    const auto age = now > ring.front().recorded ? now - ring.front().recorded : std::chrono::steady_clock::duration{};
    if (age < kRecentStartMaxAge) break;
    ring.pop_front();
  }
  if (ring.size() >= kRecentStartsLimit) ring.pop_front();
  ring.push_back(RecentStart{*parent, now, *sequence_number, pid});
}

std::optional<ProcessRef> find_recent_parent(const RecentStarts& ring, std::uint64_t sequence_number, std::uint32_t pid,
                                             std::chrono::steady_clock::time_point now) {
  for (auto it = ring.rbegin(); it != ring.rend(); ++it) {
    const auto age = now > it->recorded ? now - it->recorded : std::chrono::steady_clock::duration{};
    if (it->sequence_number == sequence_number && it->pid == pid && age < kRecentStartMaxAge) return it->parent;
  }
  return std::nullopt;
}

}  // namespace vexa::service::process_monitor
