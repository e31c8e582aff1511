// The back-end's VPN state as the pages hold it (`get_vpn_state`, `vpn_state_changed`), and the
// texts and masks every VPN view draws from it: status label, cleanup label, network-event text,
// split-tunnel summary and counts, masked values, ping text and colour, byte sizes.
import { formatFixed } from "../shell/i18n/format";
import { textOf } from "../shell/kit/texts";

export interface SplitTunnelFallback {
  context: {
    operation?: string | null;
    message_id?: string | null;
    interpolation_values?: Record<string, unknown> | null;
  };
  occurred_at_ms: number;
}

export interface VpnState {
  active: boolean;
  changing: boolean;
  switching: boolean;
  is_reconnecting: boolean;
  cleanup_required: boolean;
  applied_local_network_access: boolean | null;
  public_ip: string | null;
  private_ip: string | null;
  split_tunnel_active: boolean;
  split_tunnel_mode: "Include" | "Exclude" | null;
  split_tunnel_app_count: number;
  split_tunnel_single_app_path: string | null;
  split_tunnel_route_count: number;
  network_event: string | null;
  split_tunnel_fallback: SplitTunnelFallback | null;
}

// The state of a program with no tunnel (its answer on a fresh start).
export const idleVpnState: VpnState = {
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

// A payload is taken as a state when it is a record with the flags the pages branch on.
export function asVpnState(value: unknown): VpnState | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  return typeof v.active === "boolean" && typeof v.changing === "boolean" ? (value as VpnState) : null;
}

type StatusFlags = Pick<VpnState, "active" | "changing" | "switching" | "cleanup_required" | "network_event">;

export const statusLabelNames = [
  "vpnStatusCleaningUp",
  "vpnStatusSwitchFailed",
  "vpnStatusCleanupRequired",
  "vpnStatusSwitching",
  "vpnStatusDisconnecting",
  "vpnStatusConnecting",
  "vpnStatusConnected",
  "vpnStatusDisconnected",
] as const;
export type StatusLabelName = (typeof statusLabelNames)[number];

export function statusLabelName(s: StatusFlags): StatusLabelName {
  if (s.cleanup_required) {
    if (s.changing) return "vpnStatusCleaningUp";
    return s.network_event === "switch_failed" ? "vpnStatusSwitchFailed" : "vpnStatusCleanupRequired";
  }
  if (s.changing) {
    if (s.switching) return "vpnStatusSwitching";
    return s.active ? "vpnStatusDisconnecting" : "vpnStatusConnecting";
  }
  return s.active ? "vpnStatusConnected" : "vpnStatusDisconnected";
}

export const statusLabel = (s: StatusFlags): string => textOf(statusLabelName(s));

// The connect button's label in a cleanup state.
export const cleanupButtonName = (s: Pick<VpnState, "network_event">): "vpnDisconnect" | "vpnRetryCleanup" =>
  s.network_event === "switch_failed" ? "vpnDisconnect" : "vpnRetryCleanup";

const networkEventNames: Record<string, string> = {
  suspended_teardown: "vpnEventSuspendedTeardown",
  network_changed: "vpnEventNetworkChanged",
  handshake_recovering: "vpnEventHandshakeRecovering",
  switch_failed: "vpnEventSwitchFailed",
};

export function networkEventText(code: string | null | undefined): string | null {
  if (code === null || code === undefined || code === "") return null;
  return Object.hasOwn(networkEventNames, code) ? textOf(networkEventNames[code]!) : code;
}

// Whether the user may put a network event away (`clear_network_event`): one that reports what
// happened ("network_changed", "suspended_teardown", any other code) may; one that describes the
// tunnel's present condition stays until the tunnel leaves it ("handshake_recovering") or the
// user disconnects after a failed switch ("switch_failed", which also names the status).
export const dismissibleNetworkEvent = (code: string | null | undefined): boolean =>
  networkEventText(code) !== null && code !== "switch_failed" && code !== "handshake_recovering";

export function splitTunnelSummary(gameModeGameName: string | null, mode: string | null): string {
  if (gameModeGameName) return textOf("vpnSummaryGameMode", { gameModeGameName });
  if (mode === "Include") return textOf("vpnSummaryMode", { mode: textOf("vpnIncludeMode") });
  if (mode === "Exclude") return textOf("vpnSummaryMode", { mode: textOf("vpnExcludeMode") });
  return textOf("vpnSplitTunneling");
}

export const splitTunnelCounts = (
  s: Partial<Pick<VpnState, "split_tunnel_app_count" | "split_tunnel_route_count">>,
): string =>
  textOf("vpnSplitTunnelCounts", { apps: s.split_tunnel_app_count ?? 0, routes: s.split_tunnel_route_count ?? 0 });

export const hiddenMark = "•••";
export const hiddenStripMark = "••••••••";

// A value as shown: unchanged while visible; while hidden nothing for no value, else the mark.
export function masked(value: string | null | undefined, hidden: boolean, mark = hiddenMark): string {
  if (!hidden) return value ?? "";
  return value === null || value === undefined || value === "" ? "" : mark;
}

const decimal = /^\s*\d+(\.\d+)?\s*$/;

export function pingText(ping: number | string | null | undefined, hidden: boolean, fallback: string): string {
  if (ping === null || ping === undefined || ping === "") return hidden ? hiddenMark : fallback;
  if (hidden) return hiddenMark;
  if (typeof ping === "number") return `${ping}ms`;
  return decimal.test(ping) ? `${Number(ping)}ms` : ping;
}

export type PingColour = "neutral" | "success" | "warning" | "danger";

export function pingColour(ping: number | string | null | undefined, hidden: boolean): PingColour {
  if (hidden || ping === null || ping === undefined || ping === "") return "neutral";
  const ms = typeof ping === "number" ? ping : decimal.test(ping) ? Number(ping) : NaN;
  if (Number.isNaN(ms)) return "neutral";
  if (ms < 50) return "success";
  return ms <= 100 ? "warning" : "danger";
}

export function formatSize(bytes: number): string {
  const b = Math.max(0, bytes);
  if (b < 1024) return `${Math.floor(b)} B`;
  if (b < 1024 ** 2) return `${formatFixed(b / 1024, 1)} KB`;
  if (b < 1024 ** 3) return `${formatFixed(b / 1024 ** 2, 1)} MB`;
  return `${formatFixed(b / 1024 ** 3, 1)} GB`;
}
