#pragma once
// The adapters a split-tunnel application is bound to: the physical adapter that traffic around
// the tunnel takes, and the tunnel's own interface index and IPv4 address. Plain values.

#include <cstdint>
#include <optional>

#include "libs/platform/ip_address.h"

namespace vexa::service::vpn_service::split_tunnel {

struct NonVpnAdapter {
  std::uint32_t if_index = 0;
  platform::Ipv4Address local_ip{};
  platform::Ipv4Address gateway{};
  friend bool operator==(const NonVpnAdapter&, const NonVpnAdapter&) = default;
};

struct AdapterRecord {
  std::optional<NonVpnAdapter> non_vpn_adapter;
  std::uint32_t vpn_if_index = 0;
  std::optional<platform::Ipv4Address> vpn_ipv4;
  friend bool operator==(const AdapterRecord&, const AdapterRecord&) = default;
};

}  // namespace vexa::service::vpn_service::split_tunnel
