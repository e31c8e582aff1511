#pragma once
// The tunnel interface utilities of the VPN host: the physical interface of the IPv4 default
// route, the two ways of ending an adapter (`take_adapter_down`, `shut_down_adapter` with the
// firewall reset), the interface's routes, addresses and settings (`configure_adapter_addresses`),
// the adapter's configuration read back as the `Host` record and the first peer's last handshake.
// Plain synchronous functions for the VPN host's thread. Log target `kUtilitiesLogTarget`.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "common/ipc/vpn.h"
#include "common/ipc/vpn_response.h"
#include "libs/platform/ip_helper.h"
#include "service/vexa-service/src/vpn_service/errors.h"
#include "service/vexa-service/src/vpn_service/platform/windows/firewall/firewall.h"
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/tcp_ack.h"
#include "service/vexa-service/src/vpn_service/platform/windows/wireguard/library.h"

namespace vexa::service::vpn_service::utilities {

inline constexpr std::string_view kUtilitiesLogTarget = "vexa_service::vpn_service::platform::windows::utilities";
inline constexpr std::uint32_t kTunnelRouteMetric = 5;
inline constexpr std::uint32_t kTunnelMtu = 1420;
// FILETIME of 1970-01-01 00:00:00 UTC and one second after it.
inline constexpr std::int64_t kUnixEpochFileTime = 116444736000000000;
inline constexpr std::int64_t kFirstCountedHandshake = 116444736010000000;

using AdapterSlot = std::unique_ptr<wireguard::WireGuardAdapter>;

// "0x1A2B" (upper-case digits, no leading zeros); "None" or "Some(\"0x..\")" for an optional.
[[nodiscard]] std::string luid_text(std::uint64_t luid);
[[nodiscard]] std::string optional_luid_text(std::optional<std::uint64_t> luid);

// The interface of the lowest-metric IPv4 default route, the tunnel's own routes left out.
[[nodiscard]] std::optional<std::uint64_t> get_current_interface_luid(platform::IpHelper& ip_helper,
                                                                      const wireguard::WireGuardAdapter* adapter);

// Down, TCP ACK restored, closed. On a failed state change the adapter stays in the slot.
[[nodiscard]] std::expected<void, VpnHostError> take_adapter_down(AdapterSlot& slot, TcpAck& tcp_ack);
// `take_adapter_down`, then the firewall reset; an adapter that stays up keeps the firewall as it is.
[[nodiscard]] std::expected<void, VpnHostError> shut_down_adapter(AdapterSlot& slot, TcpAck& tcp_ack,
                                                                  firewall::VpnFirewall& firewall);
[[nodiscard]] VpnHostError join_errors(std::optional<VpnHostError> first, VpnHostError second);

// Routes for the peers' allowed IPs (on-link, metric 5), the interface addresses (stale manual
// ones removed) and the interface row (metric 0, MTU 1420). The error names the failing call.
[[nodiscard]] std::expected<void, WireGuardAdapterError> configure_adapter_addresses(
    platform::IpHelper& ip_helper, std::uint64_t luid, const std::vector<ipc::IpNetwork>& addresses,
    const ipc::VpnInterfaceConfig& config);

// The adapter's configuration as `Host`, every peer with its preshared key when `keep_preshared`.
[[nodiscard]] std::expected<ipc::Host, WireGuardAdapterError> convert_ipnets(const wireguard::WireGuardAdapter& adapter,
                                                                             bool keep_preshared = false);
// The first peer's handshake (FILETIME) when at least a second after 1970.
[[nodiscard]] std::expected<std::optional<std::int64_t>, WireGuardAdapterError> read_last_handshake(
    const wireguard::WireGuardAdapter& adapter);

// The IPv4 endpoints of the peers as /32 networks, in peer order.
[[nodiscard]] std::vector<firewall::Ipv4Network> endpoint_networks(const ipc::VpnInterfaceConfig& config);

// A FILETIME as the record's time (nothing before 1970).
[[nodiscard]] std::optional<ipc::UnixTime> unix_time_from_filetime(std::int64_t filetime);

}  // namespace vexa::service::vpn_service::utilities
