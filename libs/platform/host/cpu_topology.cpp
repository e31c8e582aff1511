#include "libs/platform/host/cpu_topology.h"

#include <cpuid.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr unsigned kProcessorsPerGroup = 64;

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::optional<std::uint64_t> parse_uint(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// "0-3,8,10-11" -> {0,1,2,3,8,10,11}; nullopt when malformed.
std::optional<std::set<unsigned>> parse_cpu_list(std::string_view s) {
  std::set<unsigned> out;
  while (!s.empty()) {
    const auto comma = s.find(',');
    const std::string_view item = s.substr(0, comma);
    s = comma == std::string_view::npos ? std::string_view{} : s.substr(comma + 1);
    if (item.empty()) continue;
    const auto dash = item.find('-');
    const auto lo = parse_uint(item.substr(0, dash));
    const auto hi = dash == std::string_view::npos ? lo : parse_uint(item.substr(dash + 1));
    if (!lo || !hi || *hi < *lo || *hi > 65535) return std::nullopt;
    for (auto c = *lo; c <= *hi; ++c) out.insert(static_cast<unsigned>(c));
  }
  return out;
}

std::set<unsigned> read_cpu_list(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return {};
  auto list = parse_cpu_list(*text);
  return list ? *list : std::set<unsigned>{};
}

// Processors -> GROUP_AFFINITY entries, one per group in ascending order.
std::vector<GroupMask> group_masks_of(const std::set<unsigned>& cpus) {
  std::map<std::uint16_t, std::uint64_t> by_group;
  for (unsigned c : cpus)
    by_group[static_cast<std::uint16_t>(c / kProcessorsPerGroup)] |= 1ULL << (c % kProcessorsPerGroup);
  std::vector<GroupMask> out;
  for (auto [group, mask] : by_group) out.push_back(GroupMask{mask, group});
  return out;
}

// "32K", "1M", "512" -> bytes.
std::uint32_t parse_cache_size(std::string_view s) {
  std::uint64_t scale = 1;
  if (!s.empty() && (s.back() == 'K' || s.back() == 'M' || s.back() == 'G')) {
    scale = s.back() == 'K' ? 1024 : s.back() == 'M' ? 1024 * 1024 : 1024ULL * 1024 * 1024;
    s.remove_suffix(1);
  }
  const auto v = parse_uint(s);
  if (!v) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*v * scale, UINT32_MAX));
}

CacheType cache_type_of(std::string_view s) {
  if (s == "Data") return CacheType::Data;
  if (s == "Instruction") return CacheType::Instruction;
  return CacheType::Unified;
}

std::string mask_text(std::uint64_t mask) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(mask));
  return buf;
}

std::uint64_t mask_from_json(const Json& j) {
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    int base = 10;
    std::string_view digits = s;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2), base = 16;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (ec == std::errc() && p == digits.data() + digits.size() && !digits.empty()) return v;
  }
  throw std::invalid_argument("mask must be a number or a \"0x...\" text");
}

std::vector<GroupMask> group_masks_from_json(const Json& holder) {
  std::vector<GroupMask> out;
  if (holder.contains("group_masks")) {
    for (const auto& m : holder.at("group_masks"))
      out.push_back(GroupMask{mask_from_json(m.at("mask")), m.value<std::uint16_t>("group", 0)});
  } else {
    out.push_back(GroupMask{mask_from_json(holder.at("mask")), holder.value<std::uint16_t>("group", 0)});
  }
  return out;
}

Json group_masks_to_json(const std::vector<GroupMask>& masks) {
  Json out = Json::array();
  for (const auto& m : masks) out.push_back(Json{{"group", m.group}, {"mask", mask_text(m.mask)}});
  return out;
}

std::string_view cache_type_name(CacheType t) {
  switch (t) {
    case CacheType::Instruction: return "instruction";
    case CacheType::Data: return "data";
    case CacheType::Trace: return "trace";
    case CacheType::Unified: break;
  }
  return "unified";
}

CacheType cache_type_from_name(std::string_view s) {
  if (s == "instruction") return CacheType::Instruction;
  if (s == "data") return CacheType::Data;
  if (s == "trace") return CacheType::Trace;
  if (s == "unified") return CacheType::Unified;
  throw std::invalid_argument("unknown cache type");
}

CpuVendorBytes real_vendor() { return cpuid_vendor_bytes(execute_cpuid(0, 0)); }

// The initial APIC id of `cpu`, read on that processor; nullopt when the thread cannot be moved there.
std::optional<std::uint32_t> apic_id_of(unsigned cpu);

// Some kernels (virtual machines, sandboxes) publish no cache folders; the processor still describes
// its caches through the deterministic cache-parameters leaf. Sharing follows the APIC ids.
void add_caches_from_cpuid(const std::set<unsigned>& online, ProcessorTopologyModel& model);

}  // namespace

CpuidRegisters execute_cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidRegisters r;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d) != 0) r = CpuidRegisters{a, b, c, d};
#else
  (void)leaf;
  (void)subleaf;
#endif
  return r;
}

WinResult<ProcessorTopologyModel> read_sysfs_topology(const fs::path& sys_root) {
  const fs::path cpu_dir = sys_root / "devices" / "system" / "cpu";
  std::set<unsigned> online = read_cpu_list(cpu_dir / "online");
  if (online.empty()) {
    // No "online" file (some containers): every cpuN folder counts.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cpu_dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 3 && name.starts_with("cpu"))
        if (auto n = parse_uint(std::string_view(name).substr(3))) online.insert(static_cast<unsigned>(*n));
    }
  }
  if (online.empty()) return std::unexpected(WinError{win::kFileNotFound});

  // Hybrid Intel parts list their performance and efficiency processors as two PMU devices.
  const std::set<unsigned> performance = read_cpu_list(sys_root / "devices" / "cpu_core" / "cpus");
  const bool hybrid = !performance.empty() && !read_cpu_list(sys_root / "devices" / "cpu_atom" / "cpus").empty();

  ProcessorTopologyModel model;
  model.vendor = real_vendor();

  std::set<unsigned> placed;
  for (unsigned cpu : online) {
    if (placed.contains(cpu)) continue;
    const fs::path topo = cpu_dir / ("cpu" + std::to_string(cpu)) / "topology";
    std::set<unsigned> siblings = read_cpu_list(topo / "thread_siblings_list");
    if (siblings.empty()) siblings = read_cpu_list(topo / "core_cpus_list");
    std::set<unsigned> members;
    for (unsigned s : siblings)
      if (online.contains(s) && !placed.contains(s)) members.insert(s);
    members.insert(cpu);
    placed.insert(members.begin(), members.end());

    LogicalProcessorCore core;
    core.group_masks = group_masks_of(members);
    core.smt = members.size() > 1;
    core.efficiency_class = hybrid && performance.contains(cpu) ? 1 : 0;
    model.cores.push_back(std::move(core));
  }

  // One record per distinct cache: (level, type, sharing processors).
  std::set<std::tuple<unsigned, unsigned, std::set<unsigned>>> seen;
  for (unsigned cpu : online) {
    const fs::path cache_dir = cpu_dir / ("cpu" + std::to_string(cpu)) / "cache";
    for (unsigned index = 0;; ++index) {
      const fs::path dir = cache_dir / ("index" + std::to_string(index));
      auto level = read_text(dir / "level");
      if (!level) break;
      const CacheType type = cache_type_of(read_text(dir / "type").value_or("Unified"));
      std::set<unsigned> shared = read_cpu_list(dir / "shared_cpu_list");
      std::erase_if(shared, [&](unsigned c) { return !online.contains(c); });
      if (shared.empty()) shared.insert(cpu);
      const auto level_number = parse_uint(*level).value_or(0);
      if (!seen.emplace(static_cast<unsigned>(level_number), static_cast<unsigned>(type), shared).second) continue;
      LogicalProcessorCache cache;
      cache.level = static_cast<std::uint8_t>(level_number);
      cache.type = type;
      cache.size_bytes = parse_cache_size(read_text(dir / "size").value_or(""));
      cache.associativity =
          static_cast<std::uint8_t>(parse_uint(read_text(dir / "ways_of_associativity").value_or("")).value_or(0));
      cache.line_size =
          static_cast<std::uint16_t>(parse_uint(read_text(dir / "coherency_line_size").value_or("")).value_or(0));
      cache.group_masks = group_masks_of(shared);
      model.caches.push_back(std::move(cache));
    }
  }
  if (model.caches.empty()) add_caches_from_cpuid(online, model);
  return model;
}

namespace {

std::optional<std::uint32_t> apic_id_of(unsigned cpu) {
  cpu_set_t previous;
  CPU_ZERO(&previous);
  if (sched_getaffinity(0, sizeof previous, &previous) != 0) return std::nullopt;
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(cpu, &only);
  if (sched_setaffinity(0, sizeof only, &only) != 0) return std::nullopt;
  const std::uint32_t max_leaf = execute_cpuid(0, 0).eax;
  std::uint32_t id = execute_cpuid(1, 0).ebx >> 24;
  if (max_leaf >= 0xB && execute_cpuid(0xB, 0).ebx != 0) id = execute_cpuid(0xB, 0).edx;
  (void)sched_setaffinity(0, sizeof previous, &previous);
  return id;
}

// Older AMD leaves (and hypervisors that hide the extended topology) give one L1 pair and L2 per core
// and one L3; the L3 is taken as shared by every processor.
void add_caches_from_legacy_amd_leaves(const std::set<unsigned>& online, ProcessorTopologyModel& model) {
  if (execute_cpuid(0x80000000, 0).eax < 0x80000006) return;
  // The L2/L3 associativity field is a code, not a count.
  constexpr std::uint8_t kWays[16] = {0, 1, 2, 3, 4, 6, 8, 0, 16, 0, 32, 48, 64, 96, 128, 255};
  const CpuidRegisters l1 = execute_cpuid(0x80000005, 0);
  const CpuidRegisters l23 = execute_cpuid(0x80000006, 0);
  auto per_core = [&](std::uint8_t level, CacheType type, std::uint32_t size, std::uint8_t ways, std::uint16_t line) {
    if (size == 0) return;
    for (const auto& core : model.cores) {
      LogicalProcessorCache cache{level, ways, line, size, type, core.group_masks};
      model.caches.push_back(std::move(cache));
    }
  };
  per_core(1, CacheType::Data, (l1.ecx >> 24) * 1024, static_cast<std::uint8_t>((l1.ecx >> 16) & 0xFF),
           static_cast<std::uint16_t>(l1.ecx & 0xFF));
  per_core(1, CacheType::Instruction, (l1.edx >> 24) * 1024, static_cast<std::uint8_t>((l1.edx >> 16) & 0xFF),
           static_cast<std::uint16_t>(l1.edx & 0xFF));
  per_core(2, CacheType::Unified, (l23.ecx >> 16) * 1024, kWays[(l23.ecx >> 12) & 0xF],
           static_cast<std::uint16_t>(l23.ecx & 0xFF));
  const std::uint32_t l3 = (l23.edx >> 18) * 512 * 1024;
  if (l3 != 0)
    model.caches.push_back(LogicalProcessorCache{3, kWays[(l23.edx >> 12) & 0xF],
                                                 static_cast<std::uint16_t>(l23.edx & 0xFF), l3, CacheType::Unified,
                                                 group_masks_of(online)});
}

void add_caches_from_cpuid(const std::set<unsigned>& online, ProcessorTopologyModel& model) {
#if defined(__x86_64__) || defined(__i386__)
  std::uint32_t leaf = 0;
  if (model.vendor == vendor_bytes_of("GenuineIntel") && execute_cpuid(0, 0).eax >= 4) {
    leaf = 4;
  } else if (execute_cpuid(0x80000000, 0).eax >= 0x8000001D && (execute_cpuid(0x80000001, 0).ecx & (1u << 22)) != 0) {
    leaf = 0x8000001D;  // extended topology: the same register layout as leaf 4
  }
  if (leaf == 0) {
    add_caches_from_legacy_amd_leaves(online, model);
    return;
  }

  std::map<unsigned, std::uint32_t> apic;
  for (unsigned cpu : online)
    if (auto id = apic_id_of(cpu)) apic.emplace(cpu, *id);
  const bool have_ids = apic.size() == online.size();

  for (std::uint32_t index = 0; index < 16; ++index) {
    const CpuidRegisters r = execute_cpuid(leaf, index);
    const std::uint32_t type_bits = r.eax & 0x1F;
    if (type_bits == 0) break;
    LogicalProcessorCache cache;
    cache.level = static_cast<std::uint8_t>((r.eax >> 5) & 0x7);
    cache.type = type_bits == 1 ? CacheType::Data : type_bits == 2 ? CacheType::Instruction : CacheType::Unified;
    const std::uint32_t ways = ((r.ebx >> 22) & 0x3FF) + 1;
    const std::uint32_t partitions = ((r.ebx >> 12) & 0x3FF) + 1;
    const std::uint32_t line = (r.ebx & 0xFFF) + 1;
    const std::uint32_t sets = r.ecx + 1;
    cache.associativity = static_cast<std::uint8_t>(std::min<std::uint32_t>(ways, 255));
    cache.line_size = static_cast<std::uint16_t>(line);
    cache.size_bytes = ways * partitions * line * sets;
    const std::uint32_t sharing = ((r.eax >> 14) & 0xFFF) + 1;

    // Processors whose APIC ids agree above the sharing bits share one cache.
    std::map<std::uint32_t, std::set<unsigned>> groups;
    if (have_ids) {
      const int shift = std::bit_width(std::bit_ceil(sharing)) - 1;
      for (const auto& [cpu, id] : apic) groups[id >> shift].insert(cpu);
    } else {
      unsigned n = 0;
      for (unsigned cpu : online) groups[n++ / sharing].insert(cpu);
    }
    for (const auto& [key, members] : groups) {
      LogicalProcessorCache one = cache;
      one.group_masks = group_masks_of(members);
      model.caches.push_back(std::move(one));
    }
  }
#else
  (void)online;
  (void)model;
#endif
}

}  // namespace

WinResult<ProcessorTopologyModel> read_topology_file(const fs::path& root) {
  auto text = read_text(root / kTopologyFileName);
  if (!text) return std::unexpected(WinError{win::kFileNotFound});
  try {
    const Json j = Json::parse(*text);
    ProcessorTopologyModel model;
    model.vendor = vendor_bytes_of(j.at("vendor").get<std::string>());
    for (const auto& c : j.value("cores", Json::array())) {
      LogicalProcessorCore core;
      core.group_masks = group_masks_from_json(c);
      core.efficiency_class = c.value<std::uint8_t>("efficiency_class", 0);
      core.relationship = c.value<std::uint32_t>("relationship", kRelationProcessorCore);
      if (c.contains("smt")) {
        core.smt = c.at("smt").get<bool>();
      } else {
        int bits = 0;
        for (const auto& m : core.group_masks) bits += std::popcount(m.mask);
        core.smt = bits > 1;
      }
      model.cores.push_back(std::move(core));
    }
    for (const auto& c : j.value("caches", Json::array())) {
      LogicalProcessorCache cache;
      cache.level = c.at("level").get<std::uint8_t>();
      cache.size_bytes = c.at("size").get<std::uint32_t>();
      cache.type = cache_type_from_name(c.value("type", std::string("unified")));
      cache.associativity = c.value<std::uint8_t>("associativity", 0);
      cache.line_size = c.value<std::uint16_t>("line_size", 64);
      cache.group_masks = group_masks_from_json(c);
      model.caches.push_back(std::move(cache));
    }
    for (const auto& m : j.value("parked", Json::array()))
      model.parked.push_back(GroupMask{mask_from_json(m.at("mask")), m.value<std::uint16_t>("group", 0)});
    return model;
  } catch (const std::exception&) {
    return std::unexpected(WinError{win::kInvalidData});
  }
}

std::string read_topology_name(const fs::path& root) {
  auto text = read_text(root / kTopologyFileName);
  if (!text) return {};
  try {
    const Json j = Json::parse(*text);
    return j.is_object() ? j.value("name", std::string()) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

WinResult<void> write_topology_file(const fs::path& root, const ProcessorTopologyModel& model, std::string_view name) {
  Json j;
  const auto end = std::find(model.vendor.begin(), model.vendor.end(), std::uint8_t{0});
  j["vendor"] = std::string(model.vendor.begin(), end);
  if (!name.empty()) j["name"] = std::string(name);
  j["cores"] = Json::array();
  for (const auto& c : model.cores) {
    Json core{
        {"group_masks", group_masks_to_json(c.group_masks)}, {"smt", c.smt}, {"efficiency_class", c.efficiency_class}};
    if (c.relationship != kRelationProcessorCore) core["relationship"] = c.relationship;
    j["cores"].push_back(std::move(core));
  }
  j["caches"] = Json::array();
  for (const auto& c : model.caches)
    j["caches"].push_back(Json{{"level", c.level},
                               {"size", c.size_bytes},
                               {"type", cache_type_name(c.type)},
                               {"associativity", c.associativity},
                               {"line_size", c.line_size},
                               {"group_masks", group_masks_to_json(c.group_masks)}});
  if (!model.parked.empty()) j["parked"] = group_masks_to_json(model.parked);
  std::error_code ec;
  fs::create_directories(root, ec);
  const fs::path target = root / kTopologyFileName;
  const fs::path temp = root / (std::string(kTopologyFileName) + ".tmp." + std::to_string(::getpid()));
  {
    std::ofstream out(temp, std::ios::trunc);
    out << j.dump(2) << '\n';
    if (!out) return std::unexpected(WinError{win::kAccessDenied});
  }
  fs::rename(temp, target, ec);
  if (ec) return std::unexpected(WinError{win::kAccessDenied});
  return {};
}

WinResult<std::unique_ptr<HostProcessorInformation>> HostProcessorInformation::open(const fs::path& root,
                                                                                    const fs::path& sys_root) {
  auto from_file = read_topology_file(root);
  if (from_file)
    return std::unique_ptr<HostProcessorInformation>(new HostProcessorInformation(std::move(*from_file), true));
  if (from_file.error().code != win::kFileNotFound) return std::unexpected(from_file.error());
  auto from_sys = read_sysfs_topology(sys_root);
  if (!from_sys) return std::unexpected(from_sys.error());
  return std::unique_ptr<HostProcessorInformation>(new HostProcessorInformation(std::move(*from_sys), false));
}

CpuidRegisters HostProcessorInformation::cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  if (leaf == 0 && vendor_from_model_) {
    const auto real = execute_cpuid(0, 0);
    return cpuid_leaf0_for_vendor(model_.model().vendor, real.eax);
  }
  return execute_cpuid(leaf, subleaf);
}

WinResult<void> HostProcessorInformation::get_logical_processor_information_ex(std::uint32_t relationship,
                                                                               std::span<std::uint8_t> buffer,
                                                                               std::uint32_t& length) {
  return model_.get_logical_processor_information_ex(relationship, buffer, length);
}

}  // namespace vexa::platform::host
