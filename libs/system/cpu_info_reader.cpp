#include "libs/system/cpu_info_reader.h"

#include <algorithm>
#include <bit>
#include <map>

#include <fmt/core.h>

#include "libs/runtime/debug_text.h"
#include "libs/runtime/utf8.h"

namespace vexa::system {
namespace {

// The masks of a single-group machine: every core's first mask reduced to its lowest bit inside `mask`.
std::uint64_t first_thread_per_core(std::span<const ProcessorCoreRecord> cores, std::uint64_t mask) {
  std::uint64_t out = 0;
  for (const auto& core : cores) {
    const std::uint64_t in = core.group_affinities.front().mask & mask;
    out |= in & (~in + 1);
  }
  return out;
}

}  // namespace

namespace {

std::string_view topology_error_name(CpuTopologyError::Kind kind) {
  switch (kind) {
    case CpuTopologyError::Kind::UnsupportedCpu: return "UnsupportedCpu";
    case CpuTopologyError::Kind::InvalidTopology: return "InvalidTopology";
    case CpuTopologyError::Kind::UnrepresentableAffinity: return "UnrepresentableAffinity";
    case CpuTopologyError::Kind::Windows: return "Windows";
  }
  return "InvalidTopology";
}

}  // namespace

void debug_text(debug::DebugWriter& w, const CpuTopologyError& error) {
  const auto name = topology_error_name(error.kind);
  switch (error.kind) {
    case CpuTopologyError::Kind::UnsupportedCpu:
    case CpuTopologyError::Kind::InvalidTopology: w.tuple(name).field(error.text).finish(); return;
    case CpuTopologyError::Kind::UnrepresentableAffinity: w.record(name).field("span", error.span).finish(); return;
    case CpuTopologyError::Kind::Windows: w.tuple(name).field(error.windows).finish(); return;
  }
}

std::string debug_text(const CpuTopologyError& error, bool alternate) {
  if (!alternate) return debug::debug_string(error);
  const auto name = topology_error_name(error.kind);
  switch (error.kind) {
    case CpuTopologyError::Kind::UnsupportedCpu:
    case CpuTopologyError::Kind::InvalidTopology: return fmt::format("{}(\n    {},\n)", name, debug::dbg(error.text));
    case CpuTopologyError::Kind::UnrepresentableAffinity:
      return fmt::format("{} {{\n    span: {},\n}}", name, error.span);
    case CpuTopologyError::Kind::Windows: return fmt::format("{}(\n    {},\n)", name, debug::dbg(error.windows));
  }
  return std::string(name);
}

Manufacturer manufacturer_from_vendor(const platform::CpuVendorBytes& vendor) {
  if (!is_utf8(vendor)) return Manufacturer::Other;
  const std::string_view text(reinterpret_cast<const char*>(vendor.data()), vendor.size());
  if (text == "AuthenticAMD") return Manufacturer::Amd;
  if (text == "GenuineIntel") return Manufacturer::Intel;
  return Manufacturer::Other;
}

std::expected<std::vector<std::uint8_t>, CpuTopologyError> read_processor_information(
    platform::ProcessorInformation& processor, std::uint32_t relationship) {
  std::uint32_t length = 0;
  // The sizing call is expected to fail (insufficient buffer); only the length matters.
  (void)processor.get_logical_processor_information_ex(relationship, {}, length);
  if (length == 0) return std::vector<std::uint8_t>{};
  std::vector<std::uint8_t> buffer(length, 0);
  std::uint32_t returned = length;
  auto filled = processor.get_logical_processor_information_ex(relationship, buffer, returned);
  if (!filled) return std::unexpected(CpuTopologyError::windows_failure(windows_error_from_win32(filled.error().code)));
  buffer.resize(std::min<std::size_t>(returned, buffer.size()));
  return buffer;
}

std::expected<CpuInfo, CpuTopologyError> read_cpu_info(platform::ProcessorInformation& processor) {
  const Manufacturer vendor = manufacturer_from_vendor(platform::cpuid_vendor_bytes(processor.cpuid(0, 0)));

  std::vector<ProcessorCoreRecord> cores;
  std::vector<CacheRecord> caches;
  {
    auto core_buffer = read_processor_information(processor, platform::kRelationProcessorCore);
    if (!core_buffer) return std::unexpected(core_buffer.error());
    auto cache_buffer = read_processor_information(processor, platform::kRelationCache);
    if (!cache_buffer) return std::unexpected(cache_buffer.error());
    cores = parse_core_records(*core_buffer);
    caches = parse_cache_records(*cache_buffer);
  }

  auto groups = collect_group_masks(cores);
  if (!groups) return std::unexpected(CpuTopologyError::invalid_topology(groups.error()));

  std::uint32_t span = 0;
  for (const auto& [group, mask] : *groups) span += mask_width(mask);
  if (span > 128) return std::unexpected(CpuTopologyError::unrepresentable_affinity(span));

  std::uint8_t highest = 0;
  for (const auto& c : cores) highest = std::max(highest, c.efficiency_class);

  const bool intel = vendor == Manufacturer::Intel;
  auto prefix_of = [&](std::uint8_t cls) -> std::string_view {
    if (!intel) return "";
    if (highest == 2) return cls == 0 ? "LPE-" : cls == 1 ? "E-" : cls == 2 ? "P-" : "";
    if (highest == 1) return cls == 0 ? "E-" : cls == 1 ? "P-" : "";
    return "";
  };

  CpuInfo info;
  info.manufacturer = vendor;
  for (const auto& lp : enumerate_logical_processors(cores)) {
    const auto& core = cores[lp.core_index];
    std::string name = fmt::format("{}Core {}", prefix_of(core.efficiency_class), lp.core_index);
    if (core.smt) {
      const std::uint64_t below = lp.number == 0 ? 0 : (~std::uint64_t{0} >> (64 - lp.number));
      name += fmt::format(" T{}", std::popcount(core.group_affinities.front().mask & below));
    }
    info.logical_processor_names.push_back(std::move(name));
  }
  if (info.logical_processor_names.empty())
    return std::unexpected(CpuTopologyError::invalid_topology(std::string(kNoLogicalProcessors)));

  info.two_efficiency_classes = highest == 1;
  info.three_efficiency_classes = highest == 2;

  if (groups->size() == 1) {
    std::uint64_t all = 0;
    for (const auto& c : cores) all |= c.group_affinities.front().mask;
    const std::string suffix = intel ? " no HT" : " no SMT";

    std::vector<std::pair<std::string, std::uint64_t>> entries;
    if (intel && (highest == 1 || highest == 2)) {
      std::uint64_t p = 0, e = 0, lpe = 0;
      for (const auto& c : cores) {
        const std::uint64_t m = c.group_affinities.front().mask;
        const std::uint8_t cls = c.efficiency_class;
        if (highest == 2) {
          if (cls == 2)
            p |= m;
          else if (cls == 1)
            e |= m;
          else if (cls == 0)
            lpe |= m;
        } else {
          if (cls == 1)
            p |= m;
          else if (cls == 0)
            e |= m;
        }
      }
      entries.emplace_back("P-Cores", p);
      entries.emplace_back("E-Cores", e);
      if (highest == 2) entries.emplace_back("LPE-Cores", lpe);
    }

    const std::uint16_t group = cores.front().group_affinities.front().group;
    std::map<std::uint64_t, std::uint32_t> l3_by_mask;
    for (const auto& cache : caches) {
      if (cache.level != 3) continue;
      for (const auto& a : cache.group_affinities) {
        if (a.group != group) continue;
        const std::uint64_t key = a.mask & all;
        if (key != 0) l3_by_mask[key] = cache.size;
      }
    }
    if (l3_by_mask.size() >= 2) {
      std::vector<std::uint32_t> sizes;
      for (const auto& [mask, size] : l3_by_mask) sizes.push_back(size);
      const auto names = name_ccds(sizes);
      std::size_t i = 0;
      for (const auto& [mask, size] : l3_by_mask) entries.emplace_back(names[i++], mask);
    }

    for (const auto& [name, mask] : entries) {
      info.cpu_masks.emplace_back(name, mask);
      const std::uint64_t first = first_thread_per_core(cores, mask);
      if (first != mask) info.cpu_masks.emplace_back(name + suffix, first);
    }
    const std::uint64_t all_first = first_thread_per_core(cores, all);
    if (all_first != all) info.cpu_masks.emplace_back("All" + suffix, all_first);
  }

  info.group_aware_topology = build_cpu_topology(vendor, cores, caches);
  return info;
}

}  // namespace vexa::system
