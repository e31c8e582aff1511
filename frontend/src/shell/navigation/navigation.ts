// What the main frame navigates: the main-window routes, their capability requirements, the
// sidebar list with its filtering and group rules, the breadcrumbs and the guide articles.
// Labels are catalogue names (src/locales/texts.json), translated where they are shown.
import type { Capabilities, CapabilityName } from "../../contract/capabilities";
import type { CapabilityStatus } from "../startup/CapabilitiesProvider";

export const mainRoutes = [
  "/",
  "/analyze",
  "/optimize",
  "/optimizing",
  "/live-boost",
  "/my-pc",
  "/my-pc/cpu",
  "/my-pc/gpu",
  "/my-pc/ram",
  "/my-pc/storage",
  "/my-pc/network",
  "/health",
  "/health/optimizer-history",
  "/health/optimizer-scheduler",
  "/health/reliability",
  "/health/utilities",
  "/health/disk-usage",
  "/personalize",
  "/vpn",
  "/more/game-overlay",
  "/more/graph-overlay",
  "/more/game-tools",
  "/settings",
  "/settings/software",
  "/settings/account",
  "/settings/customization",
  "/settings/vpn",
  "/get-help",
] as const;

// "/a/b/", "/a/b.html" and "/a/b" are one path.
export function normalisePath(path: string): string {
  return path.replace(/\.html$/, "").replace(/\/+$/, "") || "/";
}

export const isMainRoute = (path: string): boolean => (mainRoutes as readonly string[]).includes(normalisePath(path));

export interface Requirement {
  prefix: string;
  primary: CapabilityName;
  required: CapabilityName[];
  neverHidden?: boolean;
}

// Looked up in this order: the first prefix equal to the path, or followed in it by "/", applies.
export const requirements: Requirement[] = [
  { prefix: "/my-pc/network", primary: "systemMonitor", required: ["systemMonitor", "latencyMonitor"] },
  { prefix: "/settings/account", primary: "authentication", required: ["authentication"] },
  { prefix: "/settings/software", primary: "serviceIpc", required: ["serviceIpc"] },
  { prefix: "/settings/vpn", primary: "vpn", required: ["vpn", "serviceIpc", "latencyMonitor"] },
  { prefix: "/more/game-overlay", primary: "overlay", required: ["overlay"] },
  { prefix: "/more/graph-overlay", primary: "overlay", required: ["overlay"] },
  { prefix: "/more/game-tools", primary: "gameTools", required: ["gameTools", "serviceIpc"] },
  { prefix: "/graph_overlay", primary: "overlay", required: ["overlay", "systemMonitor"] },
  { prefix: "/live-boost", primary: "liveBoost", required: ["liveBoost", "processMonitor", "serviceIpc", "tray"] },
  { prefix: "/vpn_tray", primary: "tray", required: ["tray", "vpn", "serviceIpc", "latencyMonitor"] },
  { prefix: "/optimizing", primary: "optimizer", required: ["optimizer", "serviceIpc"] },
  { prefix: "/optimize", primary: "optimizer", required: ["optimizer", "serviceIpc"] },
  { prefix: "/my-pc", primary: "systemMonitor", required: ["systemMonitor"] },
  { prefix: "/health/disk-usage", primary: "diskUsage", required: ["diskUsage", "systemMonitor", "serviceIpc"] },
  { prefix: "/health", primary: "systemMonitor", required: ["systemMonitor", "serviceIpc"] },
  { prefix: "/personalize", primary: "personalize", required: ["personalize", "serviceIpc"] },
  { prefix: "/analyze", primary: "frameAnalyzer", required: ["frameAnalyzer", "processMonitor", "serviceIpc"] },
  { prefix: "/vpn", primary: "vpn", required: ["vpn", "serviceIpc", "latencyMonitor"] },
  {
    prefix: "/",
    primary: "systemMonitor",
    required: ["systemMonitor", "serviceIpc", "authentication"],
    neverHidden: true,
  },
];

export function requirementFor(path: string): Requirement | null {
  const p = normalisePath(path);
  return requirements.find((r) => p === r.prefix || (r.prefix !== "/" && p.startsWith(`${r.prefix}/`))) ?? null;
}

// The first required capability that is false, or null when all are true.
export function firstMissing(requirement: Requirement, capabilities: Capabilities): CapabilityName | null {
  return requirement.required.find((name) => !capabilities[name]) ?? null;
}

export interface NavItem {
  label: string;
  route: string;
}
export type NavEntry =
  | { kind: "link"; key: string; label: string; route: string; icon: string; tag?: "newTag"; badge?: "supportUnread" }
  | {
      kind: "group";
      key: string;
      label: string;
      route: string | null;
      icon: string | null;
      items: NavItem[];
      badge?: "windowsUpdate";
    }
  | { kind: "separator"; key: string };

export const navigation: NavEntry[] = [
  { kind: "link", key: "home", label: "home", route: "/", icon: "home" },
  {
    kind: "group",
    key: "my-pc",
    label: "navMyPc",
    route: "/my-pc",
    icon: "monitor",
    items: [
      { label: "navCpu", route: "/my-pc/cpu" },
      { label: "navGpu", route: "/my-pc/gpu" },
      { label: "navRam", route: "/my-pc/ram" },
      { label: "navStorage", route: "/my-pc/storage" },
      { label: "navNetwork", route: "/my-pc/network" },
    ],
  },
  { kind: "link", key: "vpn", label: "navVpn", route: "/vpn", icon: "network" },
  { kind: "link", key: "analyze", label: "navAnalyze", route: "/analyze", icon: "barChart" },
  { kind: "link", key: "optimize", label: "navOptimize", route: "/optimize", icon: "bolt" },
  { kind: "link", key: "live-boost", label: "navLiveBoost", route: "/live-boost", icon: "liveBoost" },
  {
    kind: "link",
    key: "personalize",
    label: "navPersonalize",
    route: "/personalize",
    icon: "adjustmentsHorizontal",
    tag: "newTag",
  },
  {
    kind: "group",
    key: "health",
    label: "navHealth",
    route: "/health",
    icon: "health",
    badge: "windowsUpdate",
    items: [
      { label: "navUtilities", route: "/health/utilities" },
      { label: "navDiskUsage", route: "/health/disk-usage" },
      { label: "navReliability", route: "/health/reliability" },
      { label: "navOptimizerHistory", route: "/health/optimizer-history" },
      { label: "navOptimizationMonitor", route: "/health/optimizer-scheduler" },
    ],
  },
  { kind: "link", key: "get-help", label: "navGetHelp", route: "/get-help", icon: "lifebuoy", badge: "supportUnread" },
  { kind: "separator", key: "sep-1" },
  {
    kind: "group",
    key: "more",
    label: "navMore",
    route: null,
    icon: null,
    items: [
      { label: "navGameOverlay", route: "/more/game-overlay" },
      { label: "navGraphOverlay", route: "/more/graph-overlay" },
      { label: "navGameTools", route: "/more/game-tools" },
    ],
  },
];

export function routeVisible(route: string, capabilities: Capabilities): boolean {
  const r = requirementFor(route);
  return !r || Boolean(r.neverHidden) || firstMissing(r, capabilities) === null;
}

export function filterNavigation(
  entries: NavEntry[],
  status: CapabilityStatus,
  capabilities: Capabilities,
): NavEntry[] {
  if (status === "loading") return entries;
  const kept: NavEntry[] = [];
  for (const entry of entries) {
    if (entry.kind === "link") {
      if (routeVisible(entry.route, capabilities)) kept.push(entry);
    } else if (entry.kind === "group") {
      const items = entry.items.filter((i) => routeVisible(i.route, capabilities));
      if (items.length > 0) kept.push({ ...entry, items });
    } else if (kept.length > 0 && kept[kept.length - 1]!.kind !== "separator") {
      kept.push(entry);
    }
  }
  while (kept.length > 0 && kept[kept.length - 1]!.kind === "separator") kept.pop();
  return kept;
}

const underOrAt = (path: string, route: string) => path === route || path.startsWith(`${route}/`);

export function groupContainsPath(group: Extract<NavEntry, { kind: "group" }>, path: string): boolean {
  const p = normalisePath(path);
  return (group.route !== null && underOrAt(p, group.route)) || group.items.some((i) => underOrAt(p, i.route));
}

// The groups open for a path: exactly those that contain it.
export function openGroupsFor(entries: NavEntry[], path: string): Set<string> {
  const open = new Set<string>();
  for (const e of entries) if (e.kind === "group" && groupContainsPath(e, path)) open.add(e.key);
  return open;
}

export type GroupClick = { navigate: string | null; open: boolean };
export function clickGroup(group: Extract<NavEntry, { kind: "group" }>, isOpen: boolean): GroupClick {
  if (isOpen) return { navigate: null, open: false };
  return { navigate: group.route, open: true };
}

// A crumb's label is a catalogue name (`label`) or, for paths without one, a literal text.
export interface Crumb {
  label?: string;
  text?: string;
  route?: string;
  onClick?: () => void;
}

interface Labelled {
  label: string;
  parent?: { label: string; route: string | null };
}

export function labelMap(entries: NavEntry[] = navigation): Map<string, Labelled> {
  const map = new Map<string, Labelled>();
  for (const e of entries) {
    if (e.kind === "separator") continue;
    if (e.route !== null) map.set(e.route, { label: e.label });
    if (e.kind === "group")
      for (const i of e.items) map.set(i.route, { label: i.label, parent: { label: e.label, route: e.route } });
  }
  const fixed: [string, string][] = [
    ["/analyze", "crumbFrameAnalyzer"],
    ["/settings", "settings"],
    ["/settings/software", "crumbSoftware"],
    ["/settings/customization", "crumbCustomization"],
    ["/settings/account", "crumbAccount"],
    ["/settings/vpn", "navVpn"],
    ["/personalize", "navPersonalize"],
  ];
  for (const [route, label] of fixed) map.set(route, { label });
  for (const [route, entry] of map)
    if (route.startsWith("/settings/")) entry.parent = { label: "settings", route: "/settings" };
  return map;
}

const capitalised = (segment: string) =>
  segment
    .split("-")
    .filter((w) => w !== "")
    .map((w) => w[0]!.toUpperCase() + w.slice(1))
    .join(" ");

export function breadcrumbs(
  path: string,
  override: Crumb | null = null,
  extra: Crumb[] = [],
  map = labelMap(),
): Crumb[] {
  const p = normalisePath(path);
  const crumbs: Crumb[] = [{ label: "home", route: "/" }];
  if (p !== "/") {
    let route = p;
    let found = map.get(route);
    while (!found && route.lastIndexOf("/") > 0) {
      route = route.slice(0, route.lastIndexOf("/"));
      found = map.get(route);
    }
    if (found) {
      if (found.parent)
        crumbs.push({
          label: found.parent.label,
          ...(found.parent.route !== null ? { route: found.parent.route } : {}),
        });
      crumbs.push({ label: found.label, route });
    } else {
      crumbs.push({ text: capitalised(p.slice(p.lastIndexOf("/") + 1)) });
    }
  }
  if (override) crumbs[crumbs.length - 1] = override;
  return [...crumbs, ...extra];
}

export interface GuideArticle {
  label: string;
  path: string | null;
}

export const guideArticles = {
  healthCenter: { label: "guideHealthCenter", path: "/learn/troubleshooting/why-is-my-pc-so-slow" },
  healthUtilities: { label: "guideHealthUtilities", path: "/learn/pc-optimization/disk-space" },
  optimizer: { label: "guideOptimizer", path: "/learn/vexa-app/optimizer" },
  optimizerHistory: { label: "guideOptimizerHistory", path: "/learn/vexa-app/optimizer#check-the-result-or-recover" },
  optimizationMonitor: { label: "guideOptimizationMonitor", path: "/learn/vexa-app/optimizer#optimization-monitor" },
  hardwareMonitoring: { label: "guideHardwareMonitoring", path: "/learn/vexa-app/hardware-monitoring" },
  softwareSettings: { label: "guideSoftwareSettings", path: "/learn/vexa-app/software-settings" },
  customization: { label: "guideCustomization", path: "/learn/vexa-app/customization" },
  frameAnalyzer: { label: "guideFrameAnalyzer", path: "/learn/vexa-app/measuring-performance-with-the-frame-analyzer" },
  recordingComparison: {
    label: "guideRecordingComparison",
    path: "/learn/vexa-app/measuring-performance-with-the-frame-analyzer#other-features",
  },
  splitTunneling: { label: "guideSplitTunneling", path: "/learn/vexa-app/vpn-split-tunneling-explained" },
  liveBoostSetup: { label: "guideLiveBoostSetup", path: "/learn/vexa-app/live-boost#setting-it-up" },
  coreDirector: { label: "guideCoreDirector", path: "/learn/vexa-app/live-boost#core-director" },
  backgroundControl: { label: "guideBackgroundControl", path: "/learn/vexa-app/live-boost#background-control" },
  liveBoostDashboard: { label: "guideLiveBoostDashboard", path: "/learn/vexa-app/live-boost#using-the-dashboard" },
  liveBoostAdvanced: { label: "guideLiveBoostAdvanced", path: "/learn/vexa-app/live-boost-advanced" },
  gameOverlay: { label: "guideGameOverlay", path: "/learn/vexa-app/game-overlay-and-graph-overlay#game-overlay" },
  graphOverlay: { label: "guideGraphOverlay", path: "/learn/vexa-app/game-overlay-and-graph-overlay#graph-overlay" },
  vpnGameMode: { label: "guideVpnGameMode", path: "/learn/vexa-app/vpn-game-mode" },
  windowsCustomization: { label: "guideWindowsCustomization", path: null },
  reliability: { label: "guideReliability", path: null },
  networkCenter: { label: "guideNetworkCenter", path: null },
  vpnTroubleshooting: { label: "guideVpnTroubleshooting", path: null },
} satisfies Record<string, GuideArticle>;
export type GuideKey = keyof typeof guideArticles;

// The help site; only the paths are fixed.
export const helpSite = "https://vexa.invalid";
// The account web page (account details and deletion), beside the help site.
export const accountDashboard = `${helpSite}/dashboard`;
export const articleUrl = (key: GuideKey): string | null => {
  const path = guideArticles[key].path;
  return path === null ? null : helpSite + path;
};
