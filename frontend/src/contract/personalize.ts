// The personalise page's records: the Windows shell settings by section, the status record
// (`get_windows_customize_status`, `get_windows_customize_defaults`), the sections record
// (`get_windows_customize_sections`: only the sections asked for; "monitors" gives the top-level
// `monitors` and `monitorsError`), the section names, the picture-in-picture window candidates
// (`list_pip_windows`, `resize_pip_window`, `pip_window_updated`) and the native window visibility
// (`get_native_window_visibility`, `native_window_visibility_changed`).
import {
  isBool,
  isI32,
  isText,
  isU32,
  listOf,
  mismatchOf,
  oneOf,
  orNull,
  recordGuard,
  recordMismatch,
  type Check,
  type Field,
} from "./guard";

export const windowsCustomizeSections = [
  "start",
  "taskbar",
  "explorer",
  "look",
  "desktop",
  "display",
  "monitors",
  "multitasking",
  "lockScreen",
  "suggestions",
  "privacy",
  "system",
  "power",
] as const;
export type WindowsCustomizeSection = (typeof windowsCustomizeSections)[number];

const flags = (...names: string[]): Field[] => names.map((name) => [name, isBool] as const);

export interface StartFolders {
  settings: boolean;
  fileExplorer: boolean;
  documents: boolean;
  downloads: boolean;
  music: boolean;
  pictures: boolean;
  videos: boolean;
  network: boolean;
  personal: boolean;
}
export interface StartSettings {
  recentlyAddedApps: boolean;
  recommendedFiles: boolean;
  tipsRecommendations: boolean;
  mostUsedApps: boolean;
  accountNotifications: boolean;
  recommendedSection: boolean;
  allAppsViewMode: number;
  phoneLink: boolean;
  layoutMode: number;
  showAllPins: boolean;
  menuSize: number;
  layoutOptionsSupported: boolean;
  showPinnedSection: boolean;
  showRecentSection: boolean;
  showAllAppsSection: boolean;
  hideUserInfo: boolean;
  folders: StartFolders;
}
export interface TaskbarSettings {
  leftAlign: boolean;
  searchMode: number;
  taskView: boolean;
  widgets: boolean;
  copilot: boolean;
  chat: boolean;
  badges: boolean;
  secondsInClock: boolean;
  endTask: boolean;
  searchHighlights: boolean;
  combineMode: number;
  flashing: boolean;
  showDesktopCorner: boolean;
  allDisplays: boolean;
  lastActiveClick: boolean;
  clockInNotificationCenter: boolean;
  autoHide: boolean;
  taskbarSize: number;
  shareAnyWindow: boolean;
  searchHover: boolean;
  resume: boolean;
  location: number;
  locationSupported: boolean;
  smallerIcons: number;
}
export interface ExplorerSettings {
  hiddenFiles: boolean;
  compactView: boolean;
  openToThisPc: boolean;
  classicContextMenu: boolean;
  showHome: boolean;
  showGallery: boolean;
  syncProviderAds: boolean;
  detailedCopyDialog: boolean;
  restoreFolderWindows: boolean;
  shortcutSuffix: boolean;
  showAllFolders: boolean;
  showThumbnails: boolean;
  recycleConfirm: boolean;
  folderTypeDiscovery: boolean;
}
export interface LookSettings {
  darkWindows: boolean;
  darkApps: boolean;
  transparency: boolean;
  accentOnStartAndTaskbar: boolean;
  alwaysShowScrollbars: boolean;
  windowAnimations: boolean;
  peekDesktop: boolean;
  accentOnTitleBars: boolean;
}
export interface DesktopSettings {
  thisPc: boolean;
  userFiles: boolean;
  network: boolean;
  recycleBin: boolean;
  controlPanel: boolean;
  godMode: boolean;
  showDesktopIcons: boolean;
  controlPanelView: number;
}
export interface MultitaskingSettings {
  snapWindows: boolean;
  snapLayoutsFlyout: boolean;
  snapLayoutsAtTop: boolean;
  snapAssist: boolean;
  jointResize: boolean;
  titleBarShake: boolean;
  altTabMode: number;
}
export interface LockScreenSettings {
  funFacts: boolean;
  spotlight: boolean;
  widgets: boolean;
}
export interface SuggestionsSettings {
  suggestedContentInSettings: boolean;
  webSearchSuggestions: boolean;
  settingsHome: boolean;
  desktopSpotlight: boolean;
  welcomeExperience: boolean;
}
export interface PrivacySettings {
  locationServices: boolean;
  recall: boolean;
}
export interface SystemSettings {
  clipboardHistory: boolean;
  autoPlay: boolean;
  delayFeatureUpdates: boolean;
  blockAutoRestart: boolean;
  storageSense: boolean;
}
// The six time-outs are seconds, null when unread; `managed` names the time-outs that are managed.
export interface PowerSettings {
  planId: string;
  planName: string;
  planReadable: boolean;
  sleepSupported: boolean;
  hibernateSupported: boolean;
  hasBattery: boolean;
  managed: string[];
  screenOffPluggedIn: number | null;
  screenOffBattery: number | null;
  sleepPluggedIn: number | null;
  sleepBattery: number | null;
  hibernatePluggedIn: number | null;
  hibernateBattery: number | null;
}
export interface DisplayMode {
  width: number;
  height: number;
  refresh: number;
}
export interface DisplayInfo {
  id: string;
  name: string;
  number: number;
  hdrSupported: boolean;
  hdrEnabled: boolean;
  width: number;
  height: number;
  refresh: number;
  modes: DisplayMode[];
}
export interface DisplaySettings {
  rememberWindowLocations: boolean;
  minimizeOnDisconnect: boolean;
  easeCursorMovement: boolean;
  nightLight: boolean;
  nightLightStrength: number;
}
export interface DisplayRecord extends DisplaySettings {
  monitors: DisplayInfo[];
  monitorsError: string | null;
}
export interface WindowsCustomizeStatus {
  windowsBuild: number;
  installedPackages: string[];
  start: StartSettings;
  taskbar: TaskbarSettings;
  explorer: ExplorerSettings;
  look: LookSettings;
  desktop: DesktopSettings;
  display: DisplayRecord;
  multitasking: MultitaskingSettings;
  lockScreen: LockScreenSettings;
  suggestions: SuggestionsSettings;
  privacy: PrivacySettings;
  system: SystemSettings;
  power: PowerSettings;
}
export interface WindowsCustomizeSections {
  start?: StartSettings;
  taskbar?: TaskbarSettings;
  explorer?: ExplorerSettings;
  look?: LookSettings;
  desktop?: DesktopSettings;
  display?: DisplaySettings;
  monitors?: DisplayInfo[];
  monitorsError?: string | null;
  multitasking?: MultitaskingSettings;
  lockScreen?: LockScreenSettings;
  suggestions?: SuggestionsSettings;
  privacy?: PrivacySettings;
  system?: SystemSettings;
  power?: PowerSettings;
}
export interface PipWindowInfo {
  hwnd: string;
  pid: number;
  processName: string;
  title: string;
  width: number;
  height: number;
  likelyPip: boolean;
  display: string;
}
export interface WindowVisibilityState {
  shown: boolean;
  revision: number;
}

const startFields: readonly Field[] = [
  ...flags(
    "recentlyAddedApps",
    "recommendedFiles",
    "tipsRecommendations",
    "mostUsedApps",
    "accountNotifications",
    "recommendedSection",
  ),
  ["allAppsViewMode", isI32],
  ["phoneLink", isBool],
  ["layoutMode", isI32],
  ["showAllPins", isBool],
  ["menuSize", isI32],
  ...flags("layoutOptionsSupported", "showPinnedSection", "showRecentSection", "showAllAppsSection", "hideUserInfo"),
  [
    "folders",
    recordGuard(
      flags("settings", "fileExplorer", "documents", "downloads", "music", "pictures", "videos", "network", "personal"),
    ),
  ],
];
const taskbarFields: readonly Field[] = [
  ["leftAlign", isBool],
  ["searchMode", isI32],
  ...flags("taskView", "widgets", "copilot", "chat", "badges", "secondsInClock", "endTask", "searchHighlights"),
  ["combineMode", isI32],
  ...flags("flashing", "showDesktopCorner", "allDisplays", "lastActiveClick", "clockInNotificationCenter", "autoHide"),
  ["taskbarSize", isI32],
  ...flags("shareAnyWindow", "searchHover", "resume"),
  ["location", isI32],
  ["locationSupported", isBool],
  ["smallerIcons", isI32],
];
const explorerFields = flags(
  "hiddenFiles",
  "compactView",
  "openToThisPc",
  "classicContextMenu",
  "showHome",
  "showGallery",
  "syncProviderAds",
  "detailedCopyDialog",
  "restoreFolderWindows",
  "shortcutSuffix",
  "showAllFolders",
  "showThumbnails",
  "recycleConfirm",
  "folderTypeDiscovery",
);
const lookFields = flags(
  "darkWindows",
  "darkApps",
  "transparency",
  "accentOnStartAndTaskbar",
  "alwaysShowScrollbars",
  "windowAnimations",
  "peekDesktop",
  "accentOnTitleBars",
);
const desktopFields: readonly Field[] = [
  ...flags("thisPc", "userFiles", "network", "recycleBin", "controlPanel", "godMode", "showDesktopIcons"),
  ["controlPanelView", isI32],
];
const multitaskingFields: readonly Field[] = [
  ...flags("snapWindows", "snapLayoutsFlyout", "snapLayoutsAtTop", "snapAssist", "jointResize", "titleBarShake"),
  ["altTabMode", isI32],
];
const lockScreenFields = flags("funFacts", "spotlight", "widgets");
const suggestionsFields = flags(
  "suggestedContentInSettings",
  "webSearchSuggestions",
  "settingsHome",
  "desktopSpotlight",
  "welcomeExperience",
);
const privacyFields = flags("locationServices", "recall");
const systemFields = flags("clipboardHistory", "autoPlay", "delayFeatureUpdates", "blockAutoRestart", "storageSense");
const timeout = orNull(isU32);
const powerFields: readonly Field[] = [
  ["planId", isText],
  ["planName", isText],
  ...flags("planReadable", "sleepSupported", "hibernateSupported", "hasBattery"),
  ["managed", listOf(isText)],
  ["screenOffPluggedIn", timeout],
  ["screenOffBattery", timeout],
  ["sleepPluggedIn", timeout],
  ["sleepBattery", timeout],
  ["hibernatePluggedIn", timeout],
  ["hibernateBattery", timeout],
];
const modeFields: readonly Field[] = [
  ["width", isI32],
  ["height", isI32],
  ["refresh", isI32],
];
const isDisplayList: Check = listOf(
  recordGuard([
    ["id", isText],
    ["name", isText],
    ["number", isI32],
    ["hdrSupported", isBool],
    ["hdrEnabled", isBool],
    ...modeFields,
    ["modes", listOf(recordGuard(modeFields))],
  ]),
);
const displayFields: readonly Field[] = [
  ...flags("rememberWindowLocations", "minimizeOnDisconnect", "easeCursorMovement", "nightLight"),
  ["nightLightStrength", isI32],
];
const monitorsFields: readonly Field[] = [
  ["monitors", isDisplayList],
  ["monitorsError", orNull(isText)],
];

// The twelve sections in the records' order; the status record nests the monitors in `display`, the sections
// record places them beside it.
const sectionFields = (display: readonly Field[], besideDisplay: readonly Field[]): Field[] => [
  ["start", recordGuard(startFields)],
  ["taskbar", recordGuard(taskbarFields)],
  ["explorer", recordGuard(explorerFields)],
  ["look", recordGuard(lookFields)],
  ["desktop", recordGuard(desktopFields)],
  ["display", recordGuard(display)],
  ...besideDisplay,
  ["multitasking", recordGuard(multitaskingFields)],
  ["lockScreen", recordGuard(lockScreenFields)],
  ["suggestions", recordGuard(suggestionsFields)],
  ["privacy", recordGuard(privacyFields)],
  ["system", recordGuard(systemFields)],
  ["power", recordGuard(powerFields)],
];
const statusFields: readonly Field[] = [
  ["windowsBuild", isU32],
  ["installedPackages", listOf(isText)],
  ...sectionFields([...displayFields, ...monitorsFields], []),
];
const optional = ([name, check]: Field): Field => [name, check, "optional"];
const sectionsFields: readonly Field[] = sectionFields(displayFields, monitorsFields).map(optional);

export const windowsCustomizeStatusMismatch = (v: unknown): string | null => recordMismatch(v, statusFields);
export const windowsCustomizeSectionsMismatch = (v: unknown): string | null => {
  const mismatch = recordMismatch(v, sectionsFields);
  if (mismatch !== null) return mismatch;
  const record = v as Record<string, unknown>;
  return "monitors" in record === "monitorsError" in record ? null : "`monitors` without `monitorsError`";
};
export const powerSettingsMismatch = (v: unknown): string | null => recordMismatch(v, powerFields);
export const windowsCustomizeSectionMismatch = mismatchOf(oneOf(...windowsCustomizeSections), "a section name");
export const windowsCustomizeSectionListMismatch = mismatchOf(
  listOf(oneOf(...windowsCustomizeSections)),
  "a list of section names",
);
export const pipWindowInfoMismatch = (v: unknown): string | null =>
  recordMismatch(v, [
    ["hwnd", isText],
    ["pid", isU32],
    ["processName", isText],
    ["title", isText],
    ["width", isI32],
    ["height", isI32],
    ["likelyPip", isBool],
    ["display", isText],
  ]);
export const windowVisibilityStateMismatch = (v: unknown): string | null =>
  recordMismatch(v, [
    ["shown", isBool],
    ["revision", isU32],
  ]);
