// What the VPN pages' tests against the real program start from. The program's own path: the
// account API fake's list (Germany: Frankfurt 11; VAVIDUDO Spain: Madrid 21, Barcelona 22; Spain
// vavidudo: Valencia 31 without nodes), the root's scripted ping answers of its groups and
// handshakes of its peers (`vpnNetwork`), and the simulated tunnel's adapters. Where a page's own
// handling is checked: a scripted list of three countries and six groups (one without nodes) for
// the bridge routing to answer `load_server_list` with, the idle state record, a tunnel brought up
// as the program announces it, and the counters of its peer as `interface_data`. Sign-in is the
// account fixture's (signIn.ts).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { idleVpnState } from "../../src/vpn/state";
import type { routeBridge } from "./harness";

// The account API fake's groups: their ping addresses and their nodes' endpoints.
export const fakeGroups = {
  frankfurt: { id: 11, pingIp: "198.51.100.11", endpoint: "203.0.113.11:443" },
  madrid: { id: 21, pingIp: "198.51.100.21", endpoint: "203.0.113.21:443" },
  barcelona: { id: 22, pingIp: "198.51.100.22", endpoint: "203.0.113.22:443" },
} as const;

// Writes the root's network before the program starts: each group's ping answer in ms (Madrid the
// fastest), and peers that complete their handshake 100 ms after they are configured.
export function vpnNetwork(
  pings: Record<keyof typeof fakeGroups, number> = { frankfurt: 40, madrid: 12, barcelona: 25 },
) {
  return (root: string): void => {
    mkdirSync(join(root, "network"), { recursive: true });
    const icmp = Object.fromEntries(
      Object.entries(pings).map(([name, ms]) => [fakeGroups[name as keyof typeof fakeGroups].pingIp, ms]),
    );
    writeFileSync(join(root, "network/icmp.json"), JSON.stringify(icmp));
    mkdirSync(join(root, "wireguard"), { recursive: true });
    const peers = Object.fromEntries(Object.values(fakeGroups).map((g) => [g.endpoint, { handshake_after_ms: 100 }]));
    writeFileSync(join(root, "wireguard/peers.json"), JSON.stringify(peers));
  };
}

// The peer endpoints of the simulated tunnel's adapters (none while no tunnel is up).
export function tunnelEndpoints(root: string): string[] {
  const file = join(root, "wireguard/adapters.json");
  if (!existsSync(file)) return [];
  try {
    const state = JSON.parse(readFileSync(file, "utf8")) as { adapters?: { peers?: { endpoint?: string }[] }[] };
    return (state.adapters ?? []).flatMap((a) => (a.peers ?? []).map((p) => p.endpoint ?? ""));
  } catch {
    return []; // read while it was being replaced
  }
}

export { idleVpnState };

export const group = (
  id: number,
  city: string,
  rtt: number | null,
  nodes = [{ hostname: `n${id}.example.invalid`, ip3: `${id}` }],
) => ({
  id,
  city,
  nick: city.toLowerCase(),
  ping_ip: `192.0.2.${id}`,
  nodes,
  wg_pubkey: "c2VydmVyLWtleS1vZi10aGUtdGVzdC1ncm91cC0xMjM=",
  rtt_ping: rtt,
});
// Three countries, six groups, one without nodes.
export const serverList = [
  {
    id: 1,
    name: "United States",
    country_code: "US",
    status: 1,
    groups: [group(11, "Chicago", 40), group(12, "Dallas", 25)],
  },
  {
    id: 2,
    name: "Germany",
    country_code: "DE",
    status: 1,
    groups: [group(21, "Frankfurt", 11), group(22, "Berlin", 30)],
  },
  {
    id: 3,
    name: "France",
    country_code: "FR",
    status: 1,
    groups: [group(31, "Paris", 60), group(32, "Lyon", null, [])],
  },
];
export const counters = (rx: number, tx: number) => ({
  listen_port: 51820,
  peers: { "cGVlcg==": { rx_bytes: rx, tx_bytes: tx, preshared_key: null } },
});

// The program's announcement of a tunnel that came up, with `over` on top.
export function tunnelUp(bridge: Awaited<ReturnType<typeof routeBridge>>, over: Record<string, unknown> = {}): void {
  bridge.inject("vpn_state_changed", { ...idleVpnState, active: true, ...over });
}
