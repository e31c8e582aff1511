#pragma once
// The system-details task: reads the Windows product name and version, the BIOS version and
// date, the computer name and the microcode revision from the registry and delivers them as one
// `RegistryDetails` update; then connects to WMI (ROOT\CIMV2) and runs the six queries of
// wmi_queries.h in kind order, delivering each answer the moment it exists. Failed queries are
// collected and reported together; they never stop the others.
//
// Runs on a blocking thread (its sends wait while the system monitor's channel is full); keeps
// nothing after it returns.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "libs/platform/registry.h"
#include "libs/platform/wmi.h"
#include "libs/system/wmi_queries.h"

namespace vexa::system {

struct SectionFailure {
  WmiQueryKind section = WmiQueryKind::Uptime;
  WmiError status;  // why the section's query failed
  friend bool operator==(const SectionFailure&, const SectionFailure&) = default;
};

struct SystemDetailsError {
  enum class Kind : std::uint8_t {
    Wmi,       // the WMI connection did not open; no query ran
    Sections,  // at least one query failed; the others were delivered
    Send,      // the receiving end is gone
  };
  Kind kind = Kind::Send;
  WmiError wmi;
  std::vector<SectionFailure> sections;  // in kind order
  friend bool operator==(const SystemDetailsError&, const SystemDetailsError&) = default;
};

// `SectionFailure { section: Drivers, status: Call(HRESULT(0x80041010)) }`
void debug_text(debug::DebugWriter& w, const SectionFailure& failure);
// `Wmi(...)`, `Sections([SectionFailure { ... }, ...])`, `Send`
void debug_text(debug::DebugWriter& w, const SystemDetailsError& error);

// Delivers one update, waiting while the receiver is full; false once the receiver is gone.
using SystemDetailsSink = std::function<bool(SystemDetailsUpdate)>;

[[nodiscard]] std::expected<void, SystemDetailsError> read_system_details(
    platform::Registry& registry, platform::WmiLocator& wmi, const SystemDetailsSink& send,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The registry half on its own (also the first update of a run).
[[nodiscard]] details_update::RegistryDetails read_registry_details(platform::Registry& registry);

// "Windows 10 " -> "Windows 11 " on builds above 22000 (the build text as a u32, "+" allowed).
[[nodiscard]] std::string rewrite_product_name(std::string product_name, std::string_view build_number);
// The first non-zero byte of `Update Revision` as "0x" and two upper-case hex digits.
[[nodiscard]] std::optional<std::string> microcode_from_update_revision(const std::vector<std::uint8_t>& bytes);

// The lower bound of the event queries: now minus 30 days, "%Y%m%d%H%M%S.000000+000" in UTC.
[[nodiscard]] std::string event_time_bound(std::chrono::system_clock::time_point now);

}  // namespace vexa::system
