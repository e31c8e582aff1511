// What the VPN pages' tests against the real program start from while the program cannot fetch a
// server list or bring a tunnel up by itself: a scripted list of three countries and six groups
// (one without nodes) for the bridge routing to answer `load_server_list` with, the idle state
// record, a tunnel brought up as the program announces it, and the counters of its peer as
// `interface_data`. Sign-in is the account fixture's (signIn.ts).
import { idleVpnState } from "../../src/vpn/state";
import type { routeBridge } from "./harness";

export { idleVpnState };

export const group = (id: number, city: string, rtt: number | null, nodes = [{ hostname: `n${id}.example.invalid`, ip3: `${id}` }]) => ({
  id, city, nick: city.toLowerCase(), ping_ip: `192.0.2.${id}`, nodes, wg_pubkey: "c2VydmVyLWtleS1vZi10aGUtdGVzdC1ncm91cC0xMjM=", rtt_ping: rtt,
});
// Three countries, six groups, one without nodes.
export const serverList = [
  { id: 1, name: "United States", country_code: "US", status: 1, groups: [group(11, "Chicago", 40), group(12, "Dallas", 25)] },
  { id: 2, name: "Germany", country_code: "DE", status: 1, groups: [group(21, "Frankfurt", 11), group(22, "Berlin", 30)] },
  { id: 3, name: "France", country_code: "FR", status: 1, groups: [group(31, "Paris", 60), group(32, "Lyon", null, [])] },
];
export const counters = (rx: number, tx: number) => ({ listen_port: 51820, peers: { "cGVlcg==": { rx_bytes: rx, tx_bytes: tx, preshared_key: null } } });

// The program's announcement of a tunnel that came up, with `over` on top.
export function tunnelUp(bridge: Awaited<ReturnType<typeof routeBridge>>, over: Record<string, unknown> = {}): void {
  bridge.inject("vpn_state_changed", { ...idleVpnState, active: true, ...over });
}
