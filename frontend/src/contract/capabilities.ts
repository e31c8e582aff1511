// `get_capabilities`: the platform and fourteen booleans, in this order.
import { isBool, oneOf, recordMismatch, type Check } from "./guard";

export const platforms = ["windows", "linux", "unsupported"] as const;
export type Platform = (typeof platforms)[number];

export const capabilityNames = [
  "serviceIpc",
  "systemMonitor",
  "latencyMonitor",
  "authentication",
  "frameAnalyzer",
  "processMonitor",
  "liveBoost",
  "optimizer",
  "vpn",
  "overlay",
  "tray",
  "gameTools",
  "diskUsage",
  "personalize",
] as const;
export type CapabilityName = (typeof capabilityNames)[number];

export type Capabilities = { platform: Platform } & Record<CapabilityName, boolean>;

const fields: readonly (readonly [string, Check])[] = [
  ["platform", oneOf(...platforms)],
  ...capabilityNames.map((name) => [name, isBool] as const),
];

export const capabilitiesMismatch = (v: unknown): string | null => recordMismatch(v, fields);
export const isCapabilities = (v: unknown): v is Capabilities => capabilitiesMismatch(v) === null;

export function allCapabilities(platform: Platform, value: boolean): Capabilities {
  const caps = { platform } as Capabilities;
  for (const name of capabilityNames) caps[name] = value;
  return caps;
}
