#pragma once
// Small value operations of the VPN host and the split tunnel: turning the service's address
// masks into the WireGuard adapter layer's networks and back, the application-list difference
// and the route-list comparison the split tunnel uses to decide what changed. Pure functions.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/ipc/vpn.h"
#include "libs/runtime/debug_text.h"

namespace vexa::service::vpn_service {

// An address and prefix length as the service holds it (the pipe's `IpNetwork`); its prefix
// length never exceeds the family's maximum, as constructed by `make_ip_addr_mask` or decoded.
using IpAddrMask = ipc::IpNetwork;

// A prefix length over the address family's maximum: `InvalidPrefixLength { cidr: 33, max: 32 }`.
struct InvalidPrefixLength {
  std::uint8_t cidr = 0;
  std::uint8_t max = 0;

  static constexpr std::string_view kRecordName = "InvalidPrefixLength";
  static constexpr auto kRecordFields =
      std::tuple{debug::field("cidr", &InvalidPrefixLength::cidr), debug::field("max", &InvalidPrefixLength::max)};
  friend bool operator==(const InvalidPrefixLength&, const InvalidPrefixLength&) = default;
};

[[nodiscard]] std::expected<IpAddrMask, InvalidPrefixLength> make_ip_addr_mask(ipc::IpAddr address, std::uint8_t cidr);

enum class AddressFamily : std::uint8_t { V4, V6 };

// The network value the WireGuard adapter layer takes for adapter addresses and allowed IPs.
struct AdapterIpNetwork {
  AddressFamily family = AddressFamily::V4;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes
  std::uint8_t cidr = 0;
  friend bool operator==(const AdapterIpNetwork&, const AdapterIpNetwork&) = default;
};

// Same length and order. A mask whose prefix does not fit its family breaks the type's invariant
// and ends the process through the assertion "IpAddrMask prefix fits its address family after
// construction or decoding".
[[nodiscard]] std::vector<AdapterIpNetwork> convert_ip_addr_masks(std::span<const IpAddrMask> masks);
// The reverse, for networks read back from the adapter; an impossible prefix asserts likewise
// ("IpNet prefix fits its address family", with the InvalidPrefixLength form).
[[nodiscard]] std::vector<IpAddrMask> convert_ipnets(std::span<const AdapterIpNetwork> networks);

// Every entry of `a` that `b` lacks, in a's order, then every entry of `b` that `a` lacks, in b's
// order; entries match when equal with ASCII letters compared without case. Duplicates stay.
[[nodiscard]] std::vector<std::string> app_list_difference(std::span<const std::string> a,
                                                           std::span<const std::string> b);

// Entry by entry, exact (case-sensitive texts); the caller has compared the lengths already.
[[nodiscard]] bool route_lists_equal(std::span<const ipc::SplitTunnelRouteEntry> a,
                                     std::span<const ipc::SplitTunnelRouteEntry> b);
// Whether two route lists hold the same routes: the lengths first, then `route_lists_equal`.
[[nodiscard]] bool same_route_lists(std::span<const ipc::SplitTunnelRouteEntry> a,
                                    std::span<const ipc::SplitTunnelRouteEntry> b);
// Whether a split-tunnel configuration asks for what `applied` does: every field equal, the route
// lists compared as `same_route_lists` does.
[[nodiscard]] bool same_split_tunnel_config(const ipc::SplitTunnelConfig& applied, const ipc::SplitTunnelConfig& next);

}  // namespace vexa::service::vpn_service
