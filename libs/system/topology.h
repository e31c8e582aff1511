#pragma once
// The processor-core and cache relationships of the machine as the CPU identification reads them
// (SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX records), the shared rules both CPU-mask builders use
// (group masks, logical-processor order, CCD names), and the processor-group-aware builder
// `build_cpu_topology`, whose result is `CpuInfo::group_aware_topology`.
//
// Global index: groups in ascending number each take the width of their combined core mask
// (highest set bit + 1); a processor's global index is its group's base offset plus its number.
// Gaps in a group's mask stay gaps in the numbering. All of it is pure; any thread.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libs/codec/encoder.h"
#include "libs/system/cpu_info.h"

namespace vexa::system {

// GROUP_AFFINITY: a KAFFINITY mask and its processor group.
struct GroupAffinity {
  std::uint64_t mask = 0;
  std::uint16_t group = 0;
  friend bool operator==(const GroupAffinity&, const GroupAffinity&) = default;
};

// One processor core (PROCESSOR_RELATIONSHIP); its core index is its position in the core list.
struct ProcessorCoreRecord {
  std::vector<GroupAffinity> group_affinities;
  bool smt = false;                   // LTP_PC_SMT
  std::uint8_t efficiency_class = 0;  // larger is more performant
};

// One cache (CACHE_RELATIONSHIP); associativity, line size and type are not kept.
struct CacheRecord {
  std::vector<GroupAffinity> group_affinities;
  std::uint32_t size = 0;  // bytes
  std::uint8_t level = 0;
};

// Record walk over a GetLogicalProcessorInformationEx buffer: malformed records are skipped,
// the walk stops at a record shorter than 8 bytes or running past the buffer.
[[nodiscard]] std::vector<ProcessorCoreRecord> parse_core_records(std::span<const std::uint8_t> buffer);
[[nodiscard]] std::vector<CacheRecord> parse_cache_records(std::span<const std::uint8_t> buffer);

// group -> union of its cores' masks, ascending group.
using GroupMaskMap = std::map<std::uint16_t, std::uint64_t>;

inline constexpr std::string_view kNoLogicalProcessors = "No logical processors discovered from core relationships";
inline constexpr std::string_view kCoreInSeveralGroups = "A physical core must belong to exactly one group";
inline constexpr std::string_view kOverlappingAffinity = "Invalid or overlapping core affinity";

// Fails with one of the three texts above.
[[nodiscard]] std::expected<GroupMaskMap, std::string> collect_group_masks(std::span<const ProcessorCoreRecord> cores);

struct LogicalProcessorRef {
  std::uint16_t group = 0;
  std::uint8_t number = 0;
  std::uint64_t core_index = 0;
  friend bool operator==(const LogicalProcessorRef&, const LogicalProcessorRef&) = default;
};

// One entry per set bit of every single-group core, sorted by (group, number, core index).
[[nodiscard]] std::vector<LogicalProcessorRef> enumerate_logical_processors(std::span<const ProcessorCoreRecord> cores);

// "CCD n" when all sizes are equal (or fewer than two); else "Cache CCD[ n]" for the largest
// size and "Frequency CCD[ n]" for the others, numbered only when their kind has several.
[[nodiscard]] std::vector<std::string> name_ccds(std::span<const std::uint32_t> sizes);

// Highest set bit + 1 (0 for 0).
[[nodiscard]] unsigned mask_width(std::uint64_t mask);

struct LogicalProcessorEntry {
  std::uint64_t core_index = 0;
  std::uint32_t global_index = 0;
  std::uint16_t group = 0;
  std::uint8_t number = 0;
};

// The lowest-index processor of each core present in `mask`; `entries` ascending global index.
[[nodiscard]] codec::u128 first_thread_per_core_mask(std::span<const LogicalProcessorEntry> entries, codec::u128 mask);

// Absent on the trivial layout (one group whose mask is 2^n - 1), when the group masks cannot be
// built, or when more than 128 global indices would be needed.
[[nodiscard]] std::optional<GroupAwareCpuTopology> build_cpu_topology(Manufacturer manufacturer,
                                                                      std::span<const ProcessorCoreRecord> cores,
                                                                      std::span<const CacheRecord> caches);

}  // namespace vexa::system
