// The personalise catalogue: every Windows setting the page shows, by category and group, with
// the conditions under which a PC shows it. A setting's texts are named after its key
// ("taskbar.chat" -> pzLabel_taskbar_chat, pzDesc_taskbar_chat, pzOption_taskbar_chat_<value>,
// pzHelp_taskbar_chat...); a category's after its id (pzCat_<id>, pzCatDesc_, pzCatIntro_,
// pzCatButton_), a group's title after both (pzGroup_<category>_<group>).

export type PowerAbility = "plan" | "battery" | "sleep" | "hibernate";

export interface Item {
  kind: "bool" | "choice";
  key: string;
  // A choice's values in menu order.
  options?: readonly number[];
  // How a choice's value reads when it is not one of the options.
  valueLabel?: "timeout" | "percent";
  minBuild?: number;
  maxBuild?: number;
  // The maximum build holds only while the taskbar position is not supported.
  ignoreMaxWithLocation?: boolean;
  // The label is a text name.
  package?: { family: string; label: string };
  needsLayoutOptions?: boolean;
  removedWithLayoutOptions?: boolean;
  needsLocation?: boolean;
  // Moves into the taskbar layout panel while the taskbar position is supported.
  layoutPanel?: boolean;
  power?: readonly PowerAbility[];
  // The number of sections of its help card.
  help?: number;
}

export interface Group {
  id: string;
  // Whether the group shows a title (pzGroup_<category>_<id>).
  title: boolean;
  items: readonly Item[];
}

export type CategoryId =
  | "start"
  | "taskbar"
  | "explorer"
  | "look"
  | "desktop"
  | "multitasking"
  | "lockScreen"
  | "suggestions"
  | "privacy"
  | "system"
  | "display"
  | "power"
  | "extras"
  | "startupApps"
  | "contextMenu";

export interface Category {
  id: CategoryId;
  settingsUri?: string;
  // Its keys are in the set that needs an Explorer restart.
  explorerRestart?: boolean;
  icon: string;
  // A tool category: its panel in place of settings, no reset or Windows Settings buttons.
  tool?: boolean;
  groups: readonly Group[];
}

const name = (key: string) => key.replaceAll(".", "_");
export const labelName = (key: string) => `pzLabel_${name(key)}`;
export const descriptionName = (key: string) => `pzDesc_${name(key)}`;
export const optionName = (key: string, value: number) => `pzOption_${name(key)}_${value}`;
export const helpName = (key: string) => `pzHelp_${name(key)}`;
export const helpHeadingName = (key: string, i: number) => `pzHelp_${name(key)}_heading${i}`;
export const helpBodyName = (key: string, i: number) => `pzHelp_${name(key)}_body${i}`;
export const categoryTitleName = (id: string) => `pzCat_${id}`;
export const categoryDescriptionName = (id: string) => `pzCatDesc_${id}`;
export const categoryIntroName = (id: string) => `pzCatIntro_${id}`;
export const categoryButtonName = (id: string) => `pzCatButton_${id}`;
export const groupTitleName = (category: string, group: string) => `pzGroup_${category}_${group}`;

export const timeoutValues = [60, 120, 180, 300, 600, 900, 1200, 1500, 1800, 2700, 3600, 7200, 10800, 14400, 18000, 0];

export const categories: readonly Category[] = [
  {
    id: "start",
    settingsUri: "ms-settings:personalization-start",
    explorerRestart: true,
    icon: "grid",
    groups: [
      {
        id: "layout",
        title: true,
        items: [
          { kind: "choice", key: "start.menuSize", options: [0, 1, 2], needsLayoutOptions: true },
          { kind: "bool", key: "start.showPinnedSection", needsLayoutOptions: true },
          { kind: "bool", key: "start.showRecentSection", needsLayoutOptions: true },
          { kind: "bool", key: "start.showAllAppsSection", needsLayoutOptions: true },
          { kind: "bool", key: "start.recommendedSection", minBuild: 22621 },
          {
            kind: "choice",
            key: "start.layoutMode",
            options: [0, 1, 2],
            minBuild: 22621,
            removedWithLayoutOptions: true,
          },
        ],
      },
      {
        id: "recent",
        title: true,
        items: [
          { kind: "bool", key: "start.recentlyAddedApps" },
          { kind: "bool", key: "start.recommendedFiles" },
          { kind: "bool", key: "start.tipsRecommendations" },
        ],
      },
      {
        id: "all",
        title: true,
        items: [
          { kind: "choice", key: "start.allAppsViewMode", options: [0, 1, 2], minBuild: 26100 },
          { kind: "bool", key: "start.mostUsedApps" },
          { kind: "bool", key: "start.showAllPins", minBuild: 26100 },
        ],
      },
      {
        id: "other",
        title: true,
        items: [
          { kind: "bool", key: "start.hideUserInfo", needsLayoutOptions: true },
          { kind: "bool", key: "start.accountNotifications" },
          {
            kind: "bool",
            key: "start.phoneLink",
            minBuild: 26100,
            package: { family: "Microsoft.YourPhone_8wekyb3d8bbwe", label: "pzPackage_PhoneLink" },
          },
        ],
      },
      {
        id: "folders",
        title: true,
        items: [
          { kind: "bool", key: "start.folders.settings" },
          { kind: "bool", key: "start.folders.fileExplorer" },
          { kind: "bool", key: "start.folders.documents" },
          { kind: "bool", key: "start.folders.downloads" },
          { kind: "bool", key: "start.folders.pictures" },
          { kind: "bool", key: "start.folders.music" },
          { kind: "bool", key: "start.folders.videos" },
          { kind: "bool", key: "start.folders.network" },
          { kind: "bool", key: "start.folders.personal" },
        ],
      },
    ],
  },
  {
    id: "taskbar",
    settingsUri: "ms-settings:taskbar",
    explorerRestart: true,
    icon: "app",
    groups: [
      {
        id: "items",
        title: true,
        items: [
          { kind: "choice", key: "taskbar.searchMode", options: [0, 1, 2, 3] },
          { kind: "bool", key: "taskbar.searchHighlights", minBuild: 22621 },
          { kind: "bool", key: "taskbar.taskView" },
          {
            kind: "bool",
            key: "taskbar.widgets",
            package: { family: "MicrosoftWindows.Client.WebExperience_cw5n1h2txyewy", label: "pzPackage_Widgets" },
          },
          { kind: "bool", key: "taskbar.resume", minBuild: 26100 },
          {
            kind: "bool",
            key: "taskbar.copilot",
            minBuild: 22631,
            maxBuild: 26100,
            package: { family: "Microsoft.Copilot_8wekyb3d8bbwe", label: "pzPackage_Copilot" },
          },
          {
            kind: "bool",
            key: "taskbar.chat",
            maxBuild: 22621,
            package: { family: "MicrosoftTeams_8wekyb3d8bbwe", label: "pzPackage_MicrosoftTeams" },
          },
        ],
      },
      {
        id: "behaviors",
        title: true,
        items: [
          { kind: "choice", key: "taskbar.location", options: [0, 1, 2, 3], needsLocation: true, layoutPanel: true },
          { kind: "bool", key: "taskbar.autoHide" },
          {
            kind: "choice",
            key: "taskbar.taskbarSize",
            options: [0, 1, 2],
            maxBuild: 22000,
            ignoreMaxWithLocation: true,
            layoutPanel: true,
          },
          { kind: "choice", key: "taskbar.smallerIcons", options: [0, 2, 1], needsLocation: true, layoutPanel: true },
          { kind: "bool", key: "taskbar.leftAlign", layoutPanel: true },
          { kind: "choice", key: "taskbar.combineMode", options: [0, 1, 2], minBuild: 22631 },
          { kind: "bool", key: "taskbar.badges" },
          { kind: "bool", key: "taskbar.secondsInClock", minBuild: 22621 },
          { kind: "bool", key: "taskbar.flashing" },
          { kind: "bool", key: "taskbar.showDesktopCorner" },
          { kind: "bool", key: "taskbar.allDisplays" },
          { kind: "bool", key: "taskbar.endTask", minBuild: 22631 },
          { kind: "bool", key: "taskbar.lastActiveClick" },
          { kind: "bool", key: "taskbar.clockInNotificationCenter", minBuild: 26100 },
          { kind: "bool", key: "taskbar.shareAnyWindow", minBuild: 22621 },
          { kind: "bool", key: "taskbar.searchHover", minBuild: 22621 },
        ],
      },
    ],
  },
  {
    id: "explorer",
    explorerRestart: true,
    icon: "document",
    groups: [
      {
        id: "view",
        title: true,
        items: [
          { kind: "bool", key: "explorer.hiddenFiles" },
          { kind: "bool", key: "explorer.compactView", minBuild: 22621 },
          { kind: "bool", key: "explorer.showAllFolders" },
          { kind: "bool", key: "explorer.showThumbnails" },
          { kind: "bool", key: "explorer.folderTypeDiscovery" },
        ],
      },
      { id: "open", title: true, items: [{ kind: "bool", key: "explorer.openToThisPc" }] },
      { id: "rightClick", title: true, items: [{ kind: "bool", key: "explorer.classicContextMenu" }] },
      {
        id: "navigation",
        title: true,
        items: [
          { kind: "bool", key: "explorer.showHome", minBuild: 22621 },
          { kind: "bool", key: "explorer.showGallery", minBuild: 22631 },
          { kind: "bool", key: "explorer.syncProviderAds" },
        ],
      },
      {
        id: "dialogs",
        title: true,
        items: [
          { kind: "bool", key: "explorer.detailedCopyDialog" },
          { kind: "bool", key: "explorer.restoreFolderWindows" },
          { kind: "bool", key: "explorer.shortcutSuffix" },
          { kind: "bool", key: "explorer.recycleConfirm" },
        ],
      },
    ],
  },
  {
    id: "look",
    settingsUri: "ms-settings:colors",
    icon: "colorStroke",
    groups: [
      {
        id: "colors",
        title: true,
        items: [
          { kind: "bool", key: "look.darkWindows" },
          { kind: "bool", key: "look.darkApps" },
          { kind: "bool", key: "look.transparency" },
          { kind: "bool", key: "look.accentOnStartAndTaskbar" },
          { kind: "bool", key: "look.accentOnTitleBars" },
        ],
      },
      {
        id: "motion",
        title: true,
        items: [
          { kind: "bool", key: "look.alwaysShowScrollbars" },
          { kind: "bool", key: "look.windowAnimations" },
          { kind: "bool", key: "look.peekDesktop" },
        ],
      },
    ],
  },
  {
    id: "desktop",
    settingsUri: "ms-settings:themes",
    icon: "monitor",
    groups: [
      {
        id: "icons",
        title: true,
        items: [
          { kind: "bool", key: "desktop.showDesktopIcons" },
          { kind: "bool", key: "desktop.thisPc" },
          { kind: "bool", key: "desktop.userFiles" },
          { kind: "bool", key: "desktop.network" },
          { kind: "bool", key: "desktop.recycleBin" },
          { kind: "bool", key: "desktop.controlPanel" },
          { kind: "bool", key: "desktop.godMode" },
          { kind: "choice", key: "desktop.controlPanelView", options: [0, 1, 2] },
        ],
      },
    ],
  },
  {
    id: "multitasking",
    settingsUri: "ms-settings:multitasking",
    icon: "layers",
    groups: [
      {
        id: "snap",
        title: true,
        items: [
          { kind: "bool", key: "multitasking.snapWindows" },
          { kind: "bool", key: "multitasking.snapLayoutsFlyout" },
          { kind: "bool", key: "multitasking.snapLayoutsAtTop", minBuild: 22621 },
          { kind: "bool", key: "multitasking.snapAssist" },
          { kind: "bool", key: "multitasking.jointResize" },
        ],
      },
      {
        id: "titleBars",
        title: true,
        items: [
          { kind: "bool", key: "multitasking.titleBarShake" },
          { kind: "choice", key: "multitasking.altTabMode", options: [0, 1, 2, 3] },
        ],
      },
    ],
  },
  {
    id: "lockScreen",
    settingsUri: "ms-settings:lockscreen",
    icon: "lock",
    groups: [
      {
        id: "main",
        title: false,
        items: [
          { kind: "bool", key: "lockScreen.funFacts" },
          { kind: "bool", key: "lockScreen.spotlight" },
          {
            kind: "bool",
            key: "lockScreen.widgets",
            minBuild: 22631,
            package: { family: "MicrosoftWindows.Client.WebExperience_cw5n1h2txyewy", label: "pzPackage_Widgets" },
          },
        ],
      },
    ],
  },
  {
    id: "suggestions",
    settingsUri: "ms-settings:notifications",
    icon: "ai",
    groups: [
      { id: "main", title: false, items: [{ kind: "bool", key: "suggestions.suggestedContentInSettings" }] },
      {
        id: "search",
        title: true,
        items: [
          { kind: "bool", key: "suggestions.webSearchSuggestions" },
          { kind: "bool", key: "suggestions.settingsHome", minBuild: 22621 },
          { kind: "bool", key: "suggestions.desktopSpotlight" },
          { kind: "bool", key: "suggestions.welcomeExperience" },
        ],
      },
    ],
  },
  {
    id: "privacy",
    settingsUri: "ms-settings:privacy",
    icon: "lock",
    groups: [
      {
        id: "main",
        title: false,
        items: [
          { kind: "bool", key: "privacy.locationServices" },
          { kind: "bool", key: "privacy.recall", minBuild: 26100 },
        ],
      },
    ],
  },
  {
    id: "system",
    settingsUri: "ms-settings:clipboard",
    icon: "settings",
    groups: [
      {
        id: "main",
        title: false,
        items: [
          { kind: "bool", key: "system.delayFeatureUpdates", help: 2 },
          { kind: "bool", key: "system.blockAutoRestart", help: 2 },
          { kind: "bool", key: "system.clipboardHistory" },
          { kind: "bool", key: "system.storageSense" },
          { kind: "bool", key: "system.autoPlay" },
        ],
      },
    ],
  },
  {
    id: "display",
    settingsUri: "ms-settings:display",
    icon: "monitor",
    groups: [
      {
        id: "multiple",
        title: true,
        items: [
          { kind: "bool", key: "display.rememberWindowLocations" },
          { kind: "bool", key: "display.minimizeOnDisconnect" },
          { kind: "bool", key: "display.easeCursorMovement", minBuild: 26100 },
        ],
      },
      {
        id: "brightness",
        title: true,
        items: [
          { kind: "bool", key: "display.nightLight" },
          { kind: "choice", key: "display.nightLightStrength", valueLabel: "percent" },
        ],
      },
    ],
  },
  {
    id: "power",
    settingsUri: "ms-settings:powersleep",
    icon: "clock",
    groups: [
      {
        id: "pluggedIn",
        title: true,
        items: [
          {
            kind: "choice",
            key: "power.screenOffPluggedIn",
            options: timeoutValues,
            valueLabel: "timeout",
            power: ["plan"],
          },
          {
            kind: "choice",
            key: "power.sleepPluggedIn",
            options: timeoutValues,
            valueLabel: "timeout",
            power: ["plan", "sleep"],
          },
          {
            kind: "choice",
            key: "power.hibernatePluggedIn",
            options: timeoutValues,
            valueLabel: "timeout",
            power: ["plan", "hibernate"],
          },
        ],
      },
      {
        id: "battery",
        title: true,
        items: [
          {
            kind: "choice",
            key: "power.screenOffBattery",
            options: timeoutValues,
            valueLabel: "timeout",
            power: ["plan", "battery"],
          },
          {
            kind: "choice",
            key: "power.sleepBattery",
            options: timeoutValues,
            valueLabel: "timeout",
            power: ["plan", "battery", "sleep"],
          },
          {
            kind: "choice",
            key: "power.hibernateBattery",
            options: timeoutValues,
            valueLabel: "timeout",
            power: ["plan", "battery", "hibernate"],
          },
        ],
      },
    ],
  },
  { id: "extras", icon: "video", tool: true, groups: [] },
  { id: "startupApps", icon: "rocket", tool: true, groups: [] },
  { id: "contextMenu", icon: "cursor", tool: true, groups: [] },
];

export const settingCategories = categories.filter((c) => !c.tool);
export const allItems: readonly Item[] = settingCategories.flatMap((c) => c.groups.flatMap((g) => g.items));
const itemsByKey = new Map(allItems.map((i) => [i.key, i]));
const categoryByKey = new Map(
  settingCategories.flatMap((c) => c.groups.flatMap((g) => g.items.map((i) => [i.key, c] as const))),
);

export const itemOf = (key: string): Item | undefined => itemsByKey.get(key);
export const categoryOfKey = (key: string): Category | undefined => categoryByKey.get(key);
export const categoryById = (id: string): Category | undefined => categories.find((c) => c.id === id);
export const itemsOf = (c: Category): Item[] => c.groups.flatMap((g) => g.items);

// Keys whose change shows only once Explorer restarts.
export const needsExplorerRestart = (key: string): boolean => categoryOfKey(key)?.explorerRestart === true;

// Never counted as a change from the Windows defaults.
export const neverCounted: ReadonlySet<string> = new Set(["privacy.locationServices", "system.storageSense"]);

// Keys of the night-light controls, drawn by the display block instead of plain rows.
export const nightLightKeys: ReadonlySet<string> = new Set(["display.nightLight", "display.nightLightStrength"]);
