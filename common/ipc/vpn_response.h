#pragma once
// `VpnResponse`: the VPN host's answers and events (`ServerMessage` 14), 21 variants by wire index,
// with the records they carry: the host's state (`VpnHelloState`), the adapter's configuration as
// read back (`Host`), the split-tunnel failure report and the recovery readback. Wire order of every
// record and every index is fixed (append only).
//
// Keys never reach a debug text: `Host` prints only its peer count.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "common/ipc/vpn.h"
#include "libs/codec/record.h"

namespace vexa::ipc {

// The host's state, the answer to `Hello`.
struct VpnHelloState {
  static constexpr std::string_view kTypeName = "VpnHelloState";
  bool active = false;
  std::optional<bool> applied_local_network_access;
  bool split_tunnel_active = false;
  std::optional<SplitTunnelMode> split_tunnel_mode;
  std::uint64_t split_tunnel_app_count = 0;
  std::optional<std::string> split_tunnel_single_app_path;
  std::uint64_t split_tunnel_route_count = 0;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("active", r.active);
    v("applied_local_network_access", r.applied_local_network_access);
    v("split_tunnel_active", r.split_tunnel_active);
    v("split_tunnel_mode", r.split_tunnel_mode);
    v("split_tunnel_app_count", r.split_tunnel_app_count);
    v("split_tunnel_single_app_path", r.split_tunnel_single_app_path);
    v("split_tunnel_route_count", r.split_tunnel_route_count);
  }
  friend bool operator==(const VpnHelloState&, const VpnHelloState&) = default;
};

struct WireGuardKeyLess {
  bool operator()(const WireGuardKey& a, const WireGuardKey& b) const { return a.bytes < b.bytes; }
};

// The adapter's WireGuard configuration as read back: its listen port and its peers by public key
// (on the wire the 32 key bytes, then the peer). A repeated key keeps the later peer.
struct Host {
  static constexpr std::string_view kTypeName = "Host";
  std::uint16_t listen_port = 0;
  std::map<WireGuardKey, WireGuardPeer, WireGuardKeyLess> peers;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("listen_port", r.listen_port);
    v("peers", r.peers);
  }
  friend bool operator==(const Host&, const Host&) = default;
};
// `Host { peer_count: 2 }`.
void debug_text(debug::DebugWriter& w, const Host& host);

// The split-tunnel failure report the desktop shows through a message id.
struct SplitTunnelFailureContext {
  static constexpr std::string_view kTypeName = "SplitTunnelFailureContext";
  std::string operation;   // "cleanup" marks a failure that left the tunnel needing clean-up
  std::string message_id;  // an error code such as "ERROR_SPLIT_TUNNEL_GENERIC"
  std::string technical_details;
  std::optional<std::unordered_map<std::string, std::string>> interpolation_values;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("operation", r.operation);
    v("message_id", r.message_id);
    v("technical_details", r.technical_details);
    v("interpolation_values", r.interpolation_values, codec::Reserve{48});
  }
  friend bool operator==(const SplitTunnelFailureContext&, const SplitTunnelFailureContext&) = default;
};

namespace applied_binding {
struct NotApplied {
  static constexpr std::string_view kTypeName = "NotApplied";
  template <typename V, typename Self>
  static void fields(V&, Self&) {}
  friend bool operator==(const NotApplied&, const NotApplied&) = default;
};
struct Applied {
  static constexpr std::string_view kTypeName = "Applied";
  std::optional<std::uint32_t> non_vpn_if_index;
  std::optional<bool> current;  // still the physical adapter's binding; absent when the lookup failed
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("non_vpn_if_index", r.non_vpn_if_index);
    v("current", r.current);
  }
  friend bool operator==(const Applied&, const Applied&) = default;
};
}  // namespace applied_binding

// The split tunnel's binding to the physical adapter, as the split-tunnel manager recorded it.
struct VpnAppliedBinding : std::variant<applied_binding::NotApplied, applied_binding::Applied> {
  static constexpr std::string_view kTypeName = "VpnAppliedBinding";
  using variant::variant;
};

// What the host applied, for a desktop that reconnected.
struct VpnRecoveryReadback {
  static constexpr std::string_view kTypeName = "VpnRecoveryReadback";
  Host host;
  std::uint64_t handshake_gate_generation = 0;
  std::optional<std::uint64_t> baseline_physical_luid;
  bool pending_network_change = false;
  std::optional<std::uint64_t> pending_physical_luid;
  VpnAppliedBinding applied_binding;
  std::optional<std::uint64_t> current_physical_luid;
  std::uint32_t queued_network_notifications = 0;

  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("host", r.host);
    v("handshake_gate_generation", r.handshake_gate_generation);
    v("baseline_physical_luid", r.baseline_physical_luid);
    v("pending_network_change", r.pending_network_change);
    v("pending_physical_luid", r.pending_physical_luid);
    v("applied_binding", r.applied_binding);
    v("current_physical_luid", r.current_physical_luid);
    v("queued_network_notifications", r.queued_network_notifications);
  }
  friend bool operator==(const VpnRecoveryReadback&, const VpnRecoveryReadback&) = default;
};

namespace vpn_response {
VEXA_EMPTY_RECORD(CreateSuccess, "CreateSuccess")
VEXA_EMPTY_RECORD(SwitchSuccess, "SwitchSuccess")
VEXA_EMPTY_RECORD(SwitchWithoutInterface, "SwitchWithoutInterface")
VEXA_ONE_FIELD_RECORD(HelloStateSync, "HelloStateSync", VpnHelloState, state)
VEXA_EMPTY_RECORD(CreateDuplicate, "CreateDuplicate")
VEXA_EMPTY_RECORD(HandshakeEstablished, "HandshakeEstablished")
VEXA_EMPTY_RECORD(HandshakeTimeout, "HandshakeTimeout")
VEXA_EMPTY_RECORD(HandshakeStalled, "HandshakeStalled")
VEXA_EMPTY_RECORD(RemoveSuccess, "RemoveSuccess")
VEXA_EMPTY_RECORD(RemoveNotFound, "RemoveNotFound")
VEXA_ONE_FIELD_RECORD(InterfaceData, "InterfaceData", Host, host)
VEXA_EMPTY_RECORD(InterfaceDataNotFound, "InterfaceDataNotFound")
VEXA_ONE_FIELD_RECORD(SplitTunnelUpdateSuccess, "SplitTunnelUpdateSuccess", std::uint64_t, request_id)
struct SplitTunnelUpdateError {
  static constexpr std::string_view kTypeName = "SplitTunnelUpdateError";
  std::optional<std::uint64_t> request_id;
  SplitTunnelFailureContext context;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("request_id", r.request_id);
    v("context", r.context);
  }
  friend bool operator==(const SplitTunnelUpdateError&, const SplitTunnelUpdateError&) = default;
};
VEXA_EMPTY_RECORD(SuspendedTeardown, "SuspendedTeardown")
VEXA_EMPTY_RECORD(NetworkChanged, "NetworkChanged")
VEXA_ONE_FIELD_RECORD(Error, "Error", std::string, message)
VEXA_EMPTY_RECORD(HandshakeRecovering, "HandshakeRecovering")
VEXA_ONE_FIELD_RECORD(CleanupRequired, "CleanupRequired", std::string, reason)
VEXA_ONE_FIELD_RECORD(RecoveryReadback, "RecoveryReadback", VpnRecoveryReadback, readback)
struct SwitchCleanupRequired {
  static constexpr std::string_view kTypeName = "SwitchCleanupRequired";
  std::string reason;
  bool applied_local_network_access = false;
  template <typename V, typename Self>
  static void fields(V& v, Self& r) {
    v("reason", r.reason);
    v("applied_local_network_access", r.applied_local_network_access);
  }
  friend bool operator==(const SwitchCleanupRequired&, const SwitchCleanupRequired&) = default;
};
}  // namespace vpn_response

// Alternatives in wire order, index 0 to 20.
struct VpnResponse
    : std::variant<vpn_response::CreateSuccess, vpn_response::SwitchSuccess, vpn_response::SwitchWithoutInterface,
                   vpn_response::HelloStateSync, vpn_response::CreateDuplicate, vpn_response::HandshakeEstablished,
                   vpn_response::HandshakeTimeout, vpn_response::HandshakeStalled, vpn_response::RemoveSuccess,
                   vpn_response::RemoveNotFound, vpn_response::InterfaceData, vpn_response::InterfaceDataNotFound,
                   vpn_response::SplitTunnelUpdateSuccess, vpn_response::SplitTunnelUpdateError,
                   vpn_response::SuspendedTeardown, vpn_response::NetworkChanged, vpn_response::Error,
                   vpn_response::HandshakeRecovering, vpn_response::CleanupRequired, vpn_response::RecoveryReadback,
                   vpn_response::SwitchCleanupRequired> {
  static constexpr std::string_view kTypeName = "VpnResponse";
  using variant::variant;
};

}  // namespace vexa::ipc
