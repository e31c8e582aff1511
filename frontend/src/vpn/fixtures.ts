// States and lists the VPN views' tests start from.
import type { VpnState } from "./state";

export const idleState: VpnState = {
  active: false,
  applied_local_network_access: null,
  changing: false,
  switching: false,
  is_reconnecting: false,
  cleanup_required: false,
  public_ip: null,
  private_ip: null,
  split_tunnel_active: false,
  split_tunnel_mode: null,
  split_tunnel_app_count: 0,
  split_tunnel_single_app_path: null,
  split_tunnel_route_count: 0,
  network_event: null,
  split_tunnel_fallback: null,
};
