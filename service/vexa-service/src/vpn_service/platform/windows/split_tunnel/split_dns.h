#pragma once
// The split tunnel's DNS preparation: the split DNS plan the firewall's DNS rules are built from
// (which DNS servers belong to the physical adapters and which to the tunnel), the host routes that
// let exclude mode reach the physical adapters' DNS servers outside the tunnel, the application id
// of the Windows service host, and setting an adapter's DNS servers. Used from the VPN host's actor
// thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/ipc/vpn.h"
#include "libs/platform/file_system.h"
#include "libs/platform/filtering_engine.h"
#include "libs/platform/ip_helper.h"
#include "libs/platform/system_environment.h"
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/firewall.h"
#include "service/vexa-service/src/vpn_service/split_tunnel_errors.h"

namespace vexa::service::vpn_service::split_tunnel {

// The VPN adapter's DNS servers while they are cleared: IPv4 texts first, then IPv6.
struct SavedVpnDns {
  std::vector<std::string> servers;
  std::uint64_t luid = 0;
  friend bool operator==(const SavedVpnDns&, const SavedVpnDns&) = default;
};

struct SplitDnsPreparation {
  firewall::SplitDnsPlan plan;
  bool host_dns_present = false;  // FollowAppRules and a host DNS server exists
};

// Exclude mode with VpnOnly: an empty plan. Otherwise the adapters' DNS servers split into the
// tunnel's (seeded with `saved` when it belongs to this adapter) and the others', sorted, and the
// physical adapters' on-link subnets. An adapter list that cannot be read keeps the lists empty.
[[nodiscard]] SplitDnsPreparation build_split_dns_plan(const ipc::SplitTunnelConfig& config, std::uint64_t vpn_luid,
                                                       const std::optional<SavedVpnDns>& saved,
                                                       std::vector<firewall::AppId> apps,
                                                       std::optional<platform::Ipv4Address> vpn_ipv4,
                                                       platform::IpHelper& ip_helper);

// Exclude mode with FollowAppRules: a system route entry per host IPv4 DNS server outside
// loopback, multicast and the local subnets.
[[nodiscard]] std::vector<ipc::SplitTunnelRouteEntry> host_dns_server_routes(const firewall::SplitDnsPlan& plan);

// "%SystemRoot%\System32\svchost.exe" ("C:\Windows" without the variable), converted once.
[[nodiscard]] std::expected<firewall::AppId, SplitTunnelError> get_svchost_app_id(
    std::optional<firewall::AppId>& cache, platform::SystemEnvironment& environment, platform::FilteringEngine& engine,
    platform::FileSystem& files);

// SetInterfaceDnsSettings (version 1, name servers joined with ","); an empty list clears them.
// The error is an HRESULT.
[[nodiscard]] std::expected<void, platform::WinError> set_interface_dns_servers(
    platform::IpHelper& ip_helper, std::uint64_t luid, const std::vector<std::string>& servers);

}  // namespace vexa::service::vpn_service::split_tunnel
