#pragma once
// Translation between logical-processor masks and CPU-set ids.
//
// The global index numbers every logical processor of the machine by concatenating the processor
// groups in ascending order: a group's size is its highest logical processor index plus one, and
// its base the sum of the sizes of the lower groups that have CPU sets. On one group the global
// index is the logical processor index. Masks: the group-0 mask (u64, affinity and the mask form
// of DesiredMask), the global mask (u128, what the desktop asks for) and the status mask (any
// width). Every function is pure over its arguments and the CPU-set map; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/codec/record.h"
#include "libs/system/desired_mask.h"
#include "service/vexa-service/src/process_masks/platform.h"
#include "service/vexa-service/src/process_monitor/windows/api/cpu_maps.h"

namespace vexa::service::process_monitor {

inline constexpr std::string_view kTopologyLogTarget = "vexa_service::process_monitor::cpu_set_topology";

using u128 = codec::u128;

struct TopologyEntry {
  std::uint32_t id = 0;
  std::uint16_t group = 0;
  std::uint8_t logical_processor_index = 0;
  std::uint32_t global_index = 0;
};

// Derived from the map's records at every use; never cached.
struct CpuSetTopology {
  std::vector<TopologyEntry> entries;  // ascending by (group, index), so by global index
  std::unordered_map<std::uint32_t, std::uint32_t> global_index_by_id;
};

// Unavailable when two records share a location or an id, or a global index would pass u32.
[[nodiscard]] std::optional<CpuSetTopology> build_cpu_set_topology(std::span<const platform::CpuSetRecord> records);

using process_masks::StatusMask;

// Ids of the set bits of a group-0 mask in bit order. The caller has built the map.
[[nodiscard]] std::expected<std::vector<std::uint32_t>, WindowsError> mask_to_cpu_set_ids(const CpuSetMap& map,
                                                                                          std::uint64_t mask);
// Nothing when the map or the topology is unavailable.
[[nodiscard]] std::optional<u128> cpu_set_ids_to_global_mask(const CpuSetMapCell& cell,
                                                             std::span<const std::uint32_t> ids);
[[nodiscard]] std::optional<StatusMask> cpu_set_status_mask(const CpuSetMapCell& cell,
                                                            std::span<const std::uint32_t> ids);
// CPU-set form (sorted, unique) for `cpu_set`, mask form for `affinity`; or the error text.
[[nodiscard]] std::expected<system::DesiredMask, std::string> global_mask_to_cpu_set_ids(const CpuSetMapCell& cell,
                                                                                         u128 mask,
                                                                                         system::MaskKind kind);
[[nodiscard]] std::expected<std::vector<std::uint32_t>, std::string> desired_mask_cpu_set_ids(
    const CpuSetMapCell& cell, const system::DesiredMask& desired);

}  // namespace vexa::service::process_monitor
