#include "src/vpn/vpn_state.h"

#include "libs/runtime/log.h"
#include "src/events/emit.h"
#include "src/state/shared_state.h"
#include "src/state/tray_refresh.h"
#include "src/vpn/public_ip.h"
#include "src/vpn/vpn_context.h"
#include "src/vpn/vpn_state_record.h"

namespace vexa::app::vpn {
namespace {

constexpr std::string_view kUtilsTarget = "VEXA::vpn::windows::utils";

}  // namespace

void clear_split_tunnel_summary(VpnState& s) {
  s.split_tunnel_active = false;
  s.applied_local_network_access.reset();
  s.split_tunnel_mode.reset();
  s.split_tunnel_app_count = 0;
  s.split_tunnel_single_app_path.reset();
  s.split_tunnel_route_count = 0;
}

void mark_vpn_disconnected(VpnState& s) {
  s.active = false;
  s.changing = false;
  s.switching = false;
  s.is_reconnecting = false;
  clear_split_tunnel_summary(s);
  s.network_event.reset();
  s.split_tunnel_fallback.reset();
  s.resync_pending = false;
}

void mark_vpn_connected(VpnState& s) {
  s.active = true;
  s.changing = false;
  s.switching = false;
  s.applied_local_network_access.reset();
  s.network_event.reset();
  s.resync_pending = false;
}

bool apply_vpn_change(VpnState& state, const VpnChange& change) {
  const bool active = state.active;
  const bool changing = state.changing;
  const bool reconnecting = state.is_reconnecting;
  const bool split_active = state.split_tunnel_active;
  const auto split_mode = state.split_tunnel_mode;
  const auto private_ip = state.private_ip;
  change(state);
  if (state.active != active || state.changing != changing || state.is_reconnecting != reconnecting) {
    state.resync_pending = false;
    ++state.routing_epoch;
  } else if (state.split_tunnel_active != split_active || state.split_tunnel_mode != split_mode ||
             state.private_ip != private_ip) {
    ++state.routing_epoch;
  }
  return active;
}

void emit_vpn_state(shell::Shell& shell, const VpnState& snapshot) {
  if (auto sent = emit_rendered_to_all_webviews(shell, "vpn_state_changed", contract::vpn_state_json(snapshot)); !sent)
    log::warn(kUtilsTarget, "failed to emit vpn_state_changed: {}", emit_error_text(sent).value_or("failed to emit"));
  request_tray_refresh(shell);
}

void update_vpn_state_and_emit(const VpnContext& vpn, const VpnChange& change, bool refresh_ip) {
  auto& slot = vpn.state;
  VpnState snapshot;
  {
    std::lock_guard lock(slot->mu);
    const bool was_active = apply_vpn_change(slot->state, change);
    const auto& s = slot->state;
    log::debug(kUtilsTarget,
               "update_vpn_state_and_emit state change: active {} -> {} changing={} is_reconnecting={} "
               "routing_epoch={} refresh_ip={}",
               was_active, s.active, s.changing, s.is_reconnecting, s.routing_epoch, refresh_ip);
    snapshot = s;
  }
  emit_vpn_state(vpn.shell, snapshot);
  if (refresh_ip && vpn.public_ip) start_public_ip_refresh(vpn);
}

bool vpn_is_idle(VpnStateSlot& slot) {
  std::lock_guard lock(slot.mu);
  return !slot.state.active && !slot.state.changing;
}

VpnState read_vpn_state(VpnStateSlot& slot) {
  std::lock_guard lock(slot.mu);
  return slot.state;
}

}  // namespace vexa::app::vpn
