#pragma once
// The two network tools that run inside the desktop program: the adapter listing of `ShowIpInfo`
// (from GetAdaptersAddresses, IPv4 only) and the deletion of every saved wireless profile of
// `WifiProfileClear`. Both block in their Windows calls and keep nothing between calls; their
// failures are the texts the command answers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/ip_helper.h"
#include "libs/platform/wlan.h"

namespace vexa::app::optimizer {

// "Ethernet", "Wireless LAN", ..., "Other".
[[nodiscard]] std::string_view adapter_type_name(std::uint32_t if_type);

// The listing; nullopt when the system reports no adapter data.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> adapter_listing(platform::IpHelper& ip);

// Deletes every profile of every wireless interface, stopping at the first failure (profiles
// deleted before it stay deleted).
[[nodiscard]] std::expected<void, std::string> clear_wifi_profiles(platform::Wlan& wlan);

}  // namespace vexa::app::optimizer
