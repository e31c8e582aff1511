// The VPN commands of the simulated back-end (outside the shell). Three countries, six groups
// (one without nodes); `load_server_list` fails with "auth_state_missing" while nobody is signed
// in. `refresh_server_pings` gives every group with nodes a ping and announces the list.
// Connecting takes 400 ms and is announced as the back-end does; while connected the counters
// grow with every `request_interface_details`. Query switches (mock_vpn takes a comma list):
//   mock_vpn=remote_failure   `load_server_list` fails as the account API being down does
//   mock_vpn=connected        the tunnel is up when the page opens
//   mock_vpn=pinged           the list comes with pings
//   mock_vpn_servers=60       60 countries of two groups each (the figures)
//   mock_vpn=fallback         the state carries a split-tunnel fallback
//   mock_vpn=split_error      every split-tunnel update is answered with a driver time-out
//   mock_vpn=split_refused    every `update_split_tunnel` call itself fails
//   mock_apps=2000            the installed-apps catalogue holds that many apps (the figures)
//   mock_exe=PATH             the executable the file dialog answers (none: cancelled)
// `update_split_tunnel` checks routes and apps as the back-end does, answers a request id and
// announces the outcome 200 ms later; its configurations are listed like the groups above.
// The poller commands keep one registration per component id and announce the active poller.
// The groups `enable_vpn` and `switch_vpn` were given are listed under `storagePrefix` + "vpn:" +
// the command (JSON, oldest first).
import type { ServerEntry, ServerGroup } from "../contract/vpn_servers";
import { registerSimulatedCommands, storagePrefix, type SimulatedBackend } from "../shell/simulated/backend";
import { idleVpnState as idle, type VpnState } from "./state";
import { routeIsValid } from "./routes";
import { isLocalDrivePath } from "./splitTunnelErrors";
import { configFault } from "./splitTunnel";

const query = (name: string) =>
  typeof location === "undefined" ? null : new URLSearchParams(location.search).get(name);
const connectMs = 400;
const flag = (name: string) => (query("mock_vpn") ?? "").split(",").includes(name);

const node = (id: number) => [{ hostname: `node${id}.vpn.example.invalid`, ip3: `${id}` }];
const group = (id: number, city: string, rtt: number | null, nodes: ServerGroup["nodes"] = node(id)): ServerGroup => ({
  id,
  city,
  nick: city.toLowerCase().replaceAll(" ", "-"),
  ping_ip: `192.0.2.${id % 250}`,
  nodes,
  wg_pubkey: "c2ltdWxhdGVkLXdnLWtleS1vZi10aGUtc2VydmVyLQ==",
  rtt_ping: rtt,
});

const pings: Record<number, number> = { 11: 38, 12: 24, 13: 92, 21: 11, 31: 57 };

// `round` moves the pings of the many-country list, so every refresh paints new ones.
function serverList(withPings: boolean, round = 0): ServerEntry[] {
  const many = Number(query("mock_vpn_servers") ?? 0);
  if (many > 0)
    return Array.from({ length: many }, (_, i) => ({
      id: 100 + i,
      name: `Country ${String(i + 1).padStart(2, "0")}`,
      country_code: `C${i}`,
      status: 1,
      groups: [
        group(1000 + 2 * i, `City ${i}A`, withPings ? 10 + ((i * 7 + round) % 140) : null),
        group(1001 + 2 * i, `City ${i}B`, withPings ? 20 + ((i * 11 + round) % 140) : null),
      ],
    }));
  const p = (id: number) => (withPings ? (pings[id] ?? null) : null);
  return [
    {
      id: 1,
      name: "United States",
      country_code: "US",
      status: 1,
      groups: [group(11, "Chicago", p(11)), group(12, "Dallas", p(12)), group(13, "Chicago", p(13))],
    },
    { id: 2, name: "Germany", country_code: "DE", status: 1, groups: [group(21, "Frankfurt", p(21))] },
    {
      id: 3,
      name: "France",
      country_code: "FR",
      status: 1,
      groups: [group(31, "Paris", p(31)), group(32, "Lyon", null, [])],
    },
  ];
}

// The installed-apps catalogue: games, user-installed programs and system tools.
const appKinds: [string, string][] = [
  ["Steam", "user_installed"],
  ["Quake III", "game"],
  ["Discord", "user_installed"],
  ["Notes", "system"],
  ["Paint Studio", "user_installed"],
  ["Chess Master", "game"],
  ["Racer 2", "game"],
  ["Terminal", "system"],
  ["Media Player", "system"],
  ["Archive Tool", "user_installed"],
];
function installedApps(): { name: string; full_path: string; icon: null; category: string; install_date: number }[] {
  const count = Number(query("mock_apps") ?? 60);
  return Array.from({ length: count }, (_, i) => {
    const [base, category] = appKinds[i % appKinds.length]!;
    const name = i < appKinds.length ? base : `${base} ${Math.floor(i / appKinds.length) + 1}`;
    const folder = category === "game" ? "C:\\Games" : "C:\\Program Files";
    return {
      name,
      full_path: `${folder}\\${name}\\${name.toLowerCase().replaceAll(" ", "_")}.exe`,
      icon: null,
      category,
      install_date: 1_700_000_000 + i,
    };
  });
}
const installedGames = [
  { name: "Quake III", full_path: "C:\\Games\\Quake III Arena\\quake3.exe", category: "game", icon: null },
];
const fallback = {
  context: { operation: "connect", message_id: "ERROR_SPLIT_TUNNEL_DRIVER_INIT_TIMEOUT", interpolation_values: {} },
  occurred_at_ms: Date.UTC(2026, 11, 19, 21, 30),
};

const yourIp = "198.51.100.7";
const vpnIp = "203.0.113.25";

export function registerVpnCommands(): void {
  const signedIn = () => {
    const text = localStorage.getItem(`${storagePrefix}auth`);
    if (typeof text === "string") return JSON.parse(text) !== null;
    return query("mock_auth") === "signed_in";
  };
  let state: VpnState = flag("connected")
    ? { ...idle, active: true, public_ip: vpnIp, private_ip: yourIp }
    : { ...idle };
  if (flag("fallback")) state = { ...state, split_tunnel_fallback: fallback };
  if (flag("network_changed")) state = { ...state, network_event: "network_changed" };
  let requestId = 0;
  let list = serverList(flag("pinged"));
  let counters = { rx: 0, tx: 0 };
  let rounds = 0;
  const registrations = new Map<string, number>();
  const priority = (id: string) => (id === "main" ? 100 : id === "tray" ? 10 : 0);
  const activePoller = () => [...registrations.keys()].sort((a, b) => priority(b) - priority(a))[0] ?? null;
  const set = (b: SimulatedBackend, next: VpnState) => {
    state = next;
    b.emit("vpn_state_changed", state, null);
  };
  const connectLater = (b: SimulatedBackend, message: string) =>
    setTimeout(() => {
      counters = { rx: 0, tx: 0 };
      set(b, { ...state, active: true, changing: false, switching: false, public_ip: vpnIp });
      b.emit("vpn_message", message, null);
    }, connectMs);

  const record = (command: string, group: unknown) => {
    const key = `${storagePrefix}vpn:${command}`;
    localStorage.setItem(key, JSON.stringify([...(JSON.parse(localStorage.getItem(key) ?? "[]") as unknown[]), group]));
  };

  registerSimulatedCommands({
    get_vpn_state: () => state,
    clear_network_event: (_args, b) => {
      set(b, { ...state, network_event: null, changing: state.changing && state.active });
      return null;
    },
    load_server_list: () => {
      if (!signedIn()) throw new Error("auth_state_missing");
      if (flag("remote_failure")) throw new Error("remote_failure");
      return list;
    },
    refresh_server_pings: (_args, b) => {
      list = serverList(true, ++rounds);
      b.emit("server_list_updated", list, null);
      return null;
    },
    enable_vpn: (args, b) => {
      if (typeof args.group !== "object" || args.group === null)
        throw new Error("invalid args `group`: expected a server group");
      if (state.changing || state.active) throw new Error("CreateDuplicate");
      record("enable_vpn", args.group);
      set(b, { ...state, changing: true });
      connectLater(b, "create_success");
      return null;
    },
    switch_vpn: (args, b) => {
      if (typeof args.group !== "object" || args.group === null)
        throw new Error("invalid args `group`: expected a server group");
      record("switch_vpn", args.group);
      set(b, { ...state, changing: true, switching: true });
      connectLater(b, "switch_success");
      return null;
    },
    disable_vpn: (_args, b) => {
      set(b, { ...state, changing: true });
      setTimeout(() => {
        set(b, { ...state, active: false, changing: false, public_ip: null });
        b.emit("vpn_message", "remove_success", null);
      }, connectMs);
      return null;
    },
    request_interface_details: (_args, b) => {
      if (!state.active) return null;
      counters = { rx: counters.rx + 1_400_000 + Math.round(Math.random() * 600_000), tx: counters.tx + 120_000 };
      b.emit(
        "interface_data",
        { peers: { simulated: { rx_bytes: counters.rx, tx_bytes: counters.tx } }, preshared_key: null },
        null,
      );
      return null;
    },
    get_public_ip: (_args, b) => {
      const update = state.active ? [vpnIp, true] : [yourIp, false];
      b.emit("vpn_ip_updated", update, null);
      return update[0];
    },
    update_split_tunnel: (args, b) => {
      const config = args.config as {
        settings: { active: boolean };
        apps: { full_path: string; active: boolean }[];
        network_routes: { name: string; route_type: "IpAddress" | "Network" | "Hostname"; system: boolean }[];
      };
      if (flag("split_refused")) throw new Error("split_tunnel_update_refused");
      const fault = configFault(config);
      if (fault) throw new Error(`invalid args \`config\`: ${fault}`);
      if (
        config.settings.active &&
        config.apps.some((a) => a.active && /(^|[\\/])vexa_service\.exe$/i.test(a.full_path))
      )
        throw new Error("invalid_app_vexa_service");
      if (config.network_routes.some((r) => !r.system && !routeIsValid(r)))
        throw new Error("split_tunnel_invalid_route");
      record("update_split_tunnel", config);
      const id = ++requestId;
      setTimeout(() => {
        if (flag("split_error"))
          b.emit(
            "split_tunnel_error",
            {
              request_id: id,
              operation: "update",
              message_id: "ERROR_SPLIT_TUNNEL_DRIVER_INIT_TIMEOUT",
              interpolation_values: {},
              technical_details: "simulated",
            },
            null,
          );
        else {
          b.emit("split_tunnel_updated", { request_id: id }, null);
          if (state.split_tunnel_fallback) set(b, { ...state, split_tunnel_fallback: null });
        }
      }, 200);
      return id;
    },
    get_default_apps: (args) => installedApps().slice(0, Number(args.limit ?? 40)),
    search_installed_apps: (args) => {
      const q = String(args.query ?? "").toLowerCase();
      const categories = Array.isArray(args.categories) ? (args.categories as string[]) : null;
      return installedApps()
        .filter(
          (a) =>
            (!categories || categories.includes(a.category)) &&
            (a.name.toLowerCase().includes(q) || a.full_path.toLowerCase().includes(q)),
        )
        .slice(0, Number(args.limit ?? 50));
    },
    get_installed_apps: () => installedApps(),
    extract_all_icons: () => installedApps(),
    refresh_installed_apps_cache: () => installedApps(),
    get_installed_apps_cache_stats: () => ({
      memory_cache_count: installedApps().length,
      disk_cache_count: installedApps().length,
      cache_age_secs: 60,
      is_disk_cache_valid: true,
      cache_ttl_secs: 86400,
    }),
    get_installed_apps_scan_diagnostics: () => null,
    get_installed_games: () => installedGames,
    select_exe_file: () => {
      const path = query("mock_exe");
      if (!path) return null;
      if (!isLocalDrivePath(path)) throw new Error("split_tunnel_local_drive_required");
      if (!/\.exe$/i.test(path)) throw new Error("Invalid file type. Please select an executable (.exe) file.");
      if (/(^|[\\/])vexa_service\.exe$/i.test(path)) throw new Error("vexa_service");
      const name = path
        .split(/[\\/]/)
        .pop()!
        .replace(/\.exe$/i, "");
      return { name, full_path: path, icon: null };
    },
    get_vpn_poller_generation: () => 0,
    register_vpn_poller: (args, b) => {
      registrations.set(String(args.componentId), 0);
      b.emit("vpn_polling_changed", activePoller(), null);
      return null;
    },
    unregister_vpn_poller: (args, b) => {
      if (registrations.delete(String(args.componentId))) b.emit("vpn_polling_changed", activePoller(), null);
      return null;
    },
  });
}
