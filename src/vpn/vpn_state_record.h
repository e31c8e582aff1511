#pragma once
// The front-end forms of the VPN records: the VPN state (payload of `vpn_state_changed`) and the
// WireGuard interface data (payload of `interface_data`).
//
// VPN state, exactly these keys in this order (absent = null, mode "Exclude" | "Include", an
// address in its usual text form): active, applied_local_network_access, changing, switching,
// is_reconnecting, cleanup_required, public_ip, private_ip, split_tunnel_active,
// split_tunnel_mode, split_tunnel_app_count, split_tunnel_single_app_path,
// split_tunnel_route_count, network_event, split_tunnel_fallback (null or {context: {operation,
// message_id, technical_details, interpolation_values: null or {text: text}}, occurred_at_ms}).
//
// Interface data: {listen_port, peers: {<public key, standard Base64>: {public_key: [32 bytes],
// preshared_key: null, endpoint: "a.b.c.d:port" | "[v6]:port", last_handshake: null |
// {secs_since_epoch, nanos_since_epoch}, tx_bytes, rx_bytes, persistent_keepalive,
// allowed_ips: [{ip, cidr}]}}}. The preshared key is a secret and never reaches a window: it is
// always null. Peers are written in the order of their Base64 names.

#include <string>

#include "common/ipc/vpn_response.h"
#include "libs/json/writer.h"
#include "src/vpn/vpn_state.h"

namespace vexa::app::contract {

void write_vpn_state(json::Writer& w, const vpn::VpnState& state);
[[nodiscard]] std::string vpn_state_json(const vpn::VpnState& state);

[[nodiscard]] std::string interface_data_json(const ipc::Host& host);

}  // namespace vexa::app::contract
