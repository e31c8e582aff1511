/*
 * Prepares, inspects and takes down the tunnel's network interface for the VPN host. Setup adds
 * routes and addresses through the IP helper and then adjusts the interface row, stopping at the
 * first real error without undoing earlier steps. Teardown runs in a fixed order, adapter down,
 * TCP ACK value restored, adapter closed, firewall reset, and a failed step keeps the later ones
 * from running, except that a failed TCP ACK restoration is passed over. The readers turn the
 * driver's configuration into IPC records. No state is kept here: the adapter slot, the TCP ACK
 * object and the firewall belong to the caller.
 */
#include "service/vexa-service/src/vpn_service/platform/windows/utilities/tunnel.h"

#include <algorithm>

#include <fmt/format.h>

#include "libs/runtime/log.h"

namespace vexa::service::vpn_service::utilities {
namespace {

namespace wg = platform::wireguard;

WireGuardAdapterError call_error(std::string_view call, platform::WinError e) {
  return WireGuardAdapterError{
      .kind = WireGuardAdapterError::Kind::Windows, .os = diagnostics::windows_error(e), .context = std::string(call)};
}

platform::IpAddress ip_of(const ipc::IpAddr& a) {
  if (const auto* v4 = std::get_if<ipc::ip::V4>(&a)) return v4->octets;
  return std::get<ipc::ip::V6>(a).octets;
}

// The all-zero address in the family of `a`, since a route's next hop must match its destination's
// family.
platform::IpAddress unspecified_like(const platform::IpAddress& a) {
  if (std::holds_alternative<platform::Ipv4Address>(a)) return platform::Ipv4Address{};
  return platform::Ipv6Address{};
}

ipc::IpNetwork network_of(const wg::AllowedIp& ip) {
  ipc::IpNetwork net;
  net.prefix_length = ip.prefix_length;
  if (ip.family == wg::kFamilyIpv4) {
    ipc::ip::V4 v4;
    // The driver's address field is shared by both families; IPv4 uses its first four bytes and
    // IPv6 all of them.
    std::copy_n(ip.address.begin(), 4, v4.octets.begin());
    net.address = v4;
  } else {
    net.address = ipc::ip::V6{ip.address};
  }
  return net;
}

// A peer without an endpoint yields the default V4 record, because the result has no empty state.
ipc::SocketAddr socket_of(const std::optional<wg::Endpoint>& e) {
  if (e && e->family == wg::kFamilyIpv6) return ipc::socket_addr::V6{e->address, e->port};
  ipc::socket_addr::V4 v4;
  if (e) {
    std::copy_n(e->address.begin(), 4, v4.ip.begin());
    v4.port = e->port;
  }
  return v4;
}

}  // namespace

std::string luid_text(std::uint64_t luid) { return fmt::format("0x{:X}", luid); }

std::string optional_luid_text(std::optional<std::uint64_t> luid) {
  return luid ? fmt::format("Some(\"{}\")", luid_text(*luid)) : "None";
}

// Picks the route by which traffic leaves outside the tunnel. An empty result means either that
// the table could not be read or that no default route is left; only the first case logs a
// warning.
std::optional<std::uint64_t> get_current_interface_luid(platform::IpHelper& ip_helper,
                                                        const wireguard::WireGuardAdapter* adapter) {
  // Without an adapter nothing is excluded.
  const std::optional<std::uint64_t> vpn = adapter != nullptr ? std::optional(adapter->luid()) : std::nullopt;
  log::trace(kUtilitiesLogTarget, "[VPN Host] get_current_interface_luid: vpn_luid={}", optional_luid_text(vpn));
  auto table = ip_helper.get_ip_forward_table(platform::iphlp::kAfInet);
  if (!table) {
    log::warn(kUtilitiesLogTarget, "[VPN Host] GetIpForwardTable2 failed: status={}", table.error().code);
    return std::nullopt;
  }
  log::trace(kUtilitiesLogTarget, "[VPN Host] get_current_interface_luid: examining {} routes", table->size());
  std::optional<platform::ForwardRow> pick;
  std::size_t excluded = 0;
  for (const auto& row : *table) {
    // Prefix length 0 matches every destination, which is what makes a route the default one.
    if (row.prefix_length != 0) continue;
    if (vpn && row.luid == *vpn) {
      ++excluded;
      continue;
    }
    // Strictly lower, so the first row wins a tie: metrics 25, 10, 10 pick the second row.
    if (!pick || row.metric < pick->metric) pick = row;
  }
  const std::optional<std::uint64_t> result = pick ? std::optional(pick->luid) : std::nullopt;
  log::trace(kUtilitiesLogTarget, "[VPN Host] get_current_interface_luid: excluded {} VPN routes, result={}", excluded,
             optional_luid_text(result));
  return result;
}

std::expected<void, VpnHostError> take_adapter_down(AdapterSlot& slot, TcpAck& tcp_ack) {
  if (slot) {
    // On failure the function returns before anything is released, so the caller can try again
    // with the same adapter.
    if (auto down = slot->set_state(wg::AdapterState::Down); !down)
      return std::unexpected(VpnHostError::from_wireguard(down.error()));
  }
  (void)tcp_ack.restore_tcp_ack_frequency();
  // Closed after the restoration, whose result is ignored because a failure keeps its record for a
  // later attempt. With an empty slot this does nothing, and the function still restores the value
  // and succeeds.
  slot.reset();
  return {};
}

// Keeps both errors when a clean-up fails after an earlier failure, so the later one does not hide
// the cause. Without a first error the second is returned unchanged.
VpnHostError join_errors(std::optional<VpnHostError> first, VpnHostError second) {
  if (!first) return second;
  return VpnHostError::cleanup_failed(std::move(*first), std::move(second));
}

std::expected<void, VpnHostError> shut_down_adapter(AdapterSlot& slot, TcpAck& tcp_ack,
                                                    firewall::VpnFirewall& firewall) {
  // An adapter that could not be taken down keeps the kill switch: the caller holds on to it until
  // a RemoveInterface ends the clean-up.
  if (auto down = take_adapter_down(slot, tcp_ack); !down) return down;
  // By now the slot is empty. If the reset fails, calling the function again skips the state
  // change and comes back to the firewall.
  if (auto reset = firewall.reset_firewall_state(); !reset)
    return std::unexpected(VpnHostError::win32_status(reset.error()));
  return {};
}

// Can be repeated on the same interface: routes and addresses that already exist count as success
// and are left as they are.
std::expected<void, WireGuardAdapterError> configure_adapter_addresses(platform::IpHelper& ip_helper,
                                                                       std::uint64_t luid,
                                                                       const std::vector<ipc::IpNetwork>& addresses,
                                                                       const ipc::VpnInterfaceConfig& config) {
  for (const auto& peer : config.peers)
    for (const auto& allowed : peer.allowed_ips) {
      platform::ForwardRow row;
      row.luid = luid;
      row.destination = ip_of(allowed.address);
      row.prefix_length = allowed.prefix_length;
      // An unspecified next hop makes the route on-link: packets go straight into the tunnel
      // interface, with no gateway.
      row.next_hop = unspecified_like(row.destination);
      row.metric = kTunnelRouteMetric;
      auto r = ip_helper.create_ip_forward_entry(row);
      if (!r && r.error().code != platform::win::kObjectAlreadyExists)
        return std::unexpected(call_error("CreateIpForwardEntry2", r.error()));
    }
  std::uint16_t family = platform::iphlp::kAfInet;
  for (const auto& address : addresses) {
    platform::UnicastAddressRow row;
    row.luid = luid;
    row.address = ip_of(address.address);
    row.on_link_prefix_length = address.prefix_length;
    row.dad_state = 4;
    family = std::holds_alternative<platform::Ipv4Address>(row.address) ? platform::iphlp::kAfInet
                                                                        : platform::iphlp::kAfInet6;
    auto r = ip_helper.create_unicast_address_entry(row);
    if (!r && r.error().code != platform::win::kObjectAlreadyExists)
      return std::unexpected(call_error("CreateUnicastIpAddressEntry", r.error()));
  }
  // Read after the additions, so the wanted addresses are in place before old ones go. The table
  // covers both families and all interfaces, hence the LUID check in the loop.
  auto table = ip_helper.get_unicast_address_table(platform::iphlp::kAfUnspec);
  if (!table) return std::unexpected(call_error("GetUnicastIpAddressTable", table.error()));
  for (const auto& row : *table) {
    // Only manually set addresses of this interface may be removed; those the system assigned
    // itself stay.
    if (row.luid != luid || row.prefix_origin != 1) continue;
    // Compares addresses without their prefix lengths, so an entry that differs only in prefix
    // length is kept.
    const bool listed = std::any_of(addresses.begin(), addresses.end(),
                                    [&](const ipc::IpNetwork& a) { return ip_of(a.address) == row.address; });
    if (listed) continue;
    auto r = ip_helper.delete_unicast_address_entry(row);
    // The table is a snapshot, so an entry may have gone in the meantime; that is the result
    // wanted.
    if (!r && r.error().code != platform::win::kNotFound)
      return std::unexpected(call_error("DeleteUnicastIpAddressEntry", r.error()));
  }
  // The row is read first and then changed, so that settings not named here keep their current
  // values.
  auto interface_row = ip_helper.get_ip_interface_entry(luid, family);
  if (!interface_row) return std::unexpected(call_error("GetIpInterfaceEntry", interface_row.error()));
  // The automatic metric has to be off, or Windows would choose the metric itself and the 0 below
  // would have no effect.
  interface_row->use_automatic_metric = false;
  interface_row->metric = 0;
  // Windows refuses an IPv4 row whose site prefix length is not 0.
  interface_row->site_prefix_length = 0;
  interface_row->nl_mtu = kTunnelMtu;
  if (auto r = ip_helper.set_ip_interface_entry(*interface_row); !r)
    return std::unexpected(call_error("SetIpInterfaceEntry", r.error()));
  return {};
}

std::optional<ipc::UnixTime> unix_time_from_filetime(std::int64_t filetime) {
  if (filetime < kUnixEpochFileTime) return std::nullopt;
  const std::int64_t since = filetime - kUnixEpochFileTime;
  // 15,000,000 ticks after 1970 give 1 second and 5,000,000 × 100 = 500,000,000 ns. The remainder
  // is at most 9,999,999 ticks, so the nanoseconds stay below one second and fit in 32 bits.
  return ipc::UnixTime{static_cast<std::uint64_t>(since / 10'000'000),
                       static_cast<std::uint32_t>((since % 10'000'000) * 100)};
}

std::expected<ipc::Host, WireGuardAdapterError> convert_ipnets(const wireguard::WireGuardAdapter& adapter,
                                                               bool keep_preshared) {
  auto config = adapter.get_configuration();
  if (!config) return std::unexpected(config.error());
  ipc::Host host;
  host.listen_port = config->listen_port;
  for (const auto& peer : config->peers) {
    ipc::WireGuardPeer out;
    out.public_key.bytes = peer.public_key.value_or(wg::Key{});
    // The desktop only shows these records: the preshared key never leaves the service.
    if (keep_preshared && peer.preshared_key) out.preshared_key = ipc::WireGuardKey{*peer.preshared_key};
    out.endpoint = socket_of(peer.endpoint);
    // A time at or before 1970, such as the 0 of a peer with no handshake yet, leaves the field at
    // its default.
    if (peer.last_handshake > kUnixEpochFileTime) out.last_handshake = unix_time_from_filetime(peer.last_handshake);
    out.tx_bytes = peer.tx_bytes;
    out.rx_bytes = peer.rx_bytes;
    // A missing keepalive is reported as 0.
    out.persistent_keepalive = peer.persistent_keepalive.value_or(0);
    for (const auto& ip : peer.allowed_ips) out.allowed_ips.push_back(network_of(ip));
    // Peers are keyed by public key; if a key appears twice, the later peer replaces the earlier
    // one.
    host.peers.insert_or_assign(out.public_key, out);
  }
  return host;
}

// Keeps "no handshake yet" apart from "could not read": the first is a success holding an empty
// optional, the second an error.
std::expected<std::optional<std::int64_t>, WireGuardAdapterError> read_last_handshake(
    const wireguard::WireGuardAdapter& adapter) {
  auto config = adapter.get_configuration();
  if (!config) return std::unexpected(config.error());
  if (config->peers.empty()) return std::optional<std::int64_t>{};
  const std::int64_t t = config->peers.front().last_handshake;
  // Stricter than the check in convert_ipnets: 9,999,999 ticks after 1970 still count as no
  // handshake, 10,000,000 are returned.
  if (t >= kFirstCountedHandshake) return std::optional<std::int64_t>{t};
  return std::optional<std::int64_t>{};
}

std::vector<firewall::Ipv4Network> endpoint_networks(const ipc::VpnInterfaceConfig& config) {
  std::vector<firewall::Ipv4Network> out;
  // Peers with an IPv6 endpoint are left out, so the result can be shorter than the peer list or
  // empty. Prefix length 32 covers exactly the one address.
  for (const auto& peer : config.peers)
    if (const auto* v4 = std::get_if<ipc::socket_addr::V4>(&peer.endpoint)) out.push_back({v4->ip, 32});
  return out;
}

}  // namespace vexa::service::vpn_service::utilities
