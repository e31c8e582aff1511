#pragma once
// CPU sets and affinity of processes: GetSystemCpuSetInformation (SYSTEM_CPU_SET_INFORMATION
// records in a caller's buffer), GetProcessDefaultCpuSets / SetProcessDefaultCpuSets,
// GetProcessAffinityMask / SetProcessAffinityMask, GetProcessGroupAffinity, the CPU times of
// GetProcessTimes and GetActiveProcessorCount(ALL_PROCESSOR_GROUPS).
//
// On Windows CPU sets and affinity are independent: a process may have default CPU sets, a
// restricted affinity mask, both or neither. CPU-set ids are opaque numbers that are not the
// logical processor numbers (Windows starts them at 256).
//
// SYSTEM_CPU_SET_INFORMATION record (32 bytes, little-endian):
//   Size u32 @0, Type u32 @4 (0 = CpuSetInformation), Id u32 @8, Group u16 @12,
//   LogicalProcessorIndex u8 @14, CoreIndex u8 @15, LastLevelCacheIndex u8 @16, NumaNodeIndex u8 @17,
//   EfficiencyClass u8 @18, AllFlags u8 @19, Reserved u32 @20, AllocationTag u64 @24.
//
// Per-process calls take an open process (processes.h); the process must still run (87 when it
// has ended). Implementations are thread-safe.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

class ProcessHandle;

inline constexpr std::size_t kCpuSetRecordBytes = 32;
inline constexpr std::uint32_t kCpuSetInformationType = 0;
inline constexpr std::uint8_t kCpuSetParked = 0x01;  // AllFlags bit 0

// One SYSTEM_CPU_SET_INFORMATION record, decoded.
struct CpuSetRecord {
  std::uint32_t id = 0;
  std::uint16_t group = 0;
  std::uint8_t logical_processor_index = 0;
  std::uint8_t core_index = 0;
  std::uint8_t last_level_cache_index = 0;
  std::uint8_t numa_node_index = 0;
  std::uint8_t efficiency_class = 0;
  std::uint8_t all_flags = 0;  // bit 0: parked
  friend bool operator==(const CpuSetRecord&, const CpuSetRecord&) = default;
};

// Appends one record in the layout above.
void append_cpu_set_record(std::vector<std::uint8_t>& out, const CpuSetRecord& record);

// GetProcessAffinityMask: the process's mask and the system's, both over processor group 0.
struct AffinityMasks {
  std::uint64_t process_mask = 0;
  std::uint64_t system_mask = 0;
  friend bool operator==(const AffinityMasks&, const AffinityMasks&) = default;
};

// GetProcessTimes: FILETIME creation time and the CPU time spent, in 100-ns units.
struct ProcessCpuTimes {
  std::uint64_t creation_time = 0;
  std::uint64_t kernel_time = 0;
  std::uint64_t user_time = 0;
};

class CpuSets {
 public:
  virtual ~CpuSets() = default;

  // GetSystemCpuSetInformation for the whole system (no process, flags 0). `returned_length` is
  // set to the bytes the records need; a buffer smaller than that fails with 122 and writes
  // nothing (the sizing call with an empty buffer therefore "fails" as on Windows).
  [[nodiscard]] virtual WinResult<void> get_system_cpu_set_information(std::span<std::uint8_t> buffer,
                                                                       std::uint32_t& returned_length) = 0;

  // GetProcessDefaultCpuSets: `required_count` is set to the number of ids the process has; when
  // `ids` is too small the call fails with 122 and writes nothing. No CPU sets: success, count 0.
  [[nodiscard]] virtual WinResult<void> get_process_default_cpu_sets(const ProcessHandle& process,
                                                                     std::span<std::uint32_t> ids,
                                                                     std::uint32_t& required_count) = 0;
  // SetProcessDefaultCpuSets: an empty list clears them; an id the system does not have fails with 87.
  [[nodiscard]] virtual WinResult<void> set_process_default_cpu_sets(const ProcessHandle& process,
                                                                     std::span<const std::uint32_t> ids) = 0;

  [[nodiscard]] virtual WinResult<AffinityMasks> get_process_affinity_mask(const ProcessHandle& process) = 0;
  // SetProcessAffinityMask: 87 for a zero mask or one that is not a subset of the system mask.
  [[nodiscard]] virtual WinResult<void> set_process_affinity_mask(const ProcessHandle& process, std::uint64_t mask) = 0;
  // GetProcessGroupAffinity: the processor groups the process's threads run in, ascending.
  [[nodiscard]] virtual WinResult<std::vector<std::uint16_t>> get_process_group_affinity(
      const ProcessHandle& process) = 0;

  [[nodiscard]] virtual WinResult<ProcessCpuTimes> get_process_times(const ProcessHandle& process) = 0;

  // GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); 0 when it cannot be told.
  [[nodiscard]] virtual std::uint32_t active_processor_count() = 0;
};

// A facility that describes the system's CPU sets (left to the deriving class) and has no process
// calls: each of them fails with 120 (not implemented). Stand-ins that only report records, in
// tests, derive from it.
class CpuSetRecordsOnly : public CpuSets {
 public:
  [[nodiscard]] WinResult<void> get_process_default_cpu_sets(const ProcessHandle&, std::span<std::uint32_t>,
                                                             std::uint32_t&) override {
    return not_implemented();
  }
  [[nodiscard]] WinResult<void> set_process_default_cpu_sets(const ProcessHandle&,
                                                             std::span<const std::uint32_t>) override {
    return not_implemented();
  }
  [[nodiscard]] WinResult<AffinityMasks> get_process_affinity_mask(const ProcessHandle&) override {
    return not_implemented();
  }
  [[nodiscard]] WinResult<void> set_process_affinity_mask(const ProcessHandle&, std::uint64_t) override {
    return not_implemented();
  }
  [[nodiscard]] WinResult<std::vector<std::uint16_t>> get_process_group_affinity(const ProcessHandle&) override {
    return not_implemented();
  }
  [[nodiscard]] WinResult<ProcessCpuTimes> get_process_times(const ProcessHandle&) override {
    return not_implemented();
  }
  [[nodiscard]] std::uint32_t active_processor_count() override { return 0; }

 private:
  static std::unexpected<WinError> not_implemented() { return std::unexpected(WinError{win::kCallNotImplemented}); }
};

}  // namespace vexa::platform
