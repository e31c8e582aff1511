// Legacy values and per-key normalisation of option values (loading and `option_changed`).
import type { SplitTunnelApp, SplitTunnelNetworkRoute } from "../../contract/options";
import { isPlainObject } from "../../contract/guard";

export const allowedFontHeights = [0, 12, 14, 16, 18, 20, 22, 24, 28, 32] as const;

// Sound names written by older, translated versions.
const soundAliases: Record<string, "none" | "ding" | "voice"> = {
  none: "none",
  ding: "ding",
  voice: "voice",
  لا: "none",
  "لا شيء": "none",
  nessuno: "none",
  "без ефекту": "none",
  немає: "none",
  无: "none",
  داينغ: "ding",
  رنين: "ding",
  дін: "ding",
  дзінь: "ding",
  日中: "ding",
  提示音: "ding",
  صوت: "voice",
  "تعليق صوتي": "voice",
  voce: "voice",
  голос: "voice",
  声音: "voice",
  语音: "voice",
};

const unitAliases: Record<string, "c" | "f"> = {
  c: "c",
  f: "f",
  "degrees celsius": "c",
  celsius: "c",
  "°c": "c",
  "deg c": "c",
  degc: "c",
  مئوية: "c",
  سيلسيوس: "c",
  celsia: "c",
  "stupně celsia": "c",
  цельсій: "c",
  摄氏度: "c",
  "degrees fahrenheit": "f",
  fahrenheit: "f",
  "°f": "f",
  "deg f": "f",
  degf: "f",
  فهرنهايت: "f",
  "stupně fahrenheita": "f",
  фаренгейт: "f",
  华氏度: "f",
};

const fold = (v: unknown) => (typeof v === "string" ? v.trim().toLowerCase() : "");

export const normaliseSound = (v: unknown): string => soundAliases[fold(v)] ?? "none";
export const normaliseUnit = (v: unknown): string => unitAliases[fold(v)] ?? "c";
export const normaliseFontHeight = (v: unknown): number =>
  (allowedFontHeights as readonly unknown[]).includes(v) ? (v as number) : 16;

function pickIgnoringCase<T extends string>(v: unknown, names: readonly T[]): T | undefined {
  if (typeof v !== "string") return undefined;
  return names.find((n) => n.toLowerCase() === v.toLowerCase());
}

export const normaliseDnsMode = (v: unknown): string => pickIgnoringCase(v, ["VpnOnly", "FollowAppRules"]) ?? "VpnOnly";

// A list value that may come as JSON text; null is the empty list; undefined means "unusable".
function listFrom<T>(v: unknown, take: (items: unknown[]) => T[] | undefined): T[] | undefined {
  if (v === null) return [];
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      return undefined;
    }
  }
  return Array.isArray(v) ? take(v) : undefined;
}

const texts = (items: unknown[]) => (items.every((i) => typeof i === "string") ? (items as string[]) : undefined);

const apps = (items: unknown[]) =>
  items.every(
    (i) =>
      isPlainObject(i) &&
      typeof i.name === "string" &&
      typeof i.full_path === "string" &&
      typeof i.active === "boolean",
  )
    ? (items as SplitTunnelApp[])
    : undefined;

const routes = (items: unknown[]): SplitTunnelNetworkRoute[] | undefined => {
  const out: SplitTunnelNetworkRoute[] = [];
  for (const i of items) {
    if (!isPlainObject(i)) return undefined;
    const type = i.route_type === "IP" ? "IpAddress" : i.route_type;
    if (type !== "IpAddress" && type !== "Hostname" && type !== "Network") return undefined;
    if (typeof i.name !== "string" || typeof i.active !== "boolean") return undefined;
    if (i.system !== undefined && typeof i.system !== "boolean") return undefined;
    out.push({ route_type: type, name: i.name, active: i.active, system: i.system ?? false });
  }
  return out;
};

const NO_CHANGE = Symbol("no change");

// The value an `option_changed` event brings for `key`, or NO_CHANGE when the current one stays.
export function normaliseChanged(key: string, value: unknown): unknown {
  switch (key) {
    case "captureSound":
      return normaliseSound(value);
    case "temperatureUnit":
      return normaliseUnit(value);
    case "favoritedVpnServers":
      return listFrom(value, texts) ?? NO_CHANGE;
    case "splitTunnelMode":
      return pickIgnoringCase(value, ["Exclude", "Include"]) ?? NO_CHANGE;
    case "splitTunnelDnsMode":
      return pickIgnoringCase(value, ["VpnOnly", "FollowAppRules"]) ?? NO_CHANGE;
    case "splitTunnelApps":
      return listFrom(value, apps) ?? NO_CHANGE;
    case "splitTunnelRoutes":
      return listFrom(value, routes) ?? NO_CHANGE;
    case "selectedGamePreset":
    case "gameModeGameName":
      if (value === null || value === undefined) return null;
      return typeof value === "string" ? value : NO_CHANGE;
    default:
      return value;
  }
}

export const isNoChange = (v: unknown): v is typeof NO_CHANGE => v === NO_CHANGE;
