#pragma once
// The machine's network interfaces as the IP Helper interface table lists them (GetIfTable2,
// every row whatever its type or state) and the present devices of the network class
// {4D36E972-E325-11CE-BFC1-08002BE10318} with their device descriptions (SetupDiGetClassDevsW with
// DIGCF_PRESENT | DIGCF_PROFILE, SetupDiEnumDeviceInfo, SPDRP_DEVICEDESC). Thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/win_error.h"

namespace vexa::platform {

// One MIB_IF_ROW2, the fields used: Description and Alias (at most 257 UTF-16 units each, up to
// the first NUL), the link speeds in bits per second.
struct InterfaceRow {
  std::string description;
  std::string alias;
  std::uint64_t receive_link_speed = 0;
  std::uint64_t transmit_link_speed = 0;
};

class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;
  [[nodiscard]] virtual WinResult<std::vector<InterfaceRow>> interface_table() = 0;
  // One entry per present network-class device, in member-index order: its device description,
  // or nothing when the property is empty or cannot be read.
  [[nodiscard]] virtual WinResult<std::vector<std::optional<std::string>>> network_device_descriptions() = 0;
};

}  // namespace vexa::platform
