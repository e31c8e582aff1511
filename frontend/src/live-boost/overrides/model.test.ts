import { expect, test } from "vitest";
import type { ProcessEntry } from "../advanced/processSnapshot";
import type { CpuLayout } from "../masks";
import { RecommendedMasksSource } from "../runtime/recommended";
import type { MaskOption } from "../runtime/recommended";
import { ScriptedBridge } from "../runtime/scriptedBridge";
import type { SavedMask } from "../store";
import {
  appliedHexMask,
  backStep,
  canSaveSelection,
  confirmProfile,
  filledRecommended,
  installedGameFor,
  maskValidity,
  menuChoice,
  overrideRows,
  processChoices,
  profileTag,
  rowColumns,
  startingTab,
  switchMenu,
  toggledThread,
  wizardGameChoices,
  wizardSelection,
  type WizardDraft,
} from "./model";

const option = (
  mask: string,
  isDefault = false,
  maskKind: "cpu_set" | "affinity" = "cpu_set",
  label = "",
): MaskOption => ({
  label,
  maskKind,
  mask,
  threadCount: 6,
  isDefault,
  description: "",
});
const recommended = [option("5550", true, "cpu_set", "Default"), option("555"), option("ff00")];
const layouts: CpuLayout[] = [
  { name: "All", mask: "ffff", threadCount: 16 },
  { name: "Cache CCD 1", mask: "ff", threadCount: 8 },
  { name: "Cache CCD 2", mask: "ff00", threadCount: 8 },
];
const saved: Record<string, SavedMask> = {
  p: { id: "p", name: "P-Cores only", maskKind: "affinity", mask: "3", createdAt: "2026-01-02T00:00:00.000Z" },
  old: { id: "old", name: "First", maskKind: "cpu_set", mask: "f0", createdAt: "2026-01-01T00:00:00.000Z" },
  zero: { id: "zero", name: "Nothing", maskKind: "cpu_set", mask: "0" },
};

test("the menu: groups in order, a key only in its first group, active marks, and what each option stores", () => {
  const plain = switchMenu({ id: "vexa-recommended" }, recommended, layouts, saved);
  expect(plain.map((o) => [o.group, o.key, o.label, o.active])).toEqual([
    ["recommended", "cpu_set:5550", "Default · 0x5550", true],
    ["recommended", "cpu_set:555", "0x555", false],
    ["recommended", "cpu_set:ff00", "0xff00", false],
    ["layouts", "cpu_set:ffff", "All", false],
    ["layouts", "cpu_set:ff", "Cache CCD 1", false],
    // Cache CCD 2 is ff00, already a recommended option; the zero mask is no option.
    ["saved", "cpu_set:f0", "First", false],
    ["saved", "affinity:3", "P-Cores only", false],
  ]);
  expect(menuChoice(plain[0]!)).toEqual({ id: "vexa-recommended" });
  expect(menuChoice(plain[1]!)).toEqual({ maskKind: "cpu_set", mask: "555", pinnedRecommended: true });
  expect(menuChoice(plain[4]!)).toEqual({ maskKind: "cpu_set", mask: "ff" });
  expect(menuChoice(plain[6]!)).toEqual({ maskKind: "affinity", mask: "3", savedMaskId: "p" });

  const pinned = switchMenu(
    { maskKind: "cpu_set", mask: "0555", pinnedRecommended: true },
    recommended,
    layouts,
    saved,
  );
  expect(pinned.filter((o) => o.active).map((o) => o.key)).toEqual(["cpu_set:555"]);

  // A pinned mask in no group joins "Saved masks" as its own entry; choosing it stores it as custom.
  const stray = switchMenu({ maskKind: "affinity", mask: "00C", pinnedRecommended: true }, recommended, layouts, saved);
  const own = stray.at(-1)!;
  expect([own.group, own.label, own.active]).toEqual(["saved", "0xc", true]);
  expect(stray.filter((o) => o.active)).toHaveLength(1);
  expect(menuChoice(own)).toEqual({ maskKind: "affinity", mask: "c" });

  // Kind counts: the affinity mask ff is not the CPU-set layout ff.
  const custom = switchMenu({ maskKind: "affinity", mask: "ff" }, recommended, layouts, {});
  expect(custom.filter((o) => o.active).map((o) => [o.group, o.key])).toEqual([["saved", "affinity:ff"]]);
  expect(
    switchMenu({ maskKind: "cpu_set", mask: "FF" }, [], layouts, {})
      .filter((o) => o.active)
      .map((o) => o.key),
  ).toEqual(["cpu_set:ff"]);
});

test("profile tags and the save offer", () => {
  const cases: [unknown, unknown][] = [
    [{ id: "vexa-recommended" }, { name: "lbSourceRecommended" }],
    [{ maskKind: "cpu_set", mask: "ff", pinnedRecommended: true }, { name: "cdTagPinned" }],
    [{ maskKind: "affinity", mask: "3", savedMaskId: "p" }, { text: "P-Cores only" }],
    [{ maskKind: "affinity", mask: "3", savedMaskId: "gone" }, { name: "cdTagCustomAffinity" }],
    [{ maskKind: "cpu_set", mask: "3" }, { name: "cdTagCustomCpuSet" }],
  ];
  for (const [selection, tag] of cases) expect(profileTag(selection as never, saved)).toEqual(tag);
  expect(canSaveSelection({ maskKind: "cpu_set", mask: "3" })).toBe(true);
  expect(canSaveSelection({ maskKind: "cpu_set", mask: "00" })).toBe(false);
  expect(canSaveSelection({ maskKind: "cpu_set", mask: "3", pinnedRecommended: true })).toBe(false);
  expect(canSaveSelection({ id: "vexa-recommended" })).toBe(false);
});

test("rows in stored order: installed games by game key, name key or path key; other keys shown as stored", () => {
  const games = [
    { name: "Quake III", full_path: "C:\\Games\\quake3.exe", icon: "q.png" },
    { name: "Notes.exe", full_path: null },
  ];
  expect(installedGameFor("quake3", games)?.name).toBe("Quake III");
  expect(installedGameFor("notes", games)?.name).toBe("Notes.exe");
  const rows = overrideRows(
    {
      zed: { id: "vexa-recommended" },
      quake3: { maskKind: "affinity", mask: "3" },
      notepad: { maskKind: "cpu_set", mask: "1", arbitraryProcess: true },
      odd: 7,
    },
    games,
  );
  expect(rows.map((r) => [r.key, r.name, r.icon, r.runningProcess, r.selection !== null])).toEqual([
    ["zed", "zed", null, false, true],
    ["quake3", "Quake III", "q.png", false, true],
    ["notepad", "notepad", null, true, true],
    ["odd", "odd", null, false, false],
  ]);
});

test("a wizard state becomes the stored selection", () => {
  const game = { name: "Quake III", full_path: "C:\\Games\\quake3.exe" };
  const cases: [WizardDraft, unknown][] = [
    // The recommended step fills in the default mask, so a kept default is pinned too.
    [
      { game, choice: "vexa_recommended", recommendedMask: "5550", recommendedMaskKind: "cpu_set" },
      { maskKind: "cpu_set", mask: "5550", pinnedRecommended: true },
    ],
    [
      { game, choice: "vexa_recommended", recommendedMask: "0", recommendedMaskKind: "cpu_set" },
      { id: "vexa-recommended" },
    ],
    [
      { game, choice: "vexa_recommended", arbitraryProcess: true },
      { id: "vexa-recommended", arbitraryProcess: true },
    ],
    [
      { game, choice: "custom", maskKind: "affinity", mask: "0003" },
      { maskKind: "affinity", mask: "3" },
    ],
    [
      { game, choice: "custom", maskKind: "affinity", mask: "3", savedMaskId: "p" },
      { maskKind: "affinity", mask: "3", savedMaskId: "p" },
    ],
    // A saved mask of another kind or mask, or one that is gone, is not named.
    [
      { game, choice: "custom", maskKind: "cpu_set", mask: "3", savedMaskId: "p" },
      { maskKind: "cpu_set", mask: "3" },
    ],
    [
      { game, choice: "custom", maskKind: "affinity", mask: "7", savedMaskId: "p" },
      { maskKind: "affinity", mask: "7" },
    ],
    [
      { game, choice: "custom", maskKind: "affinity", mask: "7", savedMaskId: "gone" },
      { maskKind: "affinity", mask: "7" },
    ],
    [{ game, choice: "custom", maskKind: "affinity", mask: "0" }, { id: "vexa-recommended" }],
    [
      { game, choice: "custom", maskKind: "cpu_set", mask: "30", arbitraryProcess: true },
      { maskKind: "cpu_set", mask: "30", arbitraryProcess: true },
    ],
  ];
  for (const [draft, stored] of cases) expect(wizardSelection(draft, saved), JSON.stringify(draft)).toEqual(stored);
});

test("the confirm line by choice", () => {
  expect(confirmProfile({ choice: "vexa_recommended" }, saved)).toEqual({ name: "cdConfirmAuto" });
  expect(
    confirmProfile({ choice: "vexa_recommended", recommendedMask: "555", recommendedMaskKind: "cpu_set" }, saved),
  ).toEqual({
    name: "cdConfirmPinned",
    values: { kindLabel: "lbMaskKindValueCpuSet", 0: "555" },
  });
  expect(confirmProfile({ choice: "custom", maskKind: "affinity", mask: "3", savedMaskId: "p" }, saved)).toEqual({
    text: "P-Cores only",
  });
  expect(confirmProfile({ choice: "custom", maskKind: "affinity", mask: "03" }, saved)).toEqual({
    name: "cdConfirmCustom",
    values: { kindLabel: "lbMaskKindValueAffinity", 0: "3" },
  });
});

test("the recommended step keeps a listed pick and otherwise takes the default, else the first", () => {
  expect(filledRecommended({ recommendedMask: "0555", recommendedMaskKind: "cpu_set" }, recommended)).toMatchObject({
    recommendedMask: "0555",
  });
  expect(filledRecommended({ recommendedMask: "555", recommendedMaskKind: "affinity" }, recommended)).toMatchObject({
    recommendedMask: "5550",
    recommendedMaskKind: "cpu_set",
  });
  expect(filledRecommended({}, [option("555", false, "affinity"), option("ff00")])).toMatchObject({
    recommendedMask: "555",
    recommendedMaskKind: "affinity",
  });
  expect(filledRecommended({}, [])).toEqual({});
});

test("Back: to select_game only when the wizard began there; from confirm by choice", () => {
  expect(backStep("profile_choice", {}, true)).toBe("select_game");
  expect(backStep("profile_choice", {}, false)).toBeNull();
  expect(backStep("confirm", { choice: "vexa_recommended" }, true)).toBe("recommended_mask");
  expect(backStep("confirm", { choice: "custom" }, true)).toBe("mask_value");
});

test("mask validity: an affinity mask over every thread is refused, the same CPU set is not", () => {
  const cases: [Parameters<typeof maskValidity>, string][] = [
    [["affinity", "ff", 8], "everyThread"],
    [["cpu_set", "ff", 8], "valid"],
    [["affinity", "7f", 8], "valid"],
    [["affinity", "ffff", 16], "everyThread"],
    [["affinity", "0", 8], "empty"],
    [["cpu_set", undefined, 8], "empty"],
  ];
  for (const [args, want] of cases) expect(maskValidity(...args), JSON.stringify(args)).toBe(want);
});

test("the Hex mask field: unparsable text keeps the mask, the rest is cut to existing processors", () => {
  const cases: [string, string, number, string][] = [
    ["zz", "3", 8, "3"],
    ["", "3", 8, "3"],
    ["1ff", "3", 8, "ff"],
    ["0x00F0", "3", 8, "f0"],
    ["100", "3", 8, "0"],
  ];
  for (const [text, current, n, want] of cases) expect(appliedHexMask(text, current, n), text).toBe(want);
  expect(toggledThread("0", 1, 8)).toBe("2");
  expect(toggledThread("3", 0, 8)).toBe("2");
  expect(toggledThread("0", 127, 128)).toBe(`8${"0".repeat(31)}`);
});

test("processes: one entry per key by path, working set, then PID; sorted by key then PID; PIDs 0 and 4 left out", () => {
  const p = (name: string, pid: number, path: string | null, ws: number | null): ProcessEntry => ({
    name,
    pid,
    working_set_bytes: ws,
    executable_path: path,
    average_cpu_percent: null,
  });
  const list = [
    p("x.exe", 900, "C:\\x.exe", 10),
    p("x.exe", 800, "C:\\x.exe", 10),
    p("b.exe", 20, null, 999),
    p("B.EXE", 30, "C:\\b.exe", 1),
    p("a.exe", 50, "C:\\a.exe", 1),
    p("a.exe", 60, "C:\\a.exe", 5),
    p("System", 4, null, 1),
    p("Idle", 0, null, 1),
  ];
  expect(processChoices(list, "").map((e) => [e.name, e.pid])).toEqual([
    ["a.exe", 60],
    ["B.EXE", 30],
    ["x.exe", 800],
  ]);
  expect(processChoices(list, " X.E").map((e) => e.pid)).toEqual([800]);
});

test("the starting tab of the mask value step", () => {
  const cases: [WizardDraft, string][] = [
    [{ maskKind: "affinity" }, "layout"],
    [{ maskKind: "cpu_set", mask: "00ff" }, "layout"],
    [{ maskKind: "affinity", mask: "3" }, "saved"],
    [{ maskKind: "cpu_set", mask: "3" }, "custom"],
  ];
  for (const [draft, tab] of cases) expect(startingTab(draft, layouts, saved), JSON.stringify(draft)).toBe(tab);
});

test("row arrangement columns stay within 1 to 12 and fill the width", () => {
  expect(rowColumns(16, 560)).toBe(6);
  expect(rowColumns(128, 900)).toBe(11);
  expect(rowColumns(128, 5000)).toBe(12);
  expect(rowColumns(3, 5000)).toBe(3);
  expect(rowColumns(0, 560)).toBe(1);
});

test("recommended masks of one game: asked per key, an answer for an older key dropped, a failure's text kept", async () => {
  const bridge = new ScriptedBridge();
  const source = new RecommendedMasksSource(bridge);
  source.setKey("");
  expect(bridge.calls).toHaveLength(0);
  source.setKey("a");
  source.setKey("b");
  expect(source.snapshot()).toEqual({ masks: [], isLoading: true, error: null });
  expect(bridge.calls.map((c) => c.args)).toEqual([{ game: "a" }, { game: "b" }]);
  bridge.held[0]!.resolve({ masks: [{ maskKind: "cpu_set", mask: "1", isDefault: true }] });
  await Promise.resolve();
  expect(source.snapshot().isLoading).toBe(true);
  bridge.held[1]!.reject(new Error("not ready"));
  await new Promise((r) => setTimeout(r, 0));
  expect(source.snapshot()).toEqual({ masks: [], isLoading: false, error: "not ready" });
});

test("the wizard offers the running game, first, also when the installed list is empty or lacks it", () => {
  const running = { eldenring: { title: "ELDEN RING" }, quake3: { title: "Quake III" } };
  const icons = { eldenring: "data:image/png;base64,AA==" };
  expect(wizardGameChoices([], running, icons)).toEqual([
    { name: "ELDEN RING", full_path: "eldenring", icon: "data:image/png;base64,AA==" },
    { name: "Quake III", full_path: "quake3", icon: null },
  ]);
  // Installed and running: listed once, as installed; its key is the same either way.
  const quake = { name: "Quake III Arena", full_path: "C:\\Games\\Quake III Arena\\quake3.exe", icon: null };
  const choices = wizardGameChoices([quake, { ...quake, name: "Quake III Arena (Beta)" }], running);
  expect(choices.map((g) => g.name)).toEqual(["ELDEN RING", "Quake III Arena"]);
  expect(wizardGameChoices([quake], {})).toEqual([quake]);
});
