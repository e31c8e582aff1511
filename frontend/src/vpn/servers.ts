// Reading the server list: search, order, one row per city, the blocks the list shows
// (recommended, favourites, countries), the automatic choice, the selected server and the Game
// Mode view. Groups without nodes are unavailable: never shown, never chosen.
import type { ServerEntry, ServerGroup } from "../contract/vpn_servers";
import type { SplitTunnelApp, SplitTunnelNetworkRoute } from "../contract/split_tunnel";
import { countryName } from "./countryNames";
import type { VpnState } from "./state";

export const isAvailable = (g: ServerGroup): boolean => Array.isArray(g.nodes) && g.nodes.length > 0;

const pingOf = (g: ServerGroup): number => (typeof g.rtt_ping === "number" ? g.rtt_ping : Infinity);
const byText = (a: string, b: string) => a.localeCompare(b);

// A loaded list with the pings already shown kept where the list has none for a group (the same
// entry, group and ping address). The program announces a finished ping run only when a ping
// changed, and that announcement can reach the window before the answer of the load that started
// the run: the answer alone would leave the groups without pings until one changes.
export function withShownPings(loaded: ServerEntry[], shown: readonly ServerEntry[]): ServerEntry[] {
  const pings = new Map<string, number>();
  for (const entry of shown)
    for (const g of entry.groups)
      if (typeof g.rtt_ping === "number") pings.set(`${entry.id}/${g.id}/${g.ping_ip}`, g.rtt_ping);
  if (pings.size === 0) return loaded;
  return loaded.map((entry) => ({
    ...entry,
    groups: entry.groups.map((g) => {
      const kept =
        g.rtt_ping === null || g.rtt_ping === undefined ? pings.get(`${entry.id}/${g.id}/${g.ping_ip}`) : undefined;
      return kept === undefined ? g : { ...g, rtt_ping: kept };
    }),
  }));
}

export function searchServers(list: readonly ServerEntry[], query: string): ServerEntry[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...list];
  const out: ServerEntry[] = [];
  for (const entry of list) {
    // The list's own name and the one the page shows both find the country.
    const countryHit = entry.name.toLowerCase().includes(q) || countryName(entry).toLowerCase().includes(q);
    const groups = entry.groups.filter((g) => countryHit || g.city.toLowerCase().includes(q));
    if (groups.length > 0) out.push({ ...entry, groups });
  }
  return out;
}

export interface CityRow {
  group: ServerGroup;
  entry: ServerEntry;
  displayName: string;
  favourited: boolean;
}

const lowestPing = (e: ServerEntry) => Math.min(Infinity, ...e.groups.filter(isAvailable).map(pingOf));

export function orderCountries(list: readonly ServerEntry[], alphabetical: boolean): ServerEntry[] {
  const indexed = list.map((entry, i) => ({ entry, i, ping: lowestPing(entry) }));
  indexed.sort(
    (a, b) => (alphabetical ? byText(countryName(a.entry), countryName(b.entry)) : a.ping - b.ping) || a.i - b.i,
  );
  return indexed.map((x) => x.entry);
}

// Stable sort of groups by city or by ping (missing pings last).
function sortGroups(groups: readonly ServerGroup[], alphabetical: boolean): ServerGroup[] {
  return groups
    .map((group, i) => ({ group, i }))
    .sort(
      (a, b) => (alphabetical ? byText(a.group.city, b.group.city) : pingOf(a.group) - pingOf(b.group)) || a.i - b.i,
    )
    .map((x) => x.group);
}

// One row per city of `entry`: the selected group claims its city first, then the first group
// of each city in sort order.
export function cityRows(
  entry: ServerEntry,
  alphabetical: boolean,
  favourites: readonly string[],
  selectedId: number | null,
): CityRow[] {
  const groups = sortGroups(entry.groups.filter(isAvailable), alphabetical);
  const byCity = new Map<string, ServerGroup>();
  const selected = groups.find((g) => g.id === selectedId);
  if (selected) byCity.set(selected.city, selected);
  for (const g of groups) if (!byCity.has(g.city)) byCity.set(g.city, g);
  const rows = [...byCity.values()].map((group) => ({
    group,
    entry,
    displayName: group.city,
    favourited: favourites.includes(group.city),
  }));
  return orderRows(rows, alphabetical);
}

function orderRows(rows: CityRow[], alphabetical: boolean): CityRow[] {
  return rows
    .map((row, i) => ({ row, i }))
    .sort(
      (a, b) =>
        (alphabetical ? byText(a.row.displayName, b.row.displayName) : pingOf(a.row.group) - pingOf(b.row.group)) ||
        a.i - b.i,
    )
    .map((x) => x.row);
}

export type ServerBlock =
  | { kind: "recommended"; rows: CityRow[] }
  | { kind: "favourites"; rows: CityRow[] }
  | { kind: "country"; entry: ServerEntry; rows: CityRow[] };

export interface BlockInput {
  list: readonly ServerEntry[];
  query: string;
  alphabetical: boolean;
  favourites: readonly string[];
  selectedId: number | null;
  recommendedIds: readonly number[];
}

// The blocks in the order the list shows them; blocks without rows are left out.
export function serverBlocks(input: BlockInput): ServerBlock[] {
  const countries = orderCountries(searchServers(input.list, input.query), input.alphabetical);
  const recommended = new Set(input.recommendedIds);
  const recommendedRows: CityRow[] = [];
  const favouriteRows: CityRow[] = [];
  const countryBlocks: ServerBlock[] = [];
  for (const entry of countries) {
    for (const g of entry.groups)
      if (recommended.has(g.id) && isAvailable(g))
        recommendedRows.push({ group: g, entry, displayName: g.city, favourited: input.favourites.includes(g.city) });
    const rows = cityRows(entry, input.alphabetical, input.favourites, input.selectedId).filter(
      (r) => !recommended.has(r.group.id),
    );
    favouriteRows.push(...rows.filter((r) => r.favourited));
    const own = rows.filter((r) => !r.favourited);
    if (own.length > 0) countryBlocks.push({ kind: "country", entry, rows: own });
  }
  const blocks: ServerBlock[] = [];
  if (recommendedRows.length > 0)
    blocks.push({ kind: "recommended", rows: orderRows(recommendedRows, input.alphabetical) });
  if (favouriteRows.length > 0) blocks.push({ kind: "favourites", rows: orderRows(favouriteRows, input.alphabetical) });
  return [...blocks, ...countryBlocks];
}

export function toggleFavourite(favourites: readonly string[], city: string): string[] {
  return favourites.includes(city) ? favourites.filter((c) => c !== city) : [...favourites, city];
}

export interface Located {
  group: ServerGroup;
  entry: ServerEntry;
}

export function findGroup(list: readonly ServerEntry[], id: number | null | undefined): Located | null {
  if (id === null || id === undefined) return null;
  for (const entry of list) for (const group of entry.groups) if (group.id === id) return { group, entry };
  return null;
}

const availableGroups = (list: readonly ServerEntry[]): Located[] =>
  list.flatMap((entry) => entry.groups.filter(isAvailable).map((group) => ({ group, entry })));

export interface AutomaticInput {
  list: readonly ServerEntry[];
  selectedVpnServer: number | null;
  automatic: boolean;
  automaticSelectedVpnServer: number | null;
  hidden: boolean;
  recommendedIds: readonly number[];
}

export interface AutomaticChoice {
  // What Connect uses.
  resolved: Located | null;
  // The automatic target.
  target: Located | null;
}

export function automaticTarget(input: Omit<AutomaticInput, "selectedVpnServer" | "automatic">): Located | null {
  const available = availableGroups(input.list);
  if (available.length === 0) return null;
  const recommended = new Set(input.recommendedIds);
  const preferred = available.filter((x) => recommended.has(x.group.id));
  const candidates = preferred.length > 0 ? preferred : available;
  if (input.hidden) {
    const kept = candidates.find((x) => x.group.id === input.automaticSelectedVpnServer);
    if (kept) return kept;
    const key = (x: Located) => [x.entry.country_code, x.entry.name, x.group.city, String(x.group.id)].join("|");
    return [...candidates].sort((a, b) => key(a).localeCompare(key(b)))[0]!;
  }
  let best = candidates[0]!;
  for (const x of candidates) if (pingOf(x.group) < pingOf(best.group)) best = x;
  return best;
}

export function automaticChoice(input: AutomaticInput): AutomaticChoice {
  const target = automaticTarget(input);
  if (input.automatic || input.selectedVpnServer === null) return { resolved: target, target };
  const selected = findGroup(input.list, input.selectedVpnServer);
  if (selected && isAvailable(selected.group)) return { resolved: selected, target };
  return { resolved: availableGroups(input.list)[0] ?? null, target };
}

// The option write the automatic choice asks for, or null. Nothing is written while the list is
// empty: a page still loading must not overwrite the stored choice.
export function automaticWrite(
  choice: AutomaticChoice,
  automatic: boolean,
  stored: number | null,
  list: readonly ServerEntry[],
): number | null {
  if (!automatic || list.length === 0 || !choice.resolved) return null;
  return choice.resolved.group.id === stored ? null : choice.resolved.group.id;
}

// Game Mode server table: game name -> recommended cities.
export const gameModeServers: Record<string, readonly string[]> = {
  "black desert online": ["Chicago", "Amsterdam", "Singapore", "Sao Paulo"],
};

export interface GameModeOptions {
  gameModeGameName: string | null;
  splitTunnelEnabled: boolean;
  splitTunnelMode: string;
  splitTunnelApps: readonly SplitTunnelApp[];
  splitTunnelRoutes: readonly SplitTunnelNetworkRoute[];
  selectedGamePreset: string | null;
}

export interface GameModeView {
  active: boolean;
  gameName: string | null;
  appliedGameName: string | null;
  recommendedIds: number[];
}

const appName = (app: SplitTunnelApp) => app.display_name || app.name;

export function gameModeView(
  list: readonly ServerEntry[],
  state: VpnState | null,
  o: GameModeOptions,
  hidden: boolean,
): GameModeView {
  const app = o.splitTunnelApps.length === 1 ? o.splitTunnelApps[0]! : null;
  const active =
    !!o.gameModeGameName &&
    o.splitTunnelEnabled &&
    o.splitTunnelMode === "Include" &&
    app !== null &&
    app.active &&
    app.full_path === o.selectedGamePreset &&
    o.splitTunnelRoutes.every((r) => r.system || !r.active);
  const applied =
    state !== null &&
    state.split_tunnel_active &&
    state.split_tunnel_mode === "Include" &&
    (state.split_tunnel_route_count ?? 0) === 0 &&
    state.split_tunnel_single_app_path !== null &&
    state.split_tunnel_single_app_path === o.selectedGamePreset;
  const appliedApp = o.splitTunnelApps.find((a) => a.full_path === o.selectedGamePreset) ?? null;
  let recommendedIds: number[] = [];
  if (active && app) {
    const cities = gameModeServers[app.name.trim().toLowerCase()] ?? [];
    const rows = list
      .flatMap((entry) => cityRows(entry, hidden, [], null))
      .filter((r) => cities.includes(r.group.city));
    recommendedIds = orderRows(rows, hidden).map((r) => r.group.id);
  }
  return {
    active,
    gameName: o.gameModeGameName,
    appliedGameName: applied && appliedApp ? appName(appliedApp) : null,
    recommendedIds,
  };
}

const sameRow = (a: CityRow, b: CityRow) =>
  a.group.id === b.group.id &&
  a.displayName === b.displayName &&
  a.entry.id === b.entry.id &&
  a.entry.name === b.entry.name &&
  a.favourited === b.favourited;

const sameBlockHead = (a: ServerBlock, b: ServerBlock) =>
  a.kind === b.kind &&
  (a.kind !== "country" || (b.kind === "country" && a.entry.id === b.entry.id && a.entry.name === b.entry.name));

// `next` with every row and block that shows the same as in `previous` (pings aside: the rows'
// ping cells read them on their own) replaced by the previous object, and `previous` itself when
// nothing but pings changed. What a row shows must then be read from its group id, not from its
// group object, whose ping may be older.
export function keepShownBlocks(previous: readonly ServerBlock[], next: ServerBlock[]): ServerBlock[] {
  const before = new Map(previous.map((b) => [b.kind === "country" ? `country-${b.entry.id}` : b.kind, b]));
  let same = previous.length === next.length;
  const kept = next.map((block, i) => {
    const old = before.get(block.kind === "country" ? `country-${block.entry.id}` : block.kind);
    if (!old || !sameBlockHead(old, block)) {
      same = false;
      return block;
    }
    const oldRows = new Map(old.rows.map((r) => [r.group.id, r]));
    let rowsSame = old.rows.length === block.rows.length;
    const rows = block.rows.map((row, j) => {
      const was = oldRows.get(row.group.id);
      if (!was || !sameRow(was, row)) {
        rowsSame = false;
        return row;
      }
      if (old.rows[j] !== was) rowsSame = false;
      return was;
    });
    if (rowsSame) {
      if (previous[i] !== old) same = false;
      return old;
    }
    same = false;
    return { ...block, rows } as ServerBlock;
  });
  return same ? (previous as ServerBlock[]) : kept;
}
