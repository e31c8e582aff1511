#pragma once
// `get_cpu_thread_status`: for every logical processor of the machine, its machine-wide number,
// its core and last-level cache (numbered densely across processor groups), its efficiency class
// and whether Windows has parked it, from the CPU-set records of GetSystemCpuSetInformation.
//
// Every variable-length record is checked before any is used: the size query, a 1 MiB limit, a
// zeroed 8-aligned buffer, then the record walk over the returned length. Each failure is one
// `CpuSetQueryError` whose text is the command's error. No state: every call asks Windows anew,
// so repeated calls show the current parking. Any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "libs/platform/cpu_sets.h"
#include "libs/shell/invocation.h"
#include "src/contract/cpu_topology_records.h"

namespace vexa::app::core_director {

inline constexpr std::uint32_t kCpuSetBufferLimitBytes = 1048576;
inline constexpr std::uint32_t kCpuSetRecordHeaderBytes = 8;
inline constexpr std::uint32_t kCpuSetRecordLeastBytes = 20;

using contract::CpuThreadStatus;

enum class CpuSetQueryErrorKind : std::uint8_t {
  SizeQuery,         // "failed to determine CPU-set buffer size: {}"
  TooLarge,          // "CPU-set buffer exceeds {} bytes"
  Query,             // "failed to query CPU-set information: {}"
  InvalidLength,     // "Windows returned invalid CPU-set buffer length {} (allocated {})"
  TruncatedHeader,   // "CPU-set record header is truncated at byte {}"
  RecordTooSmall,    // "CPU-set record at byte {} is too small: {}"
  RecordPastEnd,     // "CPU-set record at byte {} extends past the returned buffer"
  NoRecords,         // "Windows returned no CPU-set records"
  DuplicateIndices,  // "Windows returned duplicate logical processor indices"
};

struct CpuSetQueryError {
  CpuSetQueryErrorKind kind;
  std::string text;
  friend bool operator==(const CpuSetQueryError&, const CpuSetQueryError&) = default;
};

// The statuses of the records in `returned` (the bytes Windows filled), sorted by logical processor.
[[nodiscard]] std::expected<std::vector<CpuThreadStatus>, CpuSetQueryError> parse_cpu_set_buffer(
    std::span<const std::uint8_t> returned);
// Both calls and the walk.
[[nodiscard]] std::expected<std::vector<CpuThreadStatus>, CpuSetQueryError> query_cpu_thread_status(
    platform::CpuSets& cpu_sets);

// [{"logicalProcessor","core","lastLevelCache","efficiencyClass","parked"}...]
[[nodiscard]] std::string cpu_thread_status_text(const std::vector<CpuThreadStatus>& statuses);

// The command, answered on the calling thread.
void get_cpu_thread_status_command(shell::Invocation inv);

}  // namespace vexa::app::core_director
