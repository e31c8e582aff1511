// Switching servers and the connect/disconnect rule. A switch is refused while one is pending
// (from its request until a state shows `cleanup_required`, or `changing` and `is_reconnecting`
// both false), while the state is `changing` and while the back-end reconnects by itself.
// Switches go through the service retry; connect and disconnect are sent once.
import { accountErrorText } from "../account/errors";
import type { ServerGroup } from "../contract/vpn_servers";
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";
import type { VpnState } from "./state";

export interface SwitchDeps {
  write(
    key: "selectedVpnServer" | "vpnSelectAutomatic" | "automaticSelectedVpnServer",
    value: number | boolean | null,
  ): void;
  // `switch_vpn` with the service retry (at most 3 retries).
  switchVpn(args: Record<string, unknown>): Promise<unknown>;
  notifyError(text: string): void;
  log(line: string): void;
}

export type StateUpdate = (update: (s: VpnState | null) => VpnState | null) => void;

const tag = "[useVpnServerSwitch]";

export class ServerSwitch {
  private pending = false;
  constructor(private readonly deps: SwitchDeps) {}

  // Every state the view receives.
  observe(state: VpnState | null): void {
    if (this.pending && state && (state.cleanup_required || (!state.changing && !state.is_reconnecting)))
      this.pending = false;
  }

  refused(state: VpnState | null): boolean {
    return this.pending || state?.changing === true || state?.is_reconnecting === true;
  }

  async switchServer(
    group: ServerGroup,
    state: VpnState | null,
    setState: StateUpdate,
    localNetworkAccess: boolean,
  ): Promise<void> {
    if (this.refused(state)) return;
    this.deps.write("selectedVpnServer", group.id);
    this.deps.write("vpnSelectAutomatic", false);
    this.deps.write("automaticSelectedVpnServer", null);
    if (state?.active !== true) return;
    await this.send(group, setState, localNetworkAccess, "switchServer");
  }

  async switchToAutomatic(
    target: ServerGroup | null,
    state: VpnState | null,
    setState: StateUpdate,
    localNetworkAccess: boolean,
  ): Promise<void> {
    if (this.refused(state)) return;
    this.deps.write("selectedVpnServer", null);
    this.deps.write("vpnSelectAutomatic", true);
    if (state?.active !== true) return;
    if (!target) {
      this.deps.notifyError(textOf("vpnSwitchNoServer"));
      return;
    }
    if (await this.send(target, setState, localNetworkAccess, "switchToAutomatic"))
      this.deps.log(`${tag} switchToAutomatic: switch_vpn requested successfully`);
  }

  private async send(
    group: ServerGroup,
    setState: StateUpdate,
    localNetworkAccess: boolean,
    what: string,
  ): Promise<boolean> {
    setState((s) => (s ? { ...s, changing: true, switching: true } : s));
    this.pending = true;
    try {
      await this.deps.switchVpn({ group, localNetworkAccess });
      return true;
    } catch (error) {
      this.pending = false;
      this.deps.notifyError(accountErrorText(error, textOf("vpnSwitchFailed", { errorText: errorText(error) })));
      this.deps.log(`${tag} ${what}: switch_vpn failed: ${errorText(error)}`);
      setState((s) => (s ? { ...s, changing: false, switching: false } : s));
      return false;
    }
  }
}

export interface ConnectDeps {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  notifyError(text: string): void;
  log(line: string): void;
  // Before connecting: the VPN page stores the group it connects to, the tray does not.
  beforeConnect?(group: ServerGroup): void;
}

// The big button: disconnect when connected or in a cleanup state, else connect to `group`.
export async function toggleConnection(
  state: VpnState | null,
  group: ServerGroup | null,
  localNetworkAccess: boolean,
  deps: ConnectDeps,
  source: string,
): Promise<void> {
  if (!state || state.changing) return;
  if (state.active || state.cleanup_required) {
    deps.log(`[${source}] disconnect clicked`);
    try {
      await deps.invoke("disable_vpn");
    } catch (error) {
      deps.log(`[${source}] disable_vpn failed: ${errorText(error)}`);
      deps.notifyError(textOf("vpnDisconnectFailed"));
    }
    return;
  }
  if (!group) return;
  deps.log(`[${source}] connect clicked: ${group.city} (${group.id})`);
  deps.beforeConnect?.(group);
  try {
    await deps.invoke("enable_vpn", { group, localNetworkAccess });
  } catch (error) {
    deps.log(`[${source}] enable_vpn failed: ${errorText(error)}`);
    deps.notifyError(accountErrorText(error, textOf("vpnConnectFailed")));
  }
}
