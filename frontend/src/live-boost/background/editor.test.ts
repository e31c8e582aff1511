import { expect, test } from "vitest";
import type { BackgroundControlPresetDefinitions } from "../../contract/app_records";
import { ScriptedBridge } from "../runtime/scriptedBridge";
import {
  addProcess,
  addService,
  commonServiceOptions,
  coreChoiceSavable,
  coresOf,
  isProtectedService,
  loadCores,
  loadPresetDefinitions,
  missingSavedAnchors,
  runningAppNames,
  seededLists,
  selectedAnchors,
  selectHalf,
} from "./editor";

test.each([
  ["OneSyncSvc_*", "onesyncsvc", true],
  ["OneSyncSvc_*", "OneSyncSvc_1a2b3", true],
  ["OneSyncSvc_*", "onesyncsvc_*", true],
  ["OneSyncSvc_*", " OneSyncSvc_ab ", true],
  ["OneSyncSvc_*", "OneSync", false],
  ["OneSyncSvc_*", "OneSyncSvc_", false],
  ["OneSyncSvc_*", "OneSync_*", false],
  ["OneSyncSvc_*", "OneSyncSvc_x_*", true],
  ["Audiosrv", "audio_*", false],
  ["Audiosrv", "AUDIOSRV", true],
  ["Audiosrv", "  audiosrv ", true],
  ["Audiosrv", "Audiosrv2", false],
  ["Audio_Svc", "audio_*", true],
  ["Audiosrv", "", false],
])("with the protected entry %s, %j protected: %s", (entry, name, expected) => {
  expect(isProtectedService(name, [entry])).toBe(expected);
});

test("nothing is protected without definitions", () => {
  expect(isProtectedService("Winmgmt", [])).toBe(false);
});

const defs: BackgroundControlPresetDefinitions = {
  isolation: {
    standard: { processes: ["Steam.exe"], services: ["WSearch"] },
    creator: { processes: ["obs64.exe"], services: [] },
    extreme: {
      processes: ["chrome.exe", "Chrome.exe", "discord.exe"],
      services: ["WSearch", "Winmgmt", "SysMain", "CDPUserSvc_4f1"],
    },
  },
  serviceControl: {
    recommended: ["Fax"],
    aggressive: ["Fax", "Spooler"],
    maximum: ["Fax", "Spooler", "Audiosrv", "wsearch", "OneSyncSvc_77", "WSearch"],
    protected: ["Audiosrv", "Winmgmt", "OneSyncSvc_*", "CDPUserSvc_*"],
  },
};

test("seeding a tier drops every protected name it lists and keeps each name once", () => {
  expect(seededLists(defs, "serviceControl", "maximum", { processes: ["a.exe"], services: ["Old"] })).toEqual({
    processes: ["a.exe"],
    services: ["Fax", "Spooler", "wsearch"],
  });
  expect(seededLists(defs, "isolation", "extreme", { processes: ["old.exe"], services: ["Old"] })).toEqual({
    processes: ["chrome.exe", "discord.exe"],
    services: ["WSearch", "SysMain"],
  });
});

test("the common-service checklist lists the widest tier, then the protected names, each once", () => {
  expect(commonServiceOptions(defs, "serviceControl")).toEqual([
    { name: "Fax", protected: false },
    { name: "Spooler", protected: false },
    { name: "Audiosrv", protected: true },
    { name: "wsearch", protected: false },
    { name: "OneSyncSvc_77", protected: true },
    { name: "Winmgmt", protected: true },
    { name: "OneSyncSvc_*", protected: true },
    { name: "CDPUserSvc_*", protected: true },
  ]);
  expect(commonServiceOptions(defs, "isolation").map((o) => o.name)).toEqual([
    "WSearch",
    "Winmgmt",
    "SysMain",
    "CDPUserSvc_4f1",
    "Audiosrv",
    "OneSyncSvc_*",
    "CDPUserSvc_*",
  ]);
  expect(commonServiceOptions(null, "isolation")).toEqual([]);
});

test("process entries are kept once by process key, service entries once case-insensitively", () => {
  expect(addProcess(addProcess([], " Discord.exe "), "discord")).toEqual(["Discord.exe"]);
  expect(addProcess(["a"], "  ")).toEqual(["a"]);
  expect(addProcess(["a"], ".exe")).toEqual(["a"]);
  expect(addService(["Fax"], "fax", [])).toEqual({ list: ["Fax"] });
  expect(addService(["Fax"], " Winmgmt ", ["winmgmt"])).toEqual({ list: ["Fax"], refused: "Winmgmt" });
  expect(addService([], " Spooler ", ["winmgmt"])).toEqual({ list: ["Spooler"] });
});

const lp = (logicalProcessor: number, core: number) => ({
  logicalProcessor,
  core,
  lastLevelCache: 0,
  efficiencyClass: 0,
  parked: false,
});
const sixCores = coresOf([5, 4, 3, 2, 1, 0].flatMap((c) => [lp(c * 2 + 1, c), lp(c * 2, c)]));

test("cores are grouped, ordered and anchored on their lowest logical processor", () => {
  expect(sixCores.map((c) => [c.number, c.anchor, c.processors])).toEqual([
    [1, 0, [0, 1]],
    [2, 2, [2, 3]],
    [3, 4, [4, 5]],
    [4, 6, [6, 7]],
    [5, 8, [8, 9]],
    [6, 10, [10, 11]],
  ]);
});

test("Select half takes the last floor(n / 2) cores", () => {
  const half = selectHalf(sixCores);
  expect(sixCores.filter((c) => half.includes(c.anchor)).map((c) => c.number)).toEqual([4, 5, 6]);
  expect(selectHalf(sixCores.slice(0, 3)).length).toBe(1);
  expect(selectHalf(sixCores.slice(0, 1))).toEqual([]);
});

test.each([
  ["automatic", { automatic: true, anchors: [], cores: null }, true],
  ["choosing with none selected", { automatic: false, anchors: [], cores: sixCores }, false],
  ["choosing while the cores are read", { automatic: false, anchors: [2], cores: null }, false],
  ["choosing an existing core", { automatic: false, anchors: [2], cores: sixCores }, true],
  ["choosing only missing cores", { automatic: false, anchors: [3, 40], cores: sixCores }, false],
  ["saved cores kept while none can be read", { automatic: false, anchors: [3], cores: [] }, true],
])("core choice %s savable: %s", (_, choice, expected) => {
  expect(coreChoiceSavable(choice)).toBe(expected);
});

test("only anchors of existing cores count as selected; missing saved ones are noticed", () => {
  const choice = { automatic: false, anchors: [0, 3, 10, 40], cores: sixCores };
  expect(selectedAnchors(choice)).toEqual([0, 10]);
  expect(missingSavedAnchors(choice)).toBe(true);
  expect(missingSavedAnchors({ ...choice, anchors: [0] })).toBe(false);
  expect(missingSavedAnchors({ ...choice, cores: [] })).toBe(false);
});

test("the running-app picker lists each process key once, never PIDs 0 or 4, sorted and filtered", () => {
  const p = (name: string, pid: number) => ({
    name,
    pid,
    working_set_bytes: null,
    executable_path: null,
    average_cpu_percent: null,
  });
  const list = [
    p("System Idle Process", 0),
    p("System", 4),
    p("notepad.exe", 10),
    p("Notepad.EXE", 11),
    p("chrome.exe", 12),
    p("Zed.exe", 13),
    p("audiodg.exe", 14),
  ];
  expect(runningAppNames(list, "")).toEqual(["audiodg.exe", "chrome.exe", "notepad.exe", "Zed.exe"]);
  expect(runningAppNames(list, " NOTE ")).toEqual(["notepad.exe"]);
  expect(runningAppNames(list, "system")).toEqual([]);
});

test("definitions are read once per call; a failure or a malformed answer is logged and gives none", async () => {
  const bridge = new ScriptedBridge().answer("get_background_control_preset_definitions", () => defs);
  expect(await loadPresetDefinitions(bridge)).toEqual(defs);
  bridge.answer("get_background_control_preset_definitions", () => {
    throw new Error("pipe closed");
  });
  expect(await loadPresetDefinitions(bridge)).toBeNull();
  bridge.answer("get_background_control_preset_definitions", () => ({ isolation: {} }));
  expect(await loadPresetDefinitions(bridge)).toBeNull();
  expect(bridge.log[0]).toBe("[CustomPresetsManager] preset definitions unavailable: pipe closed");
  expect(bridge.log[1]).toMatch(/^\[CustomPresetsManager\] preset definitions unavailable: /);
});

test("unreadable cores are logged and count as none", async () => {
  const bridge = new ScriptedBridge().answer("get_cpu_thread_status", () => {
    throw new Error("no CPU sets");
  });
  expect(await loadCores(bridge)).toEqual([]);
  expect(bridge.log).toEqual(["[IsolationCpuAllocation] CPU topology unavailable: no CPU sets"]);
  bridge.answer("get_cpu_thread_status", () => [lp(1, 0), lp(0, 0)]);
  expect(await loadCores(bridge)).toEqual([{ anchor: 0, number: 1, processors: [0, 1] }]);
});
