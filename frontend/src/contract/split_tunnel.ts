// The split-tunnel records: the application entry (element of the option `splitTunnelApps` and of
// the installed-apps lists) and the route entry (element of `splitTunnelRoutes`).
import { isBool, isText, isU64, oneOf, recordMismatch, type Field } from "./guard";

export const splitTunnelModes = ["Exclude", "Include"] as const;
export type SplitTunnelMode = (typeof splitTunnelModes)[number];
export const splitTunnelDnsModes = ["VpnOnly", "FollowAppRules"] as const;
export type SplitTunnelDnsMode = (typeof splitTunnelDnsModes)[number];
// Written names; the back-end also reads "IP" as "IpAddress".
export const routeTypes = ["IpAddress", "Hostname", "Network"] as const;
export type RouteType = (typeof routeTypes)[number];

// Absent optionals are left out by the writer (never null there); the reader takes missing or null.
export interface SplitTunnelApp {
  name: string;
  full_path: string;
  active: boolean;
  icon?: string | null;
  category?: string | null;
  install_date?: number | null;
  display_name?: string | null;
}

export interface SplitTunnelNetworkRoute {
  route_type: RouteType;
  name: string;
  active: boolean;
  system: boolean;
}

export const splitTunnelAppFields: readonly Field[] = [
  ["name", isText],
  ["full_path", isText],
  ["active", isBool],
  ["icon", isText, "optional"],
  ["category", isText, "optional"],
  ["install_date", isU64, "optional"],
  ["display_name", isText, "optional"],
];

export const splitTunnelRouteFields: readonly Field[] = [
  ["route_type", oneOf(...routeTypes)],
  ["name", isText],
  ["active", isBool],
  ["system", isBool],
];

export const splitTunnelAppMismatch = (v: unknown): string | null => recordMismatch(v, splitTunnelAppFields);
export const splitTunnelRouteMismatch = (v: unknown): string | null => recordMismatch(v, splitTunnelRouteFields);
