#pragma once
// The network values of the split tunnel: `IpNetwork` (an IPv4 or IPv6 address with a prefix
// length, the pipe's network type) with the order the route sets keep, the validation of the
// static route entries of a configuration, IPv4 range arithmetic (subtracting networks, merging
// ranges back into networks) and the address tests of the TCP connection reset. Pure functions.

#include <compare>
#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/ipc/vpn.h"
#include "common/optimizer/split_tunnel_texts.h"
#include "libs/platform/ip_address.h"

namespace vexa::service::vpn_service::split_tunnel {

using IpNetwork = ipc::IpNetwork;

// Every IPv4 network before every IPv6 one, then by address (most significant byte first), then
// by prefix length.
struct IpNetworkLess {
  bool operator()(const IpNetwork& a, const IpNetwork& b) const;
};
using IpNetworkSet = std::set<IpNetwork, IpNetworkLess>;

[[nodiscard]] platform::IpAddress to_ip_address(const ipc::IpAddr& address);
[[nodiscard]] ipc::IpAddr to_ipc_address(const platform::IpAddress& address);
// A single address as a network: /32 or /128.
[[nodiscard]] IpNetwork host_network(const platform::IpAddress& address);
[[nodiscard]] bool is_ipv4(const IpNetwork& network);
// "10.0.0.0/8", "2001:db8::/32".
[[nodiscard]] std::string ip_network_text(const IpNetwork& network);
// "[10.0.0.0/8, 1.2.3.4/32]".
[[nodiscard]] std::string ip_network_list_text(std::span<const IpNetwork> networks);

// The network of a static route entry (`IpAddress` or `Network`), surrounding blanks trimmed.
[[nodiscard]] std::expected<IpNetwork, optimizer::RouteError> parse_static_route(
    const ipc::SplitTunnelRouteEntry& entry);

// An IPv4 network as a 32-bit address range.
struct Ipv4Range {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};
[[nodiscard]] Ipv4Range ipv4_range(const IpNetwork& network);
// All ones shifted left by 32 minus the prefix; 0 for prefix 0.
[[nodiscard]] std::uint32_t ipv4_prefix_mask(std::uint8_t prefix);
[[nodiscard]] std::uint32_t ipv4_value(const platform::Ipv4Address& address);
[[nodiscard]] platform::Ipv4Address ipv4_address(std::uint32_t value);
[[nodiscard]] IpNetwork ipv4_network(std::uint32_t address, std::uint8_t prefix);

// The addresses of `network` that no network of `excluded` covers, as the largest aligned blocks
// that halving reaches, in ascending order; a network nothing touches comes back unchanged (host
// bits included). IPv4 only.
[[nodiscard]] std::vector<IpNetwork> subtract_networks(const IpNetwork& network, std::span<const IpNetwork> excluded);
// The union of the networks' address ranges, cut back into aligned networks, ascending. IPv4 only.
[[nodiscard]] std::vector<IpNetwork> merge_ipv4_networks(std::span<const IpNetwork> networks);
// The same union as sorted, disjoint, non-touching ranges.
[[nodiscard]] std::vector<Ipv4Range> merged_ipv4_ranges(std::span<const IpNetwork> networks);
// The addresses in exactly one of two sets of merged ranges (sorted, disjoint), as merged ranges.
[[nodiscard]] std::vector<Ipv4Range> ipv4_symmetric_difference(std::span<const Ipv4Range> a,
                                                               std::span<const Ipv4Range> b);
// Each range cut from its start into the largest aligned networks that stay inside it.
[[nodiscard]] std::vector<IpNetwork> ipv4_ranges_to_networks(std::span<const Ipv4Range> ranges);

// 127/8, 224.0.0.0-239.255.255.255, 10/8, 172.16/12, 192.168/16, 169.254/16.
[[nodiscard]] bool is_non_public_ipv4(const platform::Ipv4Address& address);
// The path lower-cased with "/" as "\" contains "vexa-service" or "vexa_service".
[[nodiscard]] bool is_service_path(std::string_view path);
// The normalised path contains the normalised form of one of the entries (an empty entry
// matches every path).
[[nodiscard]] bool path_matches_any(std::string_view path, std::span<const std::string> entries);

}  // namespace vexa::service::vpn_service::split_tunnel
