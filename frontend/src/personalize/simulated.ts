// The personalise commands of the simulated back-end (outside the shell): a Windows 11 23H2 PC
// (build 22631) with Widgets installed, a balanced power plan on a laptop, two displays, and three
// settings changed from the defaults. State lives in memory for the life of the page. Query
// switches (mock_personalize takes a comma list):
//   mock_personalize=one_display     a single display
//   mock_personalize=no_displays     the displays cannot be read
//   mock_personalize=build22000      the PC runs build 22000 without the taskbar position
//   mock_personalize_fail=KEY:CODE   writing KEY fails with CODE (comma list)
import type { DisplayInfo, WindowsCustomizeStatus } from "../contract/personalize";
import statusFixture from "../contract/fixtures/received/windows_customize_status.json";
import { registerSimulatedCommands } from "../shell/simulated/backend";
import { allItems } from "./catalogue";
import { valueOf, withValue } from "./rules";
import { registerContextMenuCommands } from "./simulatedContextMenu";
import { registerStartupCommands } from "./simulatedStartup";

const query = (name: string) =>
  typeof location === "undefined" ? null : new URLSearchParams(location.search).get(name);
const flag = (name: string) => (query("mock_personalize") ?? "").split(",").includes(name);

const modes = (sizes: [number, number][], rates: number[]) =>
  sizes.flatMap(([width, height]) => rates.map((refresh) => ({ width, height, refresh })));

export function sampleMonitors(): DisplayInfo[] {
  return [
    {
      id: "0:1:0",
      name: "DELL S2721DGF",
      number: 1,
      hdrSupported: true,
      hdrEnabled: false,
      width: 2560,
      height: 1440,
      refresh: 144,
      modes: [
        ...modes([[2560, 1440]], [165, 144, 120, 60]),
        ...modes(
          [
            [1920, 1080],
            [1280, 720],
          ],
          [144, 120, 60],
        ),
      ],
    },
    {
      id: "0:2:0",
      name: "LG 24MP59G",
      number: 2,
      hdrSupported: false,
      hdrEnabled: false,
      width: 1920,
      height: 1080,
      refresh: 60,
      modes: modes(
        [
          [1920, 1080],
          [1280, 720],
        ],
        [75, 60],
      ),
    },
  ];
}

// The Windows defaults of a fresh install (every switch on unless Windows ships it off).
export function sampleDefaults(): WindowsCustomizeStatus {
  const off = new Set([
    "explorer.hiddenFiles",
    "explorer.compactView",
    "explorer.showAllFolders",
    "explorer.openToThisPc",
    "explorer.classicContextMenu",
    "explorer.detailedCopyDialog",
    "explorer.restoreFolderWindows",
    "explorer.recycleConfirm",
    "taskbar.autoHide",
    "taskbar.leftAlign",
    "taskbar.secondsInClock",
    "taskbar.endTask",
    "taskbar.shareAnyWindow",
    "taskbar.allDisplays",
    "taskbar.lastActiveClick",
    "taskbar.clockInNotificationCenter",
    "start.hideUserInfo",
    "desktop.thisPc",
    "desktop.userFiles",
    "desktop.network",
    "desktop.controlPanel",
    "desktop.godMode",
    "look.alwaysShowScrollbars",
    "display.nightLight",
    "display.easeCursorMovement",
    "system.clipboardHistory",
    "system.storageSense",
    "system.delayFeatureUpdates",
    "system.blockAutoRestart",
    "privacy.recall",
    "start.folders.documents",
    "start.folders.downloads",
    "start.folders.pictures",
    "start.folders.music",
    "start.folders.videos",
    "start.folders.network",
    "start.folders.personal",
    "start.folders.fileExplorer",
    "lockScreen.widgets",
    "look.darkWindows",
    "look.darkApps",
    "look.accentOnStartAndTaskbar",
    "look.accentOnTitleBars",
  ]);
  // The contract's fixture gives every field in the record's order.
  const base = structuredClone((statusFixture as unknown as WindowsCustomizeStatus[])[0]!);
  let status: WindowsCustomizeStatus = {
    ...base,
    windowsBuild: 22631,
    installedPackages: ["MicrosoftWindows.Client.WebExperience_cw5n1h2txyewy", "Microsoft.Copilot_8wekyb3d8bbwe"],
    start: { ...base.start, layoutOptionsSupported: false },
    taskbar: { ...base.taskbar, locationSupported: true },
    power: {
      ...base.power,
      planId: "381b4222-f694-41f0-9685-ff5bb260df2e",
      planName: "Balanced",
      planReadable: true,
      sleepSupported: true,
      hibernateSupported: true,
      hasBattery: true,
    },
    display: { ...base.display, monitors: sampleMonitors(), monitorsError: null },
  };
  const choices: Record<string, number> = {
    "start.menuSize": 0,
    "start.layoutMode": 0,
    "start.allAppsViewMode": 0,
    "taskbar.searchMode": 2,
    "taskbar.location": 3,
    "taskbar.taskbarSize": 1,
    "taskbar.smallerIcons": 2,
    "taskbar.combineMode": 0,
    "desktop.controlPanelView": 0,
    "multitasking.altTabMode": 2,
    "display.nightLightStrength": 48,
    "power.screenOffPluggedIn": 600,
    "power.sleepPluggedIn": 1800,
    "power.hibernatePluggedIn": 10800,
    "power.screenOffBattery": 300,
    "power.sleepBattery": 900,
    "power.hibernateBattery": 3600,
  };
  for (const item of allItems)
    status = withValue(status, item.key, item.kind === "bool" ? !off.has(item.key) : (choices[item.key] ?? 0));
  return status;
}

export function sampleStatus(): WindowsCustomizeStatus {
  let status = sampleDefaults();
  status = withValue(status, "explorer.hiddenFiles", true);
  status = withValue(status, "taskbar.widgets", false);
  status = withValue(status, "power.screenOffPluggedIn", 1800);
  return status;
}

const sectionNames = [
  "start",
  "taskbar",
  "explorer",
  "look",
  "desktop",
  "display",
  "multitasking",
  "lockScreen",
  "suggestions",
  "privacy",
  "system",
  "power",
] as const;

export function registerPersonalizeCommands(): void {
  registerStartupCommands();
  registerContextMenuCommands();
  let status = sampleStatus();
  if (flag("one_display"))
    status = { ...status, display: { ...status.display, monitors: status.display.monitors.slice(0, 1) } };
  if (flag("no_displays"))
    status = { ...status, display: { ...status.display, monitors: [], monitorsError: "displays_unreadable" } };
  if (flag("build22000"))
    status = { ...status, windowsBuild: 22000, taskbar: { ...status.taskbar, locationSupported: false } };
  const defaults = { ...sampleDefaults(), windowsBuild: status.windowsBuild };
  const failures = new Map(
    (query("mock_personalize_fail") ?? "")
      .split(",")
      .filter((p) => p.includes(":"))
      .map((p) => [p.slice(0, p.indexOf(":")), p.slice(p.indexOf(":") + 1)] as const),
  );
  let pending: { id: string; before: DisplayInfo[] } | null = null;
  let changeCount = 0;

  const write = (key: unknown, value: unknown, kind: "boolean" | "number") => {
    if (typeof key !== "string" || typeof value !== kind) throw new Error("invalid args");
    const current = valueOf(status, key);
    if (current === undefined) throw "unknown_setting";
    const failure = failures.get(key);
    if (failure) throw failure;
    status = withValue(status, key, value as boolean | number);
  };
  const setMonitors = (monitors: DisplayInfo[]) => (status = { ...status, display: { ...status.display, monitors } });

  registerSimulatedCommands({
    get_windows_customize_status: () => status,
    get_windows_customize_defaults: () => defaults,
    get_windows_customize_sections: (args) => {
      const asked = Array.isArray(args.sections) ? (args.sections as string[]) : [];
      const out: Record<string, unknown> = {};
      for (const name of sectionNames) {
        if (!asked.includes(name)) continue;
        if (name === "display") {
          const { monitors: _m, monitorsError: _e, ...display } = status.display;
          out.display = display;
        } else out[name] = status[name];
      }
      if (asked.includes("monitors")) {
        out.monitors = status.display.monitors;
        out.monitorsError = status.display.monitorsError;
      }
      return out;
    },
    set_windows_customize_bool: (args) => {
      write(args.key, args.enabled, "boolean");
      return args.key === "desktop.recycleBin";
    },
    set_windows_customize_choice: (args) => {
      write(args.key, args.value, "number");
      return false;
    },
    apply_windows_customize_changes: (args) => {
      const changes = Array.isArray(args.changes) ? (args.changes as Record<string, unknown>[]) : [];
      const failed: { key: string; error: string }[] = [];
      for (const c of changes) {
        try {
          write(c.key, c.kind === "bool" ? c.enabled : c.value, c.kind === "bool" ? "boolean" : "number");
        } catch (e) {
          failed.push({ key: String(c.key), error: String(e) });
        }
      }
      return { applied: changes.length - failed.length, failed, explorerRestarted: false };
    },
    restart_windows_explorer: () => null,
    open_windows_customize_settings: () => null,
    set_windows_customize_hdr: (args) => {
      setMonitors(
        status.display.monitors.map((m) => (m.id === args.id ? { ...m, hdrEnabled: Boolean(args.enabled) } : m)),
      );
      return null;
    },
    set_windows_customize_resolution: (args) => {
      if (pending) throw "display_change_pending";
      const target = status.display.monitors.find((m) => m.id === args.id);
      if (!target) throw "unknown_display";
      if (!target.modes.some((m) => m.width === args.width && m.height === args.height && m.refresh === args.refresh))
        throw "unsupported_resolution";
      pending = { id: `change-${++changeCount}`, before: status.display.monitors };
      setMonitors(
        status.display.monitors.map((m) =>
          m.id === args.id
            ? { ...m, width: Number(args.width), height: Number(args.height), refresh: Number(args.refresh) }
            : m,
        ),
      );
      return { id: pending.id, revertAfterMs: 15000 };
    },
    swap_windows_customize_resolutions: () => {
      if (pending) throw "display_change_pending";
      const [a, b] = [...status.display.monitors].sort((x, y) => x.number - y.number);
      if (!a || !b) throw "two_displays_required";
      pending = { id: `change-${++changeCount}`, before: status.display.monitors };
      setMonitors(
        status.display.monitors.map((m) =>
          m.id === a.id
            ? { ...m, width: b.width, height: b.height }
            : m.id === b.id
              ? { ...m, width: a.width, height: a.height }
              : m,
        ),
      );
      return { id: pending.id, revertAfterMs: 15000 };
    },
    keep_windows_customize_display_change: (args) => {
      if (!pending || pending.id !== args.id) throw "display_change_expired";
      pending = null;
      return null;
    },
    revert_windows_customize_display_change: (args) => {
      if (pending && pending.id === args.id) setMonitors(pending.before);
      pending = null;
      return null;
    },
  });
}
