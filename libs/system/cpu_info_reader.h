#pragma once
// Reads `CpuInfo` (cpu_info.h) from the processor: the vendor from CPUID leaf 0, the cores,
// efficiency classes, processor groups and caches from GetLogicalProcessorInformationEx, and from
// them the display name of every logical processor, the named 64-bit masks of a single-group
// machine ("P-Cores", "E-Cores", "LPE-Cores", CCD names, " no HT" / " no SMT" variants, "All ...")
// and the group-aware topology (topology.h).
//
// Blocking (system calls); run it on a blocking thread. No state of its own.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "libs/platform/cpu_topology.h"
#include "libs/system/cpu_info.h"
#include "libs/system/topology.h"
#include "libs/system/windows_error.h"

namespace vexa::system {

struct CpuTopologyError {
  enum class Kind : std::uint8_t { UnsupportedCpu, InvalidTopology, UnrepresentableAffinity, Windows };
  Kind kind = Kind::InvalidTopology;
  std::string text;        // UnsupportedCpu, InvalidTopology
  std::uint32_t span = 0;  // UnrepresentableAffinity: summed group widths
  WindowsError windows;    // Windows

  [[nodiscard]] static CpuTopologyError invalid_topology(std::string text) {
    return {Kind::InvalidTopology, std::move(text), 0, {}};
  }
  [[nodiscard]] static CpuTopologyError unrepresentable_affinity(std::uint32_t span) {
    return {Kind::UnrepresentableAffinity, {}, span, {}};
  }
  [[nodiscard]] static CpuTopologyError windows_failure(WindowsError e) { return {Kind::Windows, {}, 0, std::move(e)}; }
  friend bool operator==(const CpuTopologyError&, const CpuTopologyError&) = default;
};

// `InvalidTopology("...")`, `UnrepresentableAffinity { span: 192 }`,
// `Windows(Error { code: HRESULT(0x80070005), message: "Access is denied." })`.
void debug_text(debug::DebugWriter& w, const CpuTopologyError& error);
// The same as a text; the alternate form puts the payload on its own indented line with a
// trailing comma.
[[nodiscard]] std::string debug_text(const CpuTopologyError& error, bool alternate = false);

// "AuthenticAMD" -> Amd, "GenuineIntel" -> Intel, anything else (or bytes that are not UTF-8) Other.
[[nodiscard]] Manufacturer manufacturer_from_vendor(const platform::CpuVendorBytes& vendor);

// GetLogicalProcessorInformationEx for one relationship: the sizing call, then the filling call.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CpuTopologyError> read_processor_information(
    platform::ProcessorInformation& processor, std::uint32_t relationship);

[[nodiscard]] std::expected<CpuInfo, CpuTopologyError> read_cpu_info(platform::ProcessorInformation& processor);

}  // namespace vexa::system
