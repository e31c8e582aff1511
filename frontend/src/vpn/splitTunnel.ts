// The split-tunnel model the VPN pages edit: the configuration built from the options, its check,
// the chained `update_split_tunnel` calls, and the edits (mode, DNS, apps, routes, Game Mode
// preset), each of which writes its options at once. Nothing reaches the back-end until an
// update. Refused edits change nothing and return the reason for the page to show.
import type { OptionsRecord, SplitTunnelApp, SplitTunnelNetworkRoute } from "../contract/options";
import type { RouteType, SplitTunnelDnsMode, SplitTunnelMode } from "../contract/split_tunnel";
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";
import { routeKey } from "./routes";
import { isLocalDrivePath } from "./splitTunnelErrors";

export type SplitTunnelOptions = Pick<
  OptionsRecord,
  | "splitTunnelEnabled"
  | "splitTunnelMode"
  | "splitTunnelDnsMode"
  | "splitTunnelApps"
  | "splitTunnelRoutes"
  | "selectedGamePreset"
  | "gameModeGameName"
>;
export type SplitTunnelKey = keyof SplitTunnelOptions;
export type OptionWrite = <K extends SplitTunnelKey>(key: K, value: SplitTunnelOptions[K]) => void;

export interface SplitTunnelConfig {
  settings: { active: boolean; mode: SplitTunnelMode; dns_mode: SplitTunnelDnsMode };
  apps: SplitTunnelApp[];
  network_routes: SplitTunnelNetworkRoute[];
}

export const configFrom = (o: SplitTunnelOptions): SplitTunnelConfig => ({
  settings: { active: o.splitTunnelEnabled, mode: o.splitTunnelMode, dns_mode: o.splitTunnelDnsMode },
  apps: o.splitTunnelApps,
  network_routes: o.splitTunnelRoutes,
});

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// The code of the first fault of a configuration, or null.
export function configFault(config: unknown): string | null {
  const base = "invalid_split_tunnel_config";
  if (!isRecord(config)) return base;
  const settings = config.settings;
  if (!isRecord(settings)) return `${base}.settings`;
  if (typeof settings.active !== "boolean") return `${base}.settings.active`;
  if (settings.mode !== "Exclude" && settings.mode !== "Include") return `${base}.settings.mode`;
  if (settings.dns_mode !== "VpnOnly" && settings.dns_mode !== "FollowAppRules") return `${base}.settings.dns_mode`;
  if (!Array.isArray(config.apps)) return `${base}.apps`;
  if (!Array.isArray(config.network_routes)) return `${base}.network_routes`;
  return null;
}

export interface UpdateState {
  // True while any update call is in flight.
  loading: boolean;
  // The last failure's text; cleared by a success.
  error: string | null;
}

// `update_split_tunnel` calls, one at a time in the order they were made.
export class SplitTunnelUpdates {
  private state: UpdateState = { loading: false, error: null };
  private tail: Promise<unknown> = Promise.resolve();
  private inFlight = 0;
  private readonly observers = new Set<() => void>();

  constructor(private readonly invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>) {}

  readonly snapshot = (): UpdateState => this.state;
  readonly subscribe = (observer: () => void): (() => void) => {
    this.observers.add(observer);
    return () => this.observers.delete(observer);
  };

  // The request id of the update, or the failure's text as the rejection.
  update(config: unknown): Promise<number> {
    const fault = configFault(config);
    if (fault !== null) {
      this.set({ error: fault });
      return Promise.reject(new Error(fault));
    }
    this.inFlight++;
    this.set({ loading: true });
    const run = this.tail.then(() => this.invoke("update_split_tunnel", { config }));
    this.tail = run.catch(() => {});
    return run.then(
      (id) => {
        this.settle({ error: null });
        return Number(id);
      },
      (error: unknown) => {
        this.settle({ error: errorText(error) });
        throw error;
      },
    );
  }

  private settle(patch: Partial<UpdateState>): void {
    this.inFlight--;
    this.set({ ...patch, loading: this.inFlight > 0 });
  }

  private set(patch: Partial<UpdateState>): void {
    this.state = { ...this.state, ...patch };
    for (const o of this.observers) o();
  }
}

// --- Edits ------------------------------------------------------------------------------------

export const serviceExecutable = "vexa_service.exe";

export type AppRefusal = "localDriveRequired" | "managedService" | "duplicate" | "invalid";
export type RouteRefusalReason = "invalid" | "duplicate";
export type EditResult<R> = { ok: true } | { ok: false; reason: R };

export interface AppCandidate {
  name: string;
  full_path: string;
  icon?: string | null;
  display_name?: string | null;
}

const lastSegment = (path: string) => path.split(/[\\/]/).pop() ?? "";
const samePath = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

export function appRefusal(candidate: AppCandidate): AppRefusal | null {
  if (!isLocalDrivePath(candidate.full_path)) return "localDriveRequired";
  if (candidate.name.trim() === "") return "invalid";
  if (lastSegment(candidate.full_path).toLowerCase() === serviceExecutable) return "managedService";
  return null;
}

const appRefusalNames: Record<AppRefusal, string> = {
  localDriveRequired: "stAppLocalDriveRequired",
  managedService: "stAppManagedService",
  duplicate: "stAppDuplicate",
  invalid: "stAppInvalid",
};
export const appRefusalText = (reason: AppRefusal): string => textOf(appRefusalNames[reason]);

export function toggle(o: SplitTunnelOptions, write: OptionWrite): void {
  write("splitTunnelEnabled", !o.splitTunnelEnabled);
  write("gameModeGameName", null);
}

export function setMode(mode: SplitTunnelMode, write: OptionWrite): void {
  write("splitTunnelMode", mode);
  write("gameModeGameName", null);
}

export const setDnsMode = (dnsMode: SplitTunnelDnsMode, write: OptionWrite): void =>
  write("splitTunnelDnsMode", dnsMode);

export function addApp(o: SplitTunnelOptions, write: OptionWrite, candidate: AppCandidate): EditResult<AppRefusal> {
  const refusal = appRefusal(candidate);
  if (refusal) return { ok: false, reason: refusal };
  if (o.splitTunnelApps.some((a) => samePath(a.full_path, candidate.full_path)))
    return { ok: false, reason: "duplicate" };
  const app: SplitTunnelApp = { name: candidate.name.trim(), full_path: candidate.full_path, active: true };
  if (candidate.icon) app.icon = candidate.icon;
  write("splitTunnelApps", [...o.splitTunnelApps, app]);
  return { ok: true };
}

export function removeApp(o: SplitTunnelOptions, write: OptionWrite, path: string): void {
  write(
    "splitTunnelApps",
    o.splitTunnelApps.filter((a) => !samePath(a.full_path, path)),
  );
}

export function toggleAppActive(o: SplitTunnelOptions, write: OptionWrite, path: string): void {
  write(
    "splitTunnelApps",
    o.splitTunnelApps.map((a) => (samePath(a.full_path, path) ? { ...a, active: !a.active } : a)),
  );
}

export function addRoute(
  o: SplitTunnelOptions,
  write: OptionWrite,
  route: { name: string; route_type: RouteType },
): EditResult<RouteRefusalReason> {
  const name = route.name.trim();
  if (name === "") return { ok: false, reason: "invalid" };
  const key = routeKey({ name, route_type: route.route_type });
  if (o.splitTunnelRoutes.some((r) => !r.system && routeKey(r) === key)) return { ok: false, reason: "duplicate" };
  write("splitTunnelRoutes", [
    ...o.splitTunnelRoutes,
    { route_type: route.route_type, name, active: true, system: false },
  ]);
  return { ok: true };
}

const sameRoute = (r: SplitTunnelNetworkRoute, name: string) =>
  !r.system && r.name.toLowerCase() === name.toLowerCase();

export function removeRoute(o: SplitTunnelOptions, write: OptionWrite, name: string): void {
  write(
    "splitTunnelRoutes",
    o.splitTunnelRoutes.filter((r) => !sameRoute(r, name)),
  );
}

export function toggleRouteActive(o: SplitTunnelOptions, write: OptionWrite, name: string): void {
  write(
    "splitTunnelRoutes",
    o.splitTunnelRoutes.map((r) => (sameRoute(r, name) ? { ...r, active: !r.active } : r)),
  );
}

export interface GameCandidate {
  name: string;
  full_path: string;
  icon?: string | null;
  display_name?: string | null;
}

// Game Mode: only this game uses the VPN.
export function setGamePreset(o: SplitTunnelOptions, write: OptionWrite, game: GameCandidate): EditResult<AppRefusal> {
  const refusal = appRefusal(game);
  if (refusal) return { ok: false, reason: refusal };
  const app: SplitTunnelApp = { name: game.name, full_path: game.full_path, active: true };
  if (game.icon) app.icon = game.icon;
  if (game.display_name) app.display_name = game.display_name;
  write("gameModeGameName", game.display_name || game.name);
  write("splitTunnelEnabled", true);
  write("splitTunnelMode", "Include");
  write("splitTunnelApps", [app]);
  write(
    "splitTunnelRoutes",
    o.splitTunnelRoutes.filter((r) => r.system),
  );
  return { ok: true };
}

// Whether the options are the Game Mode preset of `selectedGamePreset`: one active app, that
// game, in Include mode, and no active route of the user's.
export function isGameModePreset(o: SplitTunnelOptions): boolean {
  const preset = o.selectedGamePreset;
  if (!preset || !o.splitTunnelEnabled || o.splitTunnelMode !== "Include" || o.splitTunnelApps.length !== 1)
    return false;
  const app = o.splitTunnelApps[0]!;
  return app.active && app.full_path === preset && o.splitTunnelRoutes.every((r) => r.system || !r.active);
}

// What the automatic apply compares: the options the back-end applies, without system routes
// (the back-end adds its own, and its write-back must not look like an edit).
export function fingerprint(o: SplitTunnelOptions): string {
  return JSON.stringify([
    o.splitTunnelEnabled,
    o.splitTunnelMode,
    o.splitTunnelDnsMode,
    o.splitTunnelApps.map((a) => [a.name, a.full_path, a.active, a.icon ?? null, a.display_name ?? null]),
    o.splitTunnelRoutes.filter((r) => !r.system).map((r) => [r.route_type, r.name, r.active]),
  ]);
}
