// The options record of `load_options`: every key, in the back-end's order. A float that is not
// finite (a stored value such as "inf") arrives as null.
import {
  isBool,
  isFloat,
  isI32,
  isI64,
  isPlainObject,
  isText,
  isU32,
  listOf,
  oneOf,
  orNull,
  recordGuard,
  recordMismatch,
  type Field,
} from "./guard";
import { overlayItemFields, type OverlayItem } from "./overlay";
import {
  splitTunnelAppFields,
  splitTunnelDnsModes,
  splitTunnelModes,
  splitTunnelRouteFields,
  type SplitTunnelApp,
  type SplitTunnelDnsMode,
  type SplitTunnelMode,
  type SplitTunnelNetworkRoute,
} from "./split_tunnel";

export const serviceStateKeys = [
  "applicationAndSystemSupport",
  "multiMediaAndUserExperience",
  "networkAndConnectivity",
  "securityAndMaintenance",
  "systemAndDeviceManagement",
] as const;
export const serviceChoices = ["skip", "optimized", "default"] as const;
export type ServiceChoice = (typeof serviceChoices)[number];
export type ServiceState = Record<(typeof serviceStateKeys)[number], ServiceChoice>;

export type {
  SplitTunnelApp,
  SplitTunnelNetworkRoute,
  SplitTunnelMode,
  SplitTunnelDnsMode,
  RouteType,
} from "./split_tunnel";
export type { OverlayItem } from "./overlay";

export interface OptionsRecord {
  windowsStartup: boolean;
  temperatureUnit: string;
  language: string;
  storageDeviceName: string | null;
  networkDeviceName: string | null;
  gpuDeviceName: string | null;
  minimizeToTray: boolean;
  startMinimized: boolean;
  trayIcon: boolean;
  vpnTray: boolean;
  pipTray: boolean;
  backgroundService: boolean;
  streamerMode: boolean;
  hideSensitiveVpnInfo: boolean;
  hideMyIpAddress: boolean;
  selectedBranch: string;
  captureKeybind: string;
  pipClickThroughKeybind: string;
  captureTime: number | null;
  captureDelay: number | null;
  captureSound: string;
  lastOptimized: number | null;
  appliedHealthChecks: string[];
  serviceState: ServiceState;
  hasCustomIcon: boolean;
  overlayKeybind: string;
  overlayStyle: string;
  overlayItems: OverlayItem[];
  overlayVertical: boolean;
  overlayBackgroundColor: number;
  overlayFontColor: number;
  overlayFontColor2: number;
  overlayFontHeight: number;
  overlayEnabled: boolean;
  overlayMonitor: number;
  selectedVpnServer: number | null;
  automaticSelectedVpnServer: number | null;
  vpnLocalNetworkAccess: boolean;
  vpnSelectAutomatic: boolean;
  vpnOnStartup: boolean;
  favoritedVpnServers: string[];
  vpnServerRefreshInterval: number;
  vpnEndpointPort: number;
  vpnPersistentKeepalive: number;
  vpnTcpAckFrequency: number;
  splitTunnelEnabled: boolean;
  splitTunnelMode: SplitTunnelMode;
  splitTunnelDnsMode: SplitTunnelDnsMode;
  splitTunnelApps: SplitTunnelApp[];
  splitTunnelRoutes: SplitTunnelNetworkRoute[];
  selectedGamePreset: string | null;
  gameModeGameName: string | null;
  useImageBackground: boolean;
  backgroundImagePath: string | null;
  backgroundMode: string;
  backgroundPatternAnimation: boolean;
  frameChartDataPoints: number;
}

export type OptionKey = keyof OptionsRecord;

// The back-end's defaults (an empty database's record) for every key, in the record's order;
// `overlayItems` is the one key whose list only `load_options` supplies.
export const optionDefaults: Readonly<OptionsRecord> = Object.freeze<OptionsRecord>({
  windowsStartup: false,
  temperatureUnit: "c",
  language: "Use system language",
  storageDeviceName: null,
  networkDeviceName: null,
  gpuDeviceName: null,
  minimizeToTray: false,
  startMinimized: false,
  trayIcon: true,
  vpnTray: true,
  pipTray: false,
  backgroundService: true,
  streamerMode: true,
  hideSensitiveVpnInfo: false,
  hideMyIpAddress: false,
  selectedBranch: "stable",
  captureKeybind: "F11",
  pipClickThroughKeybind: "Ctrl+Shift+F8",
  captureTime: 20,
  captureDelay: 0,
  captureSound: "ding",
  lastOptimized: null,
  appliedHealthChecks: [],
  serviceState: {
    applicationAndSystemSupport: "skip",
    multiMediaAndUserExperience: "skip",
    networkAndConnectivity: "skip",
    securityAndMaintenance: "skip",
    systemAndDeviceManagement: "skip",
  },
  hasCustomIcon: false,
  overlayKeybind: "Ctrl+Shift+Y",
  overlayStyle: "Default",
  overlayItems: [],
  overlayVertical: false,
  overlayBackgroundColor: 2097152000,
  overlayFontColor: 4294967295,
  overlayFontColor2: 3707764735,
  overlayFontHeight: 24,
  overlayEnabled: true,
  overlayMonitor: 0,
  selectedVpnServer: null,
  automaticSelectedVpnServer: null,
  vpnLocalNetworkAccess: true,
  vpnSelectAutomatic: false,
  vpnOnStartup: false,
  favoritedVpnServers: [],
  vpnServerRefreshInterval: 5,
  vpnEndpointPort: 443,
  vpnPersistentKeepalive: 25,
  vpnTcpAckFrequency: 0,
  splitTunnelEnabled: false,
  splitTunnelMode: "Exclude",
  splitTunnelDnsMode: "VpnOnly",
  splitTunnelApps: [],
  splitTunnelRoutes: [],
  selectedGamePreset: null,
  gameModeGameName: null,
  useImageBackground: false,
  backgroundImagePath: null,
  backgroundMode: "cover",
  backgroundPatternAnimation: false,
  frameChartDataPoints: 1000,
});

export const optionKeys = Object.keys(optionDefaults) as OptionKey[];

export function isOptionKey(key: string): key is OptionKey {
  return Object.prototype.hasOwnProperty.call(optionDefaults, key);
}

export function defaultOptions(): OptionsRecord {
  return structuredClone(optionDefaults) as OptionsRecord;
}

export function isOptionsObject(v: unknown): v is Partial<OptionsRecord> {
  return isPlainObject(v);
}

const serviceStateFields: readonly Field[] = serviceStateKeys.map((key) => [key, oneOf(...serviceChoices)] as const);
export const serviceStateMismatch = (v: unknown): string | null => recordMismatch(v, serviceStateFields);

const textList = listOf(isText);

// The record's members, in the writer's order.
const optionsFields: readonly Field[] = [
  ["windowsStartup", isBool],
  ["temperatureUnit", isText],
  ["language", isText],
  ["storageDeviceName", orNull(isText)],
  ["networkDeviceName", orNull(isText)],
  ["gpuDeviceName", orNull(isText)],
  ["minimizeToTray", isBool],
  ["startMinimized", isBool],
  ["trayIcon", isBool],
  ["vpnTray", isBool],
  ["pipTray", isBool],
  ["backgroundService", isBool],
  ["streamerMode", isBool],
  ["hideSensitiveVpnInfo", isBool],
  ["hideMyIpAddress", isBool],
  ["selectedBranch", isText],
  ["captureKeybind", isText],
  ["pipClickThroughKeybind", isText],
  ["captureTime", isFloat],
  ["captureDelay", isFloat],
  ["captureSound", isText],
  ["lastOptimized", orNull(isI64)],
  ["appliedHealthChecks", textList],
  ["serviceState", recordGuard(serviceStateFields)],
  ["hasCustomIcon", isBool],
  ["overlayKeybind", isText],
  ["overlayStyle", isText],
  ["overlayItems", listOf(recordGuard(overlayItemFields))],
  ["overlayVertical", isBool],
  ["overlayBackgroundColor", isU32],
  ["overlayFontColor", isU32],
  ["overlayFontColor2", isU32],
  ["overlayFontHeight", isI32],
  ["overlayEnabled", isBool],
  ["overlayMonitor", isU32],
  ["selectedVpnServer", orNull(isU32)],
  ["automaticSelectedVpnServer", orNull(isU32)],
  ["vpnLocalNetworkAccess", isBool],
  ["vpnSelectAutomatic", isBool],
  ["vpnOnStartup", isBool],
  ["favoritedVpnServers", textList],
  ["vpnServerRefreshInterval", isU32],
  ["vpnEndpointPort", isU32],
  ["vpnPersistentKeepalive", isU32],
  ["vpnTcpAckFrequency", isU32],
  ["splitTunnelEnabled", isBool],
  ["splitTunnelMode", oneOf(...splitTunnelModes)],
  ["splitTunnelDnsMode", oneOf(...splitTunnelDnsModes)],
  ["splitTunnelApps", listOf(recordGuard(splitTunnelAppFields))],
  ["splitTunnelRoutes", listOf(recordGuard(splitTunnelRouteFields))],
  ["selectedGamePreset", orNull(isText)],
  ["gameModeGameName", orNull(isText)],
  ["useImageBackground", isBool],
  ["backgroundImagePath", orNull(isText)],
  ["backgroundMode", isText],
  ["backgroundPatternAnimation", isBool],
  ["frameChartDataPoints", isU32],
];

export const optionsRecordMismatch = (v: unknown): string | null => recordMismatch(v, optionsFields);
