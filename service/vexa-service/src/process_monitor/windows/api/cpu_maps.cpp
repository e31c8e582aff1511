#include "service/vexa-service/src/process_monitor/windows/api/cpu_maps.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "libs/runtime/log.h"

namespace vexa::service::process_monitor {
namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

CpuSetMapResult build_cpu_set_map(platform::CpuSets& cpu_sets) {
  std::uint32_t length = 0;
  if (auto sized = cpu_sets.get_system_cpu_set_information({}, length); sized) {
    // The sizing call is expected to fail; success leaves nothing to read the records with.
    return std::unexpected(WindowsError::from(platform::WinError{platform::win::kInvalidParameter}));
  }
  std::vector<std::uint8_t> buffer(length, 0);
  if (auto filled = cpu_sets.get_system_cpu_set_information(buffer, length); !filled)
    return std::unexpected(WindowsError::from(filled.error()));
  CpuSetMap map;
  std::size_t offset = 0;
  while (offset < length && offset + 16 <= buffer.size()) {
    const std::uint32_t size = le32(buffer, offset);
    platform::CpuSetRecord r;
    r.id = le32(buffer, offset + 8);
    r.group = static_cast<std::uint16_t>(buffer[offset + 12] | buffer[offset + 13] << 8);
    r.logical_processor_index = buffer[offset + 14];
    r.core_index = buffer[offset + 15];
    if (offset + 19 <= buffer.size()) {
      r.last_level_cache_index = buffer[offset + 16];
      r.numa_node_index = buffer[offset + 17];
      r.efficiency_class = buffer[offset + 18];
    }
    map.id_by_logical[logical_location(r.group, r.logical_processor_index)] = r.id;
    map.location_by_id[r.id] = {r.group, r.logical_processor_index};
    map.records.push_back(r);
    if (size == 0) break;  // a record that claims no size would never end the walk
    offset += size;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted(map.id_by_logical.begin(), map.id_by_logical.end());
  std::sort(sorted.begin(), sorted.end());
  std::string listed = "[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) listed += ", ";
    listed += fmt::format("(({}, {}), {})", sorted[i].first >> 8, sorted[i].first & 0xFF, sorted[i].second);
  }
  listed += "]";
  log::info(kCpuMapsLogTarget, "cpu set map built: logical processor count={}, logical index to cpu set id={}",
            map.id_by_logical.size(), listed);
  return map;
}

const CpuSetMapResult& CpuSetMapCell::get() const {
  std::call_once(once_, [&] { result_ = std::make_unique<CpuSetMapResult>(build_cpu_set_map(*cpu_sets_)); });
  return *result_;
}

}  // namespace vexa::service::process_monitor
