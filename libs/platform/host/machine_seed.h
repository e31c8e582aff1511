#pragma once
// First facts of a new host root, taken from this machine where Linux has them, so that the
// inventory reads real data: the Windows version, BIOS and board, computer name and processor
// keys of the registry (from /etc/os-release, /sys/class/dmi/id, the host name, /proc/cpuinfo)
// and the WMI classes of host/wmi.h. Idempotent: a value or class that exists is left alone, so
// tests can set their own first and tools can run it on every start.

#include <filesystem>
#include <optional>
#include <string_view>

#include "libs/platform/cpu_topology.h"
#include "libs/platform/registry.h"
#include "libs/platform/win_error.h"

namespace vexa::platform::host {

struct MachineSources {
  std::filesystem::path sys_root = "/sys";
  std::filesystem::path proc_root = "/proc";
  std::filesystem::path etc_root = "/etc";
};

// Writes the missing values of
//   HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion   ProductName, DisplayVersion, and
//                                                      CurrentBuildNumber 22631 (the build the
//                                                      machine poses as, Windows 11 23H2)
//   HKLM\HARDWARE\DESCRIPTION\System\BIOS               BIOSVendor, BIOSVersion, BIOSReleaseDate,
//                                                      SystemManufacturer, SystemProductName,
//                                                      BaseBoardManufacturer, BaseBoardProduct, ...
//   HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\{ActiveComputerName,ComputerName}  ComputerName
//   HKLM\HARDWARE\DESCRIPTION\System\CentralProcessor\<n>  ProcessorNameString, VendorIdentifier,
//                                                      Identifier, ~MHz, Update Revision
//     one key per logical processor of `processors` (the processor description every facility
//     uses; its vendor where it names one, and its name as processor_name gives it), each with the values of this
//     machine's processor of that number (the first one for a processor the machine lacks); without a description, one
//     per processor of /proc/cpuinfo
// Other facts Linux does not give are not invented.
[[nodiscard]] WinResult<void> seed_registry_from_host(
    Registry& registry, const MachineSources& sources = {},
    const std::optional<ProcessorTopologyModel>& processors = std::nullopt, std::string_view posed_name = {});

// Opens <root>/registry.db and seeds it, then seeds the WMI classes of the root.
[[nodiscard]] WinResult<void> seed_host_root(const std::filesystem::path& root, const MachineSources& sources = {});

}  // namespace vexa::platform::host
