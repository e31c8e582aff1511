#include "libs/system/topology.h"

#include <algorithm>
#include <bit>
#include <set>

namespace vexa::system {
namespace {

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}
std::uint64_t u64_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Calls `each(record)` for every record the walk reaches.
template <typename F>
void walk_records(std::span<const std::uint8_t> buffer, F each) {
  std::size_t offset = 0;
  while (buffer.size() - offset >= 8) {
    const std::uint32_t size = u32_at(buffer, offset + 4);
    if (size < 8 || size > buffer.size() - offset) break;
    each(buffer.subspan(offset, size));
    offset += size;
  }
}

constexpr std::uint32_t kRelationProcessorCore = 0;
constexpr std::uint32_t kRelationCache = 2;
constexpr std::uint32_t kRelationProcessorDie = 5;

}  // namespace

std::vector<ProcessorCoreRecord> parse_core_records(std::span<const std::uint8_t> buffer) {
  std::vector<ProcessorCoreRecord> out;
  walk_records(buffer, [&](std::span<const std::uint8_t> r) {
    const std::uint32_t relationship = u32_at(r, 0);
    if (relationship != kRelationProcessorCore && relationship != kRelationProcessorDie) return;
    if (r.size() < 48) return;
    const std::uint16_t count = u16_at(r, 30);
    if (count < 1 || r.size() < 32 + 16 * std::size_t{count}) return;
    ProcessorCoreRecord core;
    core.smt = (r[8] & 0x1) != 0;
    core.efficiency_class = r[9];
    for (std::size_t i = 0; i < count; ++i)
      core.group_affinities.push_back(GroupAffinity{u64_at(r, 32 + 16 * i), u16_at(r, 40 + 16 * i)});
    out.push_back(std::move(core));
  });
  return out;
}

std::vector<CacheRecord> parse_cache_records(std::span<const std::uint8_t> buffer) {
  std::vector<CacheRecord> out;
  walk_records(buffer, [&](std::span<const std::uint8_t> r) {
    if (u32_at(r, 0) != kRelationCache || r.size() < 56) return;
    std::size_t count = u16_at(r, 38);
    if (count == 0) count = 1;
    if (r.size() < 40 + 16 * count) return;
    CacheRecord cache;
    cache.level = r[8];
    cache.size = u32_at(r, 12);
    for (std::size_t i = 0; i < count; ++i)
      cache.group_affinities.push_back(GroupAffinity{u64_at(r, 40 + 16 * i), u16_at(r, 48 + 16 * i)});
    out.push_back(std::move(cache));
  });
  return out;
}

std::expected<GroupMaskMap, std::string> collect_group_masks(std::span<const ProcessorCoreRecord> cores) {
  if (cores.empty()) return std::unexpected(std::string(kNoLogicalProcessors));
  GroupMaskMap map;
  for (const auto& core : cores) {
    if (core.group_affinities.size() != 1) return std::unexpected(std::string(kCoreInSeveralGroups));
    const auto& a = core.group_affinities[0];
    std::uint64_t& group_mask = map[a.group];
    if (a.mask == 0 || (a.mask & group_mask) != 0) return std::unexpected(std::string(kOverlappingAffinity));
    group_mask |= a.mask;
  }
  if (map.empty()) return std::unexpected(std::string(kNoLogicalProcessors));
  return map;
}

std::vector<LogicalProcessorRef> enumerate_logical_processors(std::span<const ProcessorCoreRecord> cores) {
  std::vector<LogicalProcessorRef> out;
  for (std::size_t index = 0; index < cores.size(); ++index) {
    if (cores[index].group_affinities.size() != 1) continue;
    const auto& a = cores[index].group_affinities[0];
    for (unsigned bit = 0; bit < 64; ++bit)
      if ((a.mask >> bit & 1) != 0) out.push_back(LogicalProcessorRef{a.group, static_cast<std::uint8_t>(bit), index});
  }
  std::sort(out.begin(), out.end(), [](const LogicalProcessorRef& x, const LogicalProcessorRef& y) {
    return std::tie(x.group, x.number, x.core_index) < std::tie(y.group, y.number, y.core_index);
  });
  return out;
}

std::vector<std::string> name_ccds(std::span<const std::uint32_t> sizes) {
  std::vector<std::string> out;
  const bool all_equal = std::adjacent_find(sizes.begin(), sizes.end(), std::not_equal_to<>()) == sizes.end();
  if (sizes.size() < 2 || all_equal) {
    for (std::size_t i = 0; i < sizes.size(); ++i) out.push_back("CCD " + std::to_string(i));
    return out;
  }
  const std::uint32_t max = *std::max_element(sizes.begin(), sizes.end());
  const auto n = static_cast<std::size_t>(std::count(sizes.begin(), sizes.end(), max));
  const std::size_t m = sizes.size() - n;
  std::size_t cache_counter = 0;
  std::size_t frequency_counter = 0;
  for (auto size : sizes) {
    if (size == max) {
      out.push_back(n == 1 ? std::string("Cache CCD") : "Cache CCD " + std::to_string(cache_counter++));
    } else {
      out.push_back(m == 1 ? std::string("Frequency CCD") : "Frequency CCD " + std::to_string(frequency_counter++));
    }
  }
  return out;
}

unsigned mask_width(std::uint64_t mask) { return 64u - static_cast<unsigned>(std::countl_zero(mask)); }

codec::u128 first_thread_per_core_mask(std::span<const LogicalProcessorEntry> entries, codec::u128 mask) {
  codec::u128 out = 0;
  std::set<std::uint64_t> seen_cores;
  for (const auto& e : entries) {
    if ((mask >> e.global_index & 1) == 0) continue;
    if (!seen_cores.insert(e.core_index).second) continue;
    out |= codec::u128{1} << e.global_index;
  }
  return out;
}

std::optional<GroupAwareCpuTopology> build_cpu_topology(Manufacturer manufacturer,
                                                        std::span<const ProcessorCoreRecord> cores,
                                                        std::span<const CacheRecord> caches) {
  auto groups = collect_group_masks(cores);
  if (!groups) return std::nullopt;
  if (groups->size() == 1) {
    const std::uint64_t m = groups->begin()->second;
    if ((m & (m + 1)) == 0) return std::nullopt;  // 2^n - 1, the full mask included
  }
  std::map<std::uint16_t, std::uint32_t> base_by_group;
  std::uint32_t total = 0;
  for (const auto& [group, mask] : *groups) {
    base_by_group[group] = total;
    total += mask_width(mask);
  }
  if (total > 128) return std::nullopt;

  std::vector<LogicalProcessorEntry> entries;
  for (const auto& lp : enumerate_logical_processors(cores))
    entries.push_back(
        LogicalProcessorEntry{lp.core_index, base_by_group.at(lp.group) + lp.number, lp.group, lp.number});
  auto bit = [](const LogicalProcessorEntry& e) { return codec::u128{1} << e.global_index; };

  std::vector<std::pair<std::string, codec::u128>> working;
  const bool intel = manufacturer == Manufacturer::Intel;
  std::uint8_t highest = 0;
  for (const auto& c : cores) highest = std::max(highest, c.efficiency_class);
  if (intel && highest != 0) {
    std::map<std::uint8_t, codec::u128> by_class;
    for (const auto& e : entries) by_class[cores[e.core_index].efficiency_class] |= bit(e);
    auto of = [&](std::uint8_t cls) { return by_class.contains(cls) ? by_class[cls] : codec::u128{0}; };
    if (highest == 2) {
      working.emplace_back("P-Cores", of(2));
      working.emplace_back("E-Cores", of(1));
      working.emplace_back("LPE-Cores", of(0));
    } else {
      working.emplace_back("P-Cores", of(1));
      working.emplace_back("E-Cores", of(0));
    }
  }
  const std::string suffix = intel ? " no HT" : " no SMT";

  // L3 instances keyed by (group, mask); a repeated key takes the later size.
  std::map<std::pair<std::uint16_t, std::uint64_t>, std::uint32_t> l3_sizes;
  for (const auto& cache : caches) {
    if (cache.level != 3) continue;
    for (const auto& a : cache.group_affinities) l3_sizes[{a.group, a.mask}] = cache.size;
  }
  if (l3_sizes.size() >= 2) {
    struct Ccd {
      std::uint32_t size;
      std::vector<const LogicalProcessorEntry*> members;
    };
    std::vector<Ccd> ccds;
    for (const auto& [key, size] : l3_sizes) {
      Ccd ccd{size, {}};
      for (const auto& e : entries)
        if (key.first == e.group && (key.second >> e.number & 1) != 0) ccd.members.push_back(&e);
      if (!ccd.members.empty()) ccds.push_back(std::move(ccd));
    }
    std::stable_sort(ccds.begin(), ccds.end(), [](const Ccd& a, const Ccd& b) {
      return a.members.front()->global_index < b.members.front()->global_index;
    });
    std::vector<std::uint32_t> sizes;
    for (const auto& c : ccds) sizes.push_back(c.size);
    const auto names = name_ccds(sizes);
    for (std::size_t i = 0; i < ccds.size(); ++i) {
      codec::u128 mask = 0;
      for (const auto* e : ccds[i].members) mask |= bit(*e);
      working.emplace_back(names[i], mask);
    }
  }

  GroupAwareCpuTopology out;
  auto append_with_variant = [&](const std::string& name, codec::u128 mask) {
    out.named_masks.push_back(NamedCpuMask{name, mask});
    const codec::u128 first = first_thread_per_core_mask(entries, mask);
    if (first != mask) out.named_masks.push_back(NamedCpuMask{name + suffix, first});
  };
  for (const auto& [name, mask] : working) append_with_variant(name, mask);
  codec::u128 all = 0;
  for (const auto& e : entries) all |= bit(e);
  append_with_variant("All", all);

  out.logical_processor_count = entries.size();
  for (const auto& e : entries) out.processors.push_back(GroupProcessor{e.group, e.number});
  return out;
}

}  // namespace vexa::system
