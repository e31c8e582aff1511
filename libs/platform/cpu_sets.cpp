/*
 * Serialises a CPU-set record onto the end of a byte buffer, shifting integers out byte by byte so
 * the result is little-endian on any host.
 */
#include "libs/platform/cpu_sets.h"

namespace vexa::platform {

void append_cpu_set_record(std::vector<std::uint8_t>& out, const CpuSetRecord& record) {
  const std::size_t at = out.size();
  // The zero fill also supplies bytes 20 to 31, which nothing below writes.
  out.resize(at + kCpuSetRecordBytes, 0);
  auto put = [&](std::size_t offset, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out[at + offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, kCpuSetRecordBytes, 4);
  put(4, kCpuSetInformationType, 4);
  put(8, record.id, 4);
  put(12, record.group, 2);
  out[at + 14] = record.logical_processor_index;
  out[at + 15] = record.core_index;
  out[at + 16] = record.last_level_cache_index;
  out[at + 17] = record.numa_node_index;
  out[at + 18] = record.efficiency_class;
  out[at + 19] = record.all_flags;
}

}  // namespace vexa::platform
