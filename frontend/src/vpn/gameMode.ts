// Game Mode requests of the VPN page: choosing a game routes it alone through the VPN, "Turn off"
// routes everything again. Each request writes its options at once, then hands the whole
// configuration to the back-end; a failed call puts the captured options back. The answer event
// may come before the call returns its request id: such answers wait under their id.
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";
import {
  appRefusalText,
  setGamePreset,
  type GameCandidate,
  type OptionWrite,
  type SplitTunnelConfig,
  type SplitTunnelOptions,
} from "./splitTunnel";

export type GameModeKind = "activate" | "deactivate";

export interface GameModeDeps {
  // The options as they stand now.
  options(): SplitTunnelOptions;
  write: OptionWrite;
  update(config: SplitTunnelConfig): Promise<number>;
  closeDialog(): void;
  notifyError(text: string): void;
  notifySuccess(text: string): void;
  log(line: string): void;
  changed(): void;
}

const capturedKeys = [
  "splitTunnelEnabled",
  "splitTunnelMode",
  "splitTunnelApps",
  "splitTunnelRoutes",
  "selectedGamePreset",
  "gameModeGameName",
] as const;

export class GameModeRequests {
  private request: { kind: GameModeKind; id: number | null; run: number } | null = null;
  private runs = 0;
  // request id -> ok, answers that came before their id.
  private early = new Map<number, boolean>();

  constructor(private readonly deps: GameModeDeps) {}

  get inFlight(): GameModeKind | null {
    return this.request?.kind ?? null;
  }

  activate(game: GameCandidate): void {
    if (this.request) return;
    const run = this.begin("activate");
    const before = { ...this.deps.options() };
    const captured = Object.fromEntries(capturedKeys.map((k) => [k, before[k]])) as Pick<
      SplitTunnelOptions,
      (typeof capturedKeys)[number]
    >;
    // The preset's writes, as the next render's options will hold them.
    const after: SplitTunnelOptions = { ...before };
    const write: OptionWrite = (key, value) => {
      after[key] = value;
      this.deps.write(key, value);
    };
    const result = setGamePreset(before, write, game);
    if (!result.ok) {
      this.end();
      this.deps.notifyError(appRefusalText(result.reason));
      return;
    }
    write("selectedGamePreset", game.full_path);
    this.deps.closeDialog();
    const config: SplitTunnelConfig = {
      settings: { active: true, mode: "Include", dns_mode: before.splitTunnelDnsMode },
      apps: after.splitTunnelApps,
      network_routes: before.splitTunnelRoutes.filter((r) => r.system),
    };
    this.send(run, config, () => {
      for (const key of capturedKeys) this.deps.write(key, captured[key] as never);
      this.deps.notifyError(textOf("vpnGameModeActivateFailed"));
    });
  }

  // `active`: whether Game Mode is on now; turning off is only offered then.
  deactivate(active: boolean): void {
    if (this.request || !active) return;
    const run = this.begin("deactivate");
    const o = { ...this.deps.options() };
    this.deps.write("gameModeGameName", null);
    this.deps.write("splitTunnelEnabled", false);
    this.deps.write("selectedGamePreset", null);
    this.deps.closeDialog();
    const config: SplitTunnelConfig = {
      settings: { active: false, mode: o.splitTunnelMode, dns_mode: o.splitTunnelDnsMode },
      apps: o.splitTunnelApps,
      network_routes: o.splitTunnelRoutes,
    };
    this.send(run, config, () => {
      this.deps.write("splitTunnelEnabled", true);
      this.deps.write("selectedGamePreset", o.selectedGamePreset);
      this.deps.write("gameModeGameName", o.gameModeGameName);
      this.deps.notifyError(textOf("vpnGameModeDeactivateFailed"));
    });
  }

  // A split-tunnel answer the fallback retry did not take; true when it was this request's.
  settle(requestId: number | null, ok: boolean): boolean {
    const request = this.request;
    if (!request || requestId === null) return false;
    if (request.id === null) {
      this.early.set(requestId, ok);
      return false;
    }
    if (requestId !== request.id) return false;
    this.finish(request.kind, ok);
    return true;
  }

  private begin(kind: GameModeKind): number {
    const run = ++this.runs;
    this.request = { kind, id: null, run };
    this.early.clear();
    this.deps.changed();
    return run;
  }

  private send(run: number, config: SplitTunnelConfig, restore: () => void): void {
    this.deps.update(config).then(
      (id) => {
        const request = this.request;
        if (!request || request.run !== run) return;
        request.id = id;
        const ok = this.early.get(id);
        this.early.clear();
        if (ok !== undefined) this.finish(request.kind, ok);
      },
      (error: unknown) => {
        if (!this.request || this.request.run !== run) return;
        this.deps.log(`[VpnPage] Game Mode ${this.request.kind} failed: ${errorText(error)}`);
        this.end();
        restore();
      },
    );
  }

  private finish(kind: GameModeKind, ok: boolean): void {
    this.end();
    if (ok && kind === "activate") this.deps.notifySuccess(textOf("vpnGameModeActivated"));
  }

  private end(): void {
    this.request = null;
    this.early.clear();
    this.deps.changed();
  }
}
