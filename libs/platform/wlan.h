#pragma once
// The WLAN client API as the network tools use it: a client handle (WlanOpenHandle), the wireless
// interfaces (WlanEnumInterfaces), each interface's saved profiles (WlanGetProfileList) and their
// deletion by name (WlanDeleteProfile). Every call fails with its Win32 status code; the handle
// closes (WlanCloseHandle) when its owner lets it go, and the returned lists are copies, so
// nothing is left to free. Thread-safe.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/guid.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

struct WlanInterfaceInfo {
  Guid guid;
  std::string description;
  friend bool operator==(const WlanInterfaceInfo&, const WlanInterfaceInfo&) = default;
};

class WlanClient {
 public:
  virtual ~WlanClient() = default;
  [[nodiscard]] virtual WinResult<std::vector<WlanInterfaceInfo>> enum_interfaces() = 0;
  // The profile names in the order Windows keeps them (a name is at most 255 UTF-16 units).
  [[nodiscard]] virtual WinResult<std::vector<std::string>> profile_names(const Guid& interface) = 0;
  [[nodiscard]] virtual WinResult<void> delete_profile(const Guid& interface, std::string_view name) = 0;
};

class Wlan {
 public:
  virtual ~Wlan() = default;
  // WlanOpenHandle with `client_version` (2: Windows Vista and later).
  [[nodiscard]] virtual WinResult<std::unique_ptr<WlanClient>> open(std::uint32_t client_version) = 0;
};

}  // namespace vexa::platform
