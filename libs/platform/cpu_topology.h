#pragma once
// The processor's own description of itself: the identification instruction (CPUID) and
// GetLogicalProcessorInformationEx, which lists processor cores and caches as
// SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX records in a caller's buffer.
//
// Record layouts (little-endian; offsets from the record's start):
//   common     Relationship u32 @0, Size u32 @4
//   core (0)   Flags u8 @8 (bit 0 LTP_PC_SMT), EfficiencyClass u8 @9, GroupCount u16 @30,
//              GroupMask[GroupCount] @32, each GROUP_AFFINITY = Mask u64, Group u16, 3 x u16 zero;
//              Size = 32 + 16 x GroupCount
//   cache (2)  Level u8 @8, Associativity u8 @9, LineSize u16 @10, CacheSize u32 @12, Type u32 @16,
//              GroupCount u16 @38, GroupMasks @40; Size = 40 + 16 x max(GroupCount, 1)
//
// `ModelProcessorInformation` answers from a topology model held in memory (tests pose as any
// CPU with it, and the host builds one from /sys). Implementations are thread-safe.

#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "libs/platform/cpuid.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

// LOGICAL_PROCESSOR_RELATIONSHIP values.
inline constexpr std::uint32_t kRelationProcessorCore = 0;
inline constexpr std::uint32_t kRelationNumaNode = 1;
inline constexpr std::uint32_t kRelationCache = 2;
inline constexpr std::uint32_t kRelationProcessorPackage = 3;
inline constexpr std::uint32_t kRelationGroup = 4;
inline constexpr std::uint32_t kRelationProcessorDie = 5;
inline constexpr std::uint32_t kRelationAll = 0xFFFF;

inline constexpr std::uint8_t kLtpPcSmt = 0x1;

// PROCESSOR_CACHE_TYPE values.
enum class CacheType : std::uint32_t { Unified = 0, Instruction = 1, Data = 2, Trace = 3 };

// GROUP_AFFINITY.
struct GroupMask {
  std::uint64_t mask = 0;
  std::uint16_t group = 0;
  friend bool operator==(const GroupMask&, const GroupMask&) = default;
};

// One PROCESSOR_RELATIONSHIP record.
struct LogicalProcessorCore {
  std::vector<GroupMask> group_masks;
  bool smt = false;
  std::uint8_t efficiency_class = 0;
  std::uint32_t relationship = kRelationProcessorCore;
};

// One CACHE_RELATIONSHIP record.
struct LogicalProcessorCache {
  std::uint8_t level = 0;
  std::uint8_t associativity = 0;
  std::uint16_t line_size = 0;
  std::uint32_t size_bytes = 0;
  CacheType type = CacheType::Unified;
  std::vector<GroupMask> group_masks;
};

inline constexpr std::size_t kCoreRecordHeaderBytes = 32;
inline constexpr std::size_t kCacheRecordHeaderBytes = 40;
inline constexpr std::size_t kGroupAffinityBytes = 16;

// Append one record in the layout above.
void append_core_record(std::vector<std::uint8_t>& out, const LogicalProcessorCore& core);
void append_cache_record(std::vector<std::uint8_t>& out, const LogicalProcessorCache& cache);

class ProcessorInformation {
 public:
  virtual ~ProcessorInformation() = default;

  // CPUID with `leaf` in EAX and `subleaf` in ECX.
  [[nodiscard]] virtual CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) = 0;

  // GetLogicalProcessorInformationEx. `length` holds the buffer's usable size on entry (at most
  // buffer.size()) and the bytes written on success. A buffer too small for all records fails
  // with 122 (insufficient buffer) and sets `length` to the bytes needed; a relationship this
  // machine does not describe fails with 87.
  [[nodiscard]] virtual WinResult<void> get_logical_processor_information_ex(std::uint32_t relationship,
                                                                             std::span<std::uint8_t> buffer,
                                                                             std::uint32_t& length) = 0;
};

// The vendor text and the core and cache records of one machine.
struct ProcessorTopologyModel {
  CpuVendorBytes vendor{};
  std::vector<LogicalProcessorCore> cores;
  std::vector<LogicalProcessorCache> caches;
  // Processors Windows has parked (the parked flag of their CPU-set records).
  std::vector<GroupMask> parked;
};

[[nodiscard]] CpuVendorBytes vendor_bytes_of(std::string_view vendor_text);

class ModelProcessorInformation final : public ProcessorInformation {
 public:
  explicit ModelProcessorInformation(ProcessorTopologyModel model);

  // Leaf 0 carries the model's vendor; other leaves answer zeros.
  CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) override;
  // Relationships 0 (cores), 2 (caches) and 0xFFFF (cores, then caches).
  WinResult<void> get_logical_processor_information_ex(std::uint32_t relationship, std::span<std::uint8_t> buffer,
                                                       std::uint32_t& length) override;

  // Makes the calls for `relationship` that pass a buffer fail with `error` (the sizing call
  // still answers the needed length, as it does on Windows); `remaining` -1 fails them all.
  void set_fault(std::uint32_t relationship, std::uint32_t error, std::int64_t remaining = -1);
  void clear_faults();

  [[nodiscard]] const ProcessorTopologyModel& model() const { return model_; }

 private:
  struct Fault {
    std::uint32_t relationship;
    std::uint32_t error;
    std::int64_t remaining;
  };
  [[nodiscard]] WinResult<std::vector<std::uint8_t>> records_for(std::uint32_t relationship) const;

  ProcessorTopologyModel model_;
  std::mutex mu_;
  std::vector<Fault> faults_;  // guarded by mu_
};

}  // namespace vexa::platform
