#pragma once
// Performance Data Helper counters (PdhOpenQueryW, PdhAddEnglishCounterW, PdhCollectQueryData,
// PdhGetFormattedCounterValue with PDH_FMT_LARGE, PdhCloseQuery). A query is opened on the
// real-time data source; destroying it closes it. Failures carry the PDH_STATUS value in
// `WinError::code` (0xC0000BB8 no object, 0xC0000BB9 no counter, 0x800007D5 no data, ...).
// A query belongs to one thread at a time; `PerfCounters` itself is thread-safe.

#include <cstdint>
#include <memory>
#include <string_view>

#include "libs/platform/win_error.h"

namespace vexa::platform {

namespace pdh {
inline constexpr std::uint32_t kCStatusValidData = 0x00000000;
inline constexpr std::uint32_t kCStatusNewData = 0x00000001;
inline constexpr std::uint32_t kCStatusNoObject = 0xC0000BB8;
inline constexpr std::uint32_t kCStatusNoCounter = 0xC0000BB9;
inline constexpr std::uint32_t kCStatusInvalidData = 0xC0000BBA;
inline constexpr std::uint32_t kNoData = 0x800007D5;
inline constexpr std::uint32_t kInvalidHandle = 0xC0000BBC;
}  // namespace pdh

// One formatted 64-bit value with its counter status (`CStatus`: 0 valid, 1 new data, higher
// values mean the value is not to be trusted).
struct PerfCounterValue {
  std::uint32_t status = 0;
  std::int64_t value = 0;
};

using PerfCounterId = std::uint32_t;

class PerfQuery {
 public:
  virtual ~PerfQuery() = default;  // PdhCloseQuery
  // An English counter path such as "\Memory\Cache Bytes".
  [[nodiscard]] virtual WinResult<PerfCounterId> add_english_counter(std::string_view path) = 0;
  [[nodiscard]] virtual WinResult<void> collect() = 0;
  // PDH_FMT_LARGE of the last collection.
  [[nodiscard]] virtual WinResult<PerfCounterValue> formatted_large(PerfCounterId counter) = 0;
};

class PerfCounters {
 public:
  virtual ~PerfCounters() = default;
  [[nodiscard]] virtual WinResult<std::unique_ptr<PerfQuery>> open_query() = 0;
};

}  // namespace vexa::platform
