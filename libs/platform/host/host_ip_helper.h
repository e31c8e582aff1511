#pragma once
// The IP stack on this machine as IP Helper shows it: interfaces (LUID, index, GUID, alias, the
// per-family interface rows), unicast addresses, gateways, DNS servers and routes live in
// "<root>/network.db" (SQLite), shared by every process of a run. Installation seeds it from this
// machine's interfaces, addresses, routes and resolver (read only); the real routing table is
// never changed. A removed interface takes its addresses and routes with it, and later calls that
// name it answer 1168.
//
// Faults (faults.h), facility "iphlp": adapters, forward_table, create_route, delete_route,
// address_table, create_address, delete_address, get_interface, set_interface, set_dns, best_route.
//
// Test handles: the `sim_*` functions and `netsim.exe` edit the stack; `network_state_json` dumps it.
//
// Change notifications (network_change_feed.h): every change made here, by any process, reaches
// the interface-change registrations and the armed address-change requests of every process.
// Faults, facility "iphelper": NotifyIpInterfaceChange, NotifyAddrChange.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/platform/ip_helper.h"

namespace vexa::platform::host {

[[nodiscard]] std::shared_ptr<IpHelper> make_host_ip_helper(const std::filesystem::path& root);

// "10.0.0.1", "fe80::1"; nothing for any other text.
[[nodiscard]] std::optional<IpAddress> parse_ip_address(std::string_view text);

struct SimInterface {
  std::uint64_t luid = 0;
  std::uint32_t if_index = 0;
  Guid guid;  // nil: derived from the LUID
  std::string alias;
  bool connected = true;
  std::uint32_t metric = 25;  // interface metric of both families
  std::uint32_t mtu = 1500;
};

// 183 when the LUID or the index is taken.
[[nodiscard]] WinResult<void> sim_add_interface(const std::filesystem::path& root, const SimInterface& interface);
// 1168 when it does not exist.
[[nodiscard]] WinResult<void> sim_remove_interface(const std::filesystem::path& root, std::uint64_t luid);
// 1168 when it does not exist.
[[nodiscard]] WinResult<void> sim_set_interface_connected(const std::filesystem::path& root, std::uint64_t luid,
                                                          bool connected);
// The interface's type (IFTYPE) and connection-specific DNS suffix; without them an interface is
// Ethernet (6), "lo" software loopback (24) and a "wl..." one IEEE 802.11 (71), without a suffix.
// 1168 when it does not exist.
[[nodiscard]] WinResult<void> sim_set_interface_details(const std::filesystem::path& root, std::uint64_t luid,
                                                        std::uint32_t if_type, std::string_view dns_suffix);
[[nodiscard]] WinResult<void> sim_add_address(const std::filesystem::path& root, std::uint64_t luid,
                                              const IpAddress& address, std::uint8_t prefix_length);
[[nodiscard]] WinResult<void> sim_set_dns_servers(const std::filesystem::path& root, std::uint64_t luid,
                                                  const std::vector<IpAddress>& servers);
[[nodiscard]] WinResult<void> sim_set_gateways(const std::filesystem::path& root, std::uint64_t luid,
                                               const std::vector<IpAddress>& gateways);
[[nodiscard]] WinResult<void> sim_add_route(const std::filesystem::path& root, const ForwardRow& route);
// By interface, destination, prefix and next hop; 1168 when there is no such route.
[[nodiscard]] WinResult<void> sim_remove_route(const std::filesystem::path& root, const ForwardRow& route);

// The machine's own interfaces (getifaddrs), IPv4 routes (/proc/net/route) and resolver
// (/etc/resolv.conf, given to the interface of the default route); existing interfaces are kept.
[[nodiscard]] WinResult<void> seed_network_stack(const std::filesystem::path& root);

// {"interfaces":[{"luid","if_index","guid","alias","connected","metric","mtu","addresses",
// "gateways","dns_servers"}],"routes":[...]}
[[nodiscard]] WinResult<nlohmann::ordered_json> network_state_json(const std::filesystem::path& root);

}  // namespace vexa::platform::host
