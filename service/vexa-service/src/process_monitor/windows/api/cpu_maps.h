#pragma once
// The CPU-set map: the machine's CPU sets and the lookup from (processor group, logical processor
// index) to CPU-set id. Built once, on first use, from the system's CPU-set information, logged
// once, and read-only afterwards; a failed build is kept and never repeated. The cell is shared
// by the process monitor, the process-mask coordinator and background isolation (one per service
// process, made by the service host). Thread-safe: concurrent first users wait for the one build.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/platform/cpu_sets.h"
#include "service/vexa-service/src/process_monitor/windows_error.h"

namespace vexa::service::process_monitor {

inline constexpr std::string_view kCpuMapsLogTarget = "vexa_service::process_monitor::windows::api::cpu_maps";

// (group, logical processor index) as one key.
[[nodiscard]] constexpr std::uint32_t logical_location(std::uint16_t group, std::uint8_t index) {
  return static_cast<std::uint32_t>(group) << 8 | index;
}

struct CpuSetMap {
  std::vector<platform::CpuSetRecord> records;                     // in the system's order, nothing removed or merged
  std::unordered_map<std::uint32_t, std::uint32_t> id_by_logical;  // location -> id; a later record wins
  std::unordered_map<std::uint32_t, std::pair<std::uint16_t, std::uint8_t>> location_by_id;  // id -> (group, index)
};

using CpuSetMapResult = std::expected<CpuSetMap, WindowsError>;

// Asks the system once (a sizing call, then the filling call) and logs the map at INFO.
[[nodiscard]] CpuSetMapResult build_cpu_set_map(platform::CpuSets& cpu_sets);

class CpuSetMapCell {
 public:
  explicit CpuSetMapCell(std::shared_ptr<platform::CpuSets> cpu_sets) : cpu_sets_(std::move(cpu_sets)) {}
  // The stored outcome; the first call builds it.
  [[nodiscard]] const CpuSetMapResult& get() const;
  [[nodiscard]] platform::CpuSets& cpu_sets() const { return *cpu_sets_; }

 private:
  std::shared_ptr<platform::CpuSets> cpu_sets_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<CpuSetMapResult> result_;  // written once under once_
};

}  // namespace vexa::service::process_monitor
