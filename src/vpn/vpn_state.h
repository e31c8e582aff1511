#pragma once
// The desktop's one record of what the VPN is doing (`VpnState`), shared state for the whole run,
// and the one road by which it changes: `update_vpn_state_and_emit` applies a change under the
// lock, keeps `routing_epoch` by the change rule, sends the whole record to every window as
// `vpn_state_changed` and asks the main tray to refresh.
//
// `routing_epoch` moves once per change of any of `active`, `changing`, `is_reconnecting`,
// `split_tunnel_active`, `split_tunnel_mode` or `private_ip`; the first three also clear
// `resync_pending` (the mark that the next `HelloStateSync` re-synchronises the record).
// The lock is held only while the record is changed and copied; never across an emission.
// Any thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/ipc/vpn.h"
#include "common/ipc/vpn_response.h"
#include "libs/platform/ip_address.h"
#include "libs/shell/shell.h"

namespace vexa::app::vpn {

// The service fell back from the requested split tunnel on its own.
struct SplitTunnelFallback {
  ipc::SplitTunnelFailureContext context;
  std::uint64_t occurred_at_ms = 0;  // milliseconds since 1970-01-01 UTC
  friend bool operator==(const SplitTunnelFallback&, const SplitTunnelFallback&) = default;
};

struct VpnState {
  bool active = false;
  std::optional<bool> applied_local_network_access;
  bool changing = false;
  bool switching = false;
  bool is_reconnecting = false;
  bool cleanup_required = false;
  std::optional<platform::IpAddress> public_ip;   // seen while the tunnel was up
  std::optional<platform::IpAddress> private_ip;  // the user's own address, seen while it was down
  bool split_tunnel_active = false;
  std::optional<ipc::SplitTunnelMode> split_tunnel_mode;
  std::uint64_t split_tunnel_app_count = 0;
  std::optional<std::string> split_tunnel_single_app_path;
  std::uint64_t split_tunnel_route_count = 0;
  std::optional<std::string> network_event;
  std::optional<SplitTunnelFallback> split_tunnel_fallback;
  // Never sent to windows.
  std::uint64_t routing_epoch = 0;
  bool resync_pending = false;
  friend bool operator==(const VpnState&, const VpnState&) = default;
};

// Made once at start in the area's context; the shell holds the same one for the areas that read
// the record (`VpnStateSlot`).
struct VpnStateSlot {
  std::mutex mu;
  VpnState state;
};

using VpnChange = std::function<void(VpnState&)>;

// The split-tunnel summary of a tunnel that is down: not active, no mode, no access flag, no
// counts, no single application.
void clear_split_tunnel_summary(VpnState& s);
// The change for outcomes that end the tunnel; keeps `cleanup_required`, both addresses and the epoch.
void mark_vpn_disconnected(VpnState& s);
// The confirmed tunnel: active, no transition, no access flag, no network event, no resync mark.
void mark_vpn_connected(VpnState& s);

// Applies `change` to `state` and moves `routing_epoch` / `resync_pending` by the change rule.
// Returns the record's old `active` (for the log line).
bool apply_vpn_change(VpnState& state, const VpnChange& change);

struct VpnContext;

// `refresh_ip` starts the public-IP refresh (public_ip.h) once the record changed.
void update_vpn_state_and_emit(const VpnContext& vpn, const VpnChange& change, bool refresh_ip);
// Emits `vpn_state_changed` with `snapshot` and asks the main tray to refresh (steps after the lock).
void emit_vpn_state(shell::Shell& shell, const VpnState& snapshot);

// Neither up nor in a connect or disconnect.
[[nodiscard]] bool vpn_is_idle(VpnStateSlot& slot);
// A copy of the record under the lock.
[[nodiscard]] VpnState read_vpn_state(VpnStateSlot& slot);

}  // namespace vexa::app::vpn

namespace vexa::app {
using vpn::VpnStateSlot;  // a shared state object of the program
}  // namespace vexa::app
