// Rules of the VPN page's views: the load failure's text, the connect button and the routing
// line of the command bar.
import { accountErrorCode, accountErrorText } from "../account/errors";
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";
import { cleanupButtonName, statusLabelName, type VpnState } from "./state";

// A failed `load_server_list`: the account error's text, else by the code the error carries.
export function loadErrorText(error: unknown): string {
  if (accountErrorCode(error) !== null) return accountErrorText(error, "");
  const text = errorText(error);
  if (text.includes("auth_state_missing")) return textOf("vpnPleaseLogIn");
  if (text.includes("remote_failure")) return textOf("vpnFailedToConnectServers");
  return textOf("vpnFailedToLoadServers");
}

export interface ConnectButton {
  label: string;
  // While `changing`: the progress text, the spinner's accessible name.
  progress: string | null;
  primary: boolean;
  disabled: boolean;
}

export function connectButton(state: VpnState | null, hasServer: boolean): ConnectButton {
  const cleanup = state?.cleanup_required === true;
  const active = state?.active === true;
  const label = textOf(cleanup ? cleanupButtonName(state!) : active ? "vpnDisconnect" : "vpnConnect");
  const changing = state?.changing === true;
  return {
    label,
    progress: changing ? textOf(statusLabelName(state!)) : null,
    primary: !active && !cleanup,
    disabled: state === null || changing || (!active && !cleanup && !hasServer),
  };
}

// The labels whose widest one the button's width is reserved for.
export const connectButtonLabels = ["vpnConnect", "vpnDisconnect", "vpnRetryCleanup"] as const;

export type RoutingKind = "game" | "split" | "all";

export interface Routing {
  kind: RoutingKind;
  label: string;
  tooltip: string;
  gameIcon: string | null;
}

export interface RoutingInput {
  state: VpnState | null;
  gameName: string | null;
  gameIcon: string | null;
  splitTunnelEnabled: boolean;
  splitTunnelMode: string;
  summary: string;
  counts: string;
}

export function routing(r: RoutingInput): Routing {
  const connected = r.state?.active === true;
  if (r.gameName)
    return {
      kind: "game",
      label: r.gameName,
      tooltip: textOf("vpnRoutingOnlyGame", { routedGameName: r.gameName }),
      gameIcon: r.gameIcon,
    };
  const on = connected ? r.state!.split_tunnel_active : r.splitTunnelEnabled;
  const mode = connected ? r.state!.split_tunnel_mode : r.splitTunnelMode;
  if (on) {
    const label = textOf(
      mode === "Include"
        ? "vpnRoutingSelectedApps"
        : mode === "Exclude"
          ? "vpnRoutingAllButExcluded"
          : "vpnSplitTunneling",
    );
    return { kind: "split", label, tooltip: connected ? `${r.summary} · ${r.counts}` : r.summary, gameIcon: null };
  }
  return {
    kind: "all",
    label: textOf("vpnRoutingAllTraffic"),
    tooltip: textOf("vpnRoutingAllTrafficTooltip"),
    gameIcon: null,
  };
}
