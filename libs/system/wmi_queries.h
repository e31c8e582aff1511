#pragma once
// The six WMI queries of the system details (ROOT\CIMV2): boot time, memory modules, device
// drivers, processor properties, and the reliability records and System-log crash events since
// a time bound. Each query kind gives one `SystemDetailsUpdate` or a `WmiError`; nothing of a
// failed kind survives. Event queries stream their rows through fixed windows (48 reliability
// records, at most 8 per product; 32 crash events), newest first; texts are bounded (messages at
// 1024 bytes, other texts at 128). Runs on the system-details task's blocking thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "libs/platform/wmi.h"
#include "libs/system/inventory.h"
#include "libs/system/wmi_queries_values.h"

namespace vexa::system {

enum class WmiQueryKind : std::uint8_t { Uptime = 0, Memory = 1, Drivers = 2, Cpu = 3, Reliability = 4, Crashes = 5 };
inline constexpr WmiQueryKind kWmiQueryKinds[] = {WmiQueryKind::Uptime,      WmiQueryKind::Memory,
                                                  WmiQueryKind::Drivers,     WmiQueryKind::Cpu,
                                                  WmiQueryKind::Reliability, WmiQueryKind::Crashes};
[[nodiscard]] std::string_view wmi_query_kind_name(WmiQueryKind kind);

inline constexpr std::size_t kReliabilityWindow = 48;
inline constexpr std::size_t kReliabilityPerProduct = 8;
inline constexpr std::size_t kCrashWindow = 32;
inline constexpr std::size_t kMessageLimitBytes = 1024;
inline constexpr std::size_t kTextLimitBytes = 128;

// The updates the system-details task sends the system monitor, one variant per source.
namespace details_update {
// The registry facts (system_details.h); each replaces its field of `Details`, absent included.
struct RegistryDetails {
  std::optional<std::string> operating_system;
  std::optional<std::string> bios_version;
  std::optional<std::string> bios_release;
  std::optional<std::string> display_version;
  std::optional<std::string> name;
  std::optional<std::string> microcode_version;
  friend bool operator==(const RegistryDetails&, const RegistryDetails&) = default;
};
struct Uptime {
  std::optional<std::string> boot_time;  // RFC 3339 in its own offset; absent without a row
  friend bool operator==(const Uptime&, const Uptime&) = default;
};
struct Memory {
  std::string type;
  std::uint64_t channels = 1;
  std::uint64_t speed = 0;
  std::uint64_t configured_speed = 0;
  bool overclock_detected = false;
  friend bool operator==(const Memory&, const Memory&) = default;
};
struct Drivers {
  std::unordered_map<std::string, Driver> drivers;  // device name -> driver
  friend bool operator==(const Drivers&, const Drivers&) = default;
};
struct Cpu {
  std::uint32_t base_frequency = 0;
  std::uint32_t l2_cache_size = 0;
  std::uint32_t l3_cache_size = 0;
  bool virtualization_enabled = false;
  friend bool operator==(const Cpu&, const Cpu&) = default;
};
struct Reliability {
  std::unordered_map<std::string, std::vector<ReliabilityEvent>> events;  // product -> newest first
  friend bool operator==(const Reliability&, const Reliability&) = default;
};
struct Crashes {
  std::vector<CrashEvent> events;  // newest first
  friend bool operator==(const Crashes&, const Crashes&) = default;
};
}  // namespace details_update

using SystemDetailsUpdate =
    std::variant<details_update::RegistryDetails, details_update::Uptime, details_update::Memory,
                 details_update::Drivers, details_update::Cpu, details_update::Reliability, details_update::Crashes>;

// Runs one kind. `since` is the CIM date-time lower bound of the two event queries.
[[nodiscard]] std::expected<SystemDetailsUpdate, WmiError> query_system_events(platform::WmiServices& services,
                                                                               std::string_view since,
                                                                               WmiQueryKind kind);

// The memory rule on property rows (exposed for its table of cases).
[[nodiscard]] details_update::Memory memory_from_rows(const std::vector<PropertyRow>& rows);

}  // namespace vexa::system
