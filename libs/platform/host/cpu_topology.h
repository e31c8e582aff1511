#pragma once
// The processor facility on this machine. CPUID is the real instruction; the core and cache
// records come from /sys/devices/system/cpu, unless the host root holds a topology file,
// <root>/cpu_topology.json, with which a test poses as another CPU (a hybrid Intel part, a
// two-CCD AMD part, several processor groups). The file also sets the vendor text of CPUID
// leaf 0; other leaves stay real.
//
// Topology file (masks as "0x..." texts or numbers; "smt" defaults to "more than one bit set";
// a core may give "group" and "mask" in place of "group_masks"):
//   {"vendor": "AuthenticAMD",
//    "cores":  [{"group_masks": [{"group": 0, "mask": "0x3"}], "smt": true, "efficiency_class": 0}],
//    "caches": [{"level": 3, "size": 33554432, "type": "unified", "associativity": 16,
//                "line_size": 64, "group_masks": [{"group": 0, "mask": "0xffff"}]}],
//    "parked": [{"group": 0, "mask": "0x8"}],
//    "name":   "AMD Ryzen 7 5800X 8-Core Processor"}
// "parked" (optional) names the processors whose CPU-set records carry the parked flag; "name"
// (optional) is the posed processor's name, which the sensor library, WMI and the registry report
// (without it, a posed vendor other than this machine's gives that vendor's plain name).
//
// On Linux, processor n is number n % 64 of group n / 64 (Windows' 64-processor groups); the
// cores are the distinct thread-sibling sets; on a hybrid Intel part the processors listed in
// /sys/devices/cpu_core/cpus are efficiency class 1 and those of /sys/devices/cpu_atom/cpus 0.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "libs/platform/cpu_topology.h"

namespace vexa::platform::host {

inline constexpr const char* kTopologyFileName = "cpu_topology.json";

// The model of this machine from a sysfs tree (normally "/sys"); the vendor from CPUID.
// Fails with 2 when the tree lists no processor.
[[nodiscard]] WinResult<ProcessorTopologyModel> read_sysfs_topology(const std::filesystem::path& sys_root);

// The topology file's model; 2 when there is none, 13 when it does not parse.
[[nodiscard]] WinResult<ProcessorTopologyModel> read_topology_file(const std::filesystem::path& root);
// The posed processor's name, the topology file's "name"; empty without one.
[[nodiscard]] std::string read_topology_name(const std::filesystem::path& root);
// Writes the topology file (replacing it atomically), with the posed name if one is given, for
// tests and tools.
[[nodiscard]] WinResult<void> write_topology_file(const std::filesystem::path& root,
                                                  const ProcessorTopologyModel& model, std::string_view name = {});

// The real CPUID instruction (zeros on a processor without it).
[[nodiscard]] CpuidRegisters execute_cpuid(std::uint32_t leaf, std::uint32_t subleaf);

class HostProcessorInformation final : public ProcessorInformation {
 public:
  // The topology file of `root` when present, else `sys_root`. A topology file that does not
  // parse fails with 13 rather than silently describing another machine.
  [[nodiscard]] static WinResult<std::unique_ptr<HostProcessorInformation>> open(
      const std::filesystem::path& root, const std::filesystem::path& sys_root = "/sys");

  CpuidRegisters cpuid(std::uint32_t leaf, std::uint32_t subleaf) override;
  WinResult<void> get_logical_processor_information_ex(std::uint32_t relationship, std::span<std::uint8_t> buffer,
                                                       std::uint32_t& length) override;

  [[nodiscard]] ModelProcessorInformation& model() { return model_; }

 private:
  HostProcessorInformation(ProcessorTopologyModel model, bool vendor_from_model)
      : model_(std::move(model)), vendor_from_model_(vendor_from_model) {}
  ModelProcessorInformation model_;
  bool vendor_from_model_;
};

}  // namespace vexa::platform::host
