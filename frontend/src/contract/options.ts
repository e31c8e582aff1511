// The options record of `load_options`: every key, in the back-end's order.
import { isPlainObject } from "./guard";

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

export const splitTunnelModes = ["Exclude", "Include"] as const;
export type SplitTunnelMode = (typeof splitTunnelModes)[number];
export const splitTunnelDnsModes = ["VpnOnly", "FollowAppRules"] as const;
export type SplitTunnelDnsMode = (typeof splitTunnelDnsModes)[number];
export const routeTypes = ["IpAddress", "Hostname", "Network"] as const;
export type RouteType = (typeof routeTypes)[number];

// Absent optionals are left out by the writer and read missing or null.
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

export interface OverlayItem {
  id: number;
  label: string;
  data_source: string;
  index: number;
}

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
  captureTime: number;
  captureDelay: number;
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
