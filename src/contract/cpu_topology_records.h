#pragma once
// What the front-end is told about the machine's processors:
//   `get_cpu_topologies`     {"topologies": [{"name", "mask", "threadCount"}...], "threadCount"}
//                            the service's named CPU masks in their order (mask as lowercase
//                            hexadecimal, "0" when empty; threadCount its population count) and
//                            the machine's thread count;
//   `get_cpu_thread_status`  [{"logicalProcessor", "core", "lastLevelCache", "efficiencyClass",
//                            "parked"}...] one entry per logical processor, ascending.
// Keys always present, in these orders.

#include <cstdint>
#include <vector>

#include "libs/json/writer.h"
#include "libs/system/cpu_info.h"

namespace vexa::app::contract {

struct CpuTopologies {
  std::vector<system::NamedCpuMask> topologies;
  std::uint64_t thread_count = 0;
  friend bool operator==(const CpuTopologies&, const CpuTopologies&) = default;
};

struct CpuThreadStatus {
  std::uint32_t logical_processor = 0;  // machine-wide: group base + index in the group
  std::uint32_t core = 0;               // dense from 0 across groups
  std::uint32_t last_level_cache = 0;   // dense from 0 across groups
  std::uint8_t efficiency_class = 0;
  bool parked = false;
  friend bool operator==(const CpuThreadStatus&, const CpuThreadStatus&) = default;
};

void write_cpu_topologies(json::Writer& w, const CpuTopologies& topologies);
void write_cpu_thread_statuses(json::Writer& w, const std::vector<CpuThreadStatus>& statuses);

}  // namespace vexa::app::contract
