#include "src/vpn/vpn_state_record.h"

#include <algorithm>
#include <map>
#include <span>
#include <vector>

#include "libs/shell/plugins/minisign.h"
#include "src/contract/split_tunnel.h"

namespace vexa::app::contract {
namespace {

template <class T, class Fn>
void optional_member(json::Writer& w, std::string_view name, const std::optional<T>& v, Fn&& write) {
  w.key(name);
  if (v)
    write(*v);
  else
    w.null();
}

void write_text_map(json::Writer& w, const std::unordered_map<std::string, std::string>& values) {
  std::vector<const std::pair<const std::string, std::string>*> sorted;
  for (const auto& entry : values) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  w.begin_object();
  for (const auto* entry : sorted) w.key(entry->first).string(entry->second);
  w.end_object();
}

platform::IpAddress ip_of(const ipc::IpAddr& address) {
  if (const auto* v4 = std::get_if<ipc::ip::V4>(&address)) return platform::Ipv4Address(v4->octets);
  return platform::Ipv6Address(std::get<ipc::ip::V6>(address).octets);
}

std::string endpoint_text(const ipc::SocketAddr& endpoint) {
  if (const auto* v4 = std::get_if<ipc::socket_addr::V4>(&endpoint))
    return platform::ip_address_text(platform::Ipv4Address(v4->ip)) + ":" + std::to_string(v4->port);
  const auto& v6 = std::get<ipc::socket_addr::V6>(endpoint);
  return std::string("[")
      .append(platform::ip_address_text(platform::Ipv6Address(v6.ip)))
      .append("]:")
      .append(std::to_string(v6.port));
}

void write_key_bytes(json::Writer& w, const ipc::WireGuardKey& key) {
  w.begin_array();
  for (auto b : key.bytes) w.u64(b);
  w.end_array();
}

void write_peer(json::Writer& w, const ipc::WireGuardPeer& peer) {
  w.begin_object();
  w.key("public_key");
  write_key_bytes(w, peer.public_key);
  w.key("preshared_key").null();
  w.key("endpoint").string(endpoint_text(peer.endpoint));
  optional_member(w, "last_handshake", peer.last_handshake, [&](const ipc::UnixTime& t) {
    w.begin_object().key("secs_since_epoch").u64(t.seconds).key("nanos_since_epoch").u64(t.nanoseconds).end_object();
  });
  w.key("tx_bytes").u64(peer.tx_bytes);
  w.key("rx_bytes").u64(peer.rx_bytes);
  w.key("persistent_keepalive").u64(peer.persistent_keepalive);
  w.key("allowed_ips").begin_array();
  for (const auto& net : peer.allowed_ips)
    w.begin_object()
        .key("ip")
        .string(platform::ip_address_text(ip_of(net.address)))
        .key("cidr")
        .u64(net.prefix_length)
        .end_object();
  w.end_array();
  w.end_object();
}

}  // namespace

void write_vpn_state(json::Writer& w, const vpn::VpnState& s) {
  auto ip = [&](const platform::IpAddress& a) { w.string(platform::ip_address_text(a)); };
  w.begin_object();
  w.key("active").boolean(s.active);
  optional_member(w, "applied_local_network_access", s.applied_local_network_access, [&](bool v) { w.boolean(v); });
  w.key("changing").boolean(s.changing);
  w.key("switching").boolean(s.switching);
  w.key("is_reconnecting").boolean(s.is_reconnecting);
  w.key("cleanup_required").boolean(s.cleanup_required);
  optional_member(w, "public_ip", s.public_ip, ip);
  optional_member(w, "private_ip", s.private_ip, ip);
  w.key("split_tunnel_active").boolean(s.split_tunnel_active);
  optional_member(w, "split_tunnel_mode", s.split_tunnel_mode,
                  [&](ipc::SplitTunnelMode m) { w.string(split_tunnel_mode_name(m)); });
  w.key("split_tunnel_app_count").u64(s.split_tunnel_app_count);
  optional_member(w, "split_tunnel_single_app_path", s.split_tunnel_single_app_path,
                  [&](const std::string& p) { w.string(p); });
  w.key("split_tunnel_route_count").u64(s.split_tunnel_route_count);
  optional_member(w, "network_event", s.network_event, [&](const std::string& e) { w.string(e); });
  optional_member(w, "split_tunnel_fallback", s.split_tunnel_fallback, [&](const vpn::SplitTunnelFallback& f) {
    w.begin_object().key("context").begin_object();
    w.key("operation").string(f.context.operation);
    w.key("message_id").string(f.context.message_id);
    w.key("technical_details").string(f.context.technical_details);
    optional_member(w, "interpolation_values", f.context.interpolation_values,
                    [&](const auto& values) { write_text_map(w, values); });
    w.end_object();
    w.key("occurred_at_ms").u64(f.occurred_at_ms);
    w.end_object();
  });
  w.end_object();
}

std::string vpn_state_json(const vpn::VpnState& state) {
  json::Writer w;
  write_vpn_state(w, state);
  return std::move(w).take();
}

std::string interface_data_json(const ipc::Host& host) {
  // The peers by the Base64 form of their key; a later peer of the same key replaces an earlier one.
  std::map<std::string, const ipc::WireGuardPeer*> peers_by_name;
  for (const auto& entry : host.peers)
    peers_by_name.insert_or_assign(shell::base64_encode(std::span<const std::uint8_t>(entry.second.public_key.bytes)),
                                   &entry.second);
  json::Writer w;
  w.begin_object();
  w.key("listen_port").u64(host.listen_port);
  w.key("peers").begin_object();
  for (const auto& [name, peer] : peers_by_name) {
    w.key(name);
    write_peer(w, *peer);
  }
  w.end_object();
  w.end_object();
  return std::move(w).take();
}

}  // namespace vexa::app::contract
