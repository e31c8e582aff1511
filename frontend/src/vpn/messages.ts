// Keeping a view's copy of the VPN state: `get_vpn_state` when it opens, `vpn_state_changed`
// replacing it, and the `vpn_message` codes with their effects (traffic reset, a resync through
// `get_vpn_state`, the view's handlers). Split-tunnel answers are handed to the view.
import { useEffect, useRef } from "react";
import { invoke, subscribe } from "../shell/bridge/bridge";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { asVpnState, type VpnState } from "./state";

export interface VpnMessageHandlers {
  onResetBandwidth?(): void;
  onRemoveSuccess?(): void;
  onHandshakeError?(code: "handshake_timeout" | "handshake_stalled"): void;
  onCriticalError?(): void;
  onSuspendedTeardown?(): void;
  onNetworkChanged?(): void;
  onSplitTunnelUpdated?(payload: unknown): void;
  onSplitTunnelError?(payload: unknown): void;
}

export type VpnMessageEffect =
  | "reset"
  | "resync"
  | "warn"
  | "handshakeError"
  | "removeSuccess"
  | "criticalError"
  | "suspendedTeardown"
  | "networkChanged";

const effectsByCode: Record<string, { effects: VpnMessageEffect[]; line: string }> = {
  create_success: { effects: ["reset"], line: "tunnel created" },
  handshake_established: { effects: ["reset"], line: "handshake established" },
  switch_success: { effects: ["reset"], line: "server switched" },
  create_duplicate: { effects: ["warn"], line: "tunnel already exists" },
  switch_without_interface: { effects: ["resync"], line: "switch without an interface - resyncing" },
  handshake_timeout: { effects: ["reset", "resync", "handshakeError"], line: "handshake timed out" },
  handshake_stalled: { effects: ["reset", "resync", "handshakeError"], line: "handshake stalled" },
  handshake_recovering: { effects: ["reset", "resync"], line: "reconnecting after a stalled handshake" },
  remove_success: { effects: ["reset", "removeSuccess"], line: "tunnel removed" },
  remove_not_found: { effects: ["reset", "removeSuccess"], line: "no tunnel to remove" },
  cleanup_required: { effects: ["reset", "resync"], line: "cleanup required" },
  critical_error: { effects: ["resync", "criticalError"], line: "critical error" },
  suspended_teardown: { effects: ["resync", "suspendedTeardown"], line: "disconnected by system suspend" },
  network_changed: { effects: ["resync", "networkChanged"], line: "reconnected after a network change" },
};

// The effects of a `vpn_message` code, in order; none for codes this view does not know.
export const vpnMessageEffects = (code: unknown): VpnMessageEffect[] =>
  typeof code === "string" && Object.hasOwn(effectsByCode, code) ? effectsByCode[code]!.effects : [];

const tag = "[useVpnMessages]";
const flags = (s: VpnState) => `active=${s.active} changing=${s.changing}`;

export function useVpnMessages(setState: (state: VpnState) => void, handlers: VpnMessageHandlers): void {
  const latest = useRef({ setState, handlers });
  latest.current = { setState, handlers };
  useEffect(() => {
    let live = true;
    const sync = (why: string) =>
      invoke("get_vpn_state").then(
        (value) => {
          const state = asVpnState(value);
          if (!live || !state) return;
          safeLogError(`${tag} state sync (${why}): ${flags(state)}`);
          latest.current.setState(state);
        },
        (error: unknown) => safeLogError(`${tag} get_vpn_state failed (${why}): ${errorText(error)}`),
      );
    void sync("open");
    const stops = [
      subscribe("vpn_state_changed", (e) => {
        const state = asVpnState(e.payload);
        if (!state) return;
        safeLogError(`${tag} vpn_state_changed: ${flags(state)}`);
        latest.current.setState(state);
      }),
      subscribe("vpn_message", (e) => {
        const code = e.payload;
        const known = typeof code === "string" && Object.hasOwn(effectsByCode, code) ? effectsByCode[code]! : null;
        if (!known) return;
        safeLogError(`vpn ${String(code)} - ${known.line}`);
        const h = latest.current.handlers;
        for (const effect of known.effects) {
          if (effect === "reset") h.onResetBandwidth?.();
          else if (effect === "resync") void sync(String(code));
          else if (effect === "warn") console.warn(`${tag} vpn_message ${String(code)}`);
          else if (effect === "handshakeError") h.onHandshakeError?.(code as "handshake_timeout" | "handshake_stalled");
          else if (effect === "removeSuccess") h.onRemoveSuccess?.();
          else if (effect === "criticalError") h.onCriticalError?.();
          else if (effect === "suspendedTeardown") h.onSuspendedTeardown?.();
          else if (effect === "networkChanged") h.onNetworkChanged?.();
        }
      }),
      subscribe("split_tunnel_updated", (e) => latest.current.handlers.onSplitTunnelUpdated?.(e.payload)),
      subscribe("split_tunnel_error", (e) => latest.current.handlers.onSplitTunnelError?.(e.payload)),
    ];
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, []);
}

// The notices both the VPN page and the tray window show for these handlers.
export const handshakeNoticeName = (code: "handshake_timeout" | "handshake_stalled") =>
  code === "handshake_timeout" ? "vpnNoticeHandshakeTimeout" : "vpnNoticeHandshakeStalled";
