// The VPN server list (`load_server_list`, `server_list_updated`; a group goes back as the `group`
// argument of `enable_vpn` / `switch_vpn`). Absent values are null, never left out.
import {
  isText,
  isU32,
  isU64,
  isU8,
  listOf,
  mismatchOf,
  orNull,
  recordGuard,
  recordMismatch,
  type Field,
} from "./guard";

export interface ServerNode {
  hostname: string;
  ip3: string;
}

export interface ServerGroup {
  id: number;
  city: string;
  nick: string;
  ping_ip: string;
  nodes: ServerNode[] | null;
  wg_pubkey: string;
  rtt_ping: number | null;
}

export interface ServerEntry {
  id: number;
  name: string;
  country_code: string;
  status: number;
  groups: ServerGroup[];
}

const nodeFields: readonly Field[] = [
  ["hostname", isText],
  ["ip3", isText],
];
const groupFields: readonly Field[] = [
  ["id", isU32],
  ["city", isText],
  ["nick", isText],
  ["ping_ip", isText],
  ["nodes", orNull(listOf(recordGuard(nodeFields)))],
  ["wg_pubkey", isText],
  ["rtt_ping", orNull(isU64)],
];
const entryFields: readonly Field[] = [
  ["id", isU32],
  ["name", isText],
  ["country_code", isText],
  ["status", isU8],
  ["groups", listOf(recordGuard(groupFields))],
];

export const serverNodeMismatch = (v: unknown): string | null => recordMismatch(v, nodeFields);
export const serverGroupMismatch = (v: unknown): string | null => recordMismatch(v, groupFields);
export const serverEntryMismatch = (v: unknown): string | null => recordMismatch(v, entryFields);
export const serverListMismatch = mismatchOf(listOf(recordGuard(entryFields)), "a list of ServerEntry");
