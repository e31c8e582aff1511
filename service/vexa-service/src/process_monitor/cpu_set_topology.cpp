#include "service/vexa-service/src/process_monitor/cpu_set_topology.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "libs/runtime/log.h"

namespace vexa::service::process_monitor {
namespace {

std::string u128_hex(u128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    out.insert(out.begin(), "0123456789abcdef"[static_cast<unsigned>(v & 0xF)]);
    v >>= 4;
  }
  return out;
}

std::string list_text(const std::vector<std::uint32_t>& values) { return fmt::format("[{}]", fmt::join(values, ", ")); }

const CpuSetTopology* topology_of(const CpuSetMapCell& cell, std::optional<CpuSetTopology>& storage) {
  const auto& map = cell.get();
  if (!map) return nullptr;
  storage = build_cpu_set_topology(map->records);
  return storage ? &*storage : nullptr;
}

}  // namespace

std::optional<CpuSetTopology> build_cpu_set_topology(std::span<const platform::CpuSetRecord> records) {
  std::map<std::uint16_t, std::uint64_t> group_size;
  std::set<std::uint32_t> locations;
  std::set<std::uint32_t> ids;
  for (const auto& r : records) {
    if (!locations.insert(logical_location(r.group, r.logical_processor_index)).second) return std::nullopt;
    if (!ids.insert(r.id).second) return std::nullopt;
    auto& size = group_size[r.group];
    size = std::max<std::uint64_t>(size, std::uint64_t{r.logical_processor_index} + 1);
  }
  std::map<std::uint16_t, std::uint64_t> group_base;
  std::uint64_t base = 0;
  for (const auto& [group, size] : group_size) {
    group_base[group] = base;
    base += size;
  }
  CpuSetTopology t;
  for (const auto& r : records) {
    const std::uint64_t global = group_base[r.group] + r.logical_processor_index;
    if (global > 0xFFFFFFFFull) return std::nullopt;
    t.entries.push_back({r.id, r.group, r.logical_processor_index, static_cast<std::uint32_t>(global)});
  }
  std::sort(t.entries.begin(), t.entries.end(), [](const TopologyEntry& a, const TopologyEntry& b) {
    return std::pair(a.group, a.logical_processor_index) < std::pair(b.group, b.logical_processor_index);
  });
  for (const auto& e : t.entries) t.global_index_by_id[e.id] = e.global_index;
  return t;
}

std::expected<std::vector<std::uint32_t>, WindowsError> mask_to_cpu_set_ids(const CpuSetMap& map, std::uint64_t mask) {
  if (mask == 0) return std::unexpected(WindowsError{kEInvalidArg, "cpu-set mask must not be zero"});
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> missing;
  for (std::uint32_t bit = 0; bit < 64; ++bit) {
    if ((mask >> bit & 1) == 0) continue;
    auto it = map.id_by_logical.find(logical_location(0, static_cast<std::uint8_t>(bit)));
    if (!map.id_by_logical.empty() && it != map.id_by_logical.end())
      ids.push_back(it->second);
    else
      missing.push_back(bit);
  }
  if (!missing.empty())
    log::warn(
        kCpuMapsLogTarget,
        "mask_to_cpu_set_ids: skipping unmapped logical processors for mask=0x{:X}, missing_indices={}, map_size={}",
        mask, list_text(missing), map.id_by_logical.size());
  if (ids.empty()) return std::unexpected(WindowsError{kEInvalidArg, "cpu-set mask resolved to no cpu-set ids"});
  return ids;
}

std::optional<u128> cpu_set_ids_to_global_mask(const CpuSetMapCell& cell, std::span<const std::uint32_t> ids) {
  std::optional<CpuSetTopology> storage;
  const CpuSetTopology* t = topology_of(cell, storage);
  if (t == nullptr) return std::nullopt;
  u128 mask = 0;
  for (std::uint32_t id : ids) {
    auto it = t->global_index_by_id.find(id);
    if (it == t->global_index_by_id.end()) {
      log::warn(kTopologyLogTarget, "cpu_set_ids_to_global_mask: unknown cpu set id {}; skipping", id);
    } else if (it->second >= 128) {
      log::warn(kTopologyLogTarget,
                "cpu_set_ids_to_global_mask: cpu set id {} maps to global index {} past the mask width; skipping", id,
                it->second);
    } else {
      mask |= u128{1} << it->second;
    }
  }
  return mask;
}

std::optional<StatusMask> cpu_set_status_mask(const CpuSetMapCell& cell, std::span<const std::uint32_t> ids) {
  std::optional<CpuSetTopology> storage;
  const CpuSetTopology* t = topology_of(cell, storage);
  if (t == nullptr) return std::nullopt;
  StatusMask mask;
  for (std::uint32_t id : ids) {
    auto it = t->global_index_by_id.find(id);
    if (it == t->global_index_by_id.end()) {
      log::warn(kTopologyLogTarget, "cpu_set_status_mask: unknown cpu set id {}; skipping", id);
    } else {
      mask.set(it->second);
    }
  }
  return mask;
}

std::expected<system::DesiredMask, std::string> global_mask_to_cpu_set_ids(const CpuSetMapCell& cell, u128 mask,
                                                                           system::MaskKind kind) {
  if (kind == system::MaskKind::Affinity) {
    if ((mask >> 64) != 0) return std::unexpected("affinity mask exceeds one processor group");
    return system::DesiredMask{system::Mask{system::MaskKind::Affinity, static_cast<std::uint64_t>(mask)}};
  }
  std::optional<CpuSetTopology> storage;
  const CpuSetTopology* t = topology_of(cell, storage);
  if (t == nullptr) return std::unexpected("cpu-set topology unavailable");
  if (mask == 0) return std::unexpected("cpu-set mask resolves to no logical processors");
  std::vector<std::uint32_t> ids;
  u128 covered = 0;
  for (const auto& e : t->entries) {
    if (e.global_index < 128 && ((mask >> e.global_index) & 1) != 0) {
      ids.push_back(e.id);
      covered |= u128{1} << e.global_index;
    }
  }
  const u128 unmapped = mask & ~covered;
  if (unmapped != 0) {
    std::vector<std::uint32_t> bits;
    for (std::uint32_t bit = 0; bit < 128; ++bit)
      if (((unmapped >> bit) & 1) != 0) bits.push_back(bit);
    log::warn(kTopologyLogTarget, "global_mask_to_cpu_set_ids: skipping unmapped logical processors {} for mask 0x{}",
              list_text(bits), u128_hex(mask));
  }
  if (ids.empty()) return std::unexpected("cpu-set mask resolves to no logical processors");
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return std::unexpected("cpu-set mask is empty");
  return system::DesiredMask{system::CpuSetIds{std::move(ids)}};
}

std::expected<std::vector<std::uint32_t>, std::string> desired_mask_cpu_set_ids(const CpuSetMapCell& cell,
                                                                                const system::DesiredMask& desired) {
  if (const auto* ids = std::get_if<system::CpuSetIds>(&desired)) return ids->ids;
  const auto& m = std::get<system::Mask>(desired);
  if (m.kind == system::MaskKind::Affinity) return std::unexpected("affinity ownership token used for CPU-set reset");
  if (m.mask == 0) return std::vector<std::uint32_t>{};
  const auto& map = cell.get();
  if (!map) return std::unexpected(map.error().text());
  auto ids = mask_to_cpu_set_ids(*map, m.mask);
  if (!ids) return std::unexpected(ids.error().text());
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  return *ids;
}

}  // namespace vexa::service::process_monitor
