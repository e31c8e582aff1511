import { beforeEach, expect, test } from "vitest";
import { installMemoryStorage, otherTabWrites, removeMemoryStorage } from "../shell/testing/memoryStorage";
import {
  createLiveBoostStore,
  newEntryId,
  persistedKeys,
  profileSelection,
  selectIsolationPresets,
  selectSavedMasks,
  syncLiveBoostStore,
  validateSettings,
  type LiveBoostStore,
} from "./store";

let ids = 0;
let store: LiveBoostStore;
const now = new Date("2026-12-19T10:00:00.000Z");
beforeEach(() => {
  ids = 0;
  store = createLiveBoostStore({ now: () => now, newId: () => `id-${++ids}` });
});
const act = () => store.getState().actions;

test("saving a mask the store holds in another spelling keeps the old entry; another kind is a new one", () => {
  store.setState({
    savedMasksByName: {
      old: { id: "old", name: "Cache CCD", maskKind: "cpu_set", mask: "ff", createdAt: "2026-01-01T00:00:00Z" },
    },
  });
  expect(act().saveMask(" P-Cores ", "cpu_set", "00FF")).toBe("old");
  expect(store.getState().savedMasksByName.old!.name).toBe("Cache CCD");
  const id = act().saveMask("P-Cores", "affinity", "00FF");
  expect(id).toBe("id-1");
  expect(store.getState().savedMasksByName[id]).toEqual({
    id,
    name: "P-Cores",
    maskKind: "affinity",
    mask: "ff",
    createdAt: now.toISOString(),
  });
  expect(act().saveMask("  ", "cpu_set", "f0")).toBe("");
  expect(act().saveMask("Zero", "cpu_set", "000")).toBe("");
  expect(act().saveMask("Junk", "cpu_set", "xyz")).toBe("");
});

test("removing a saved mask used by two overrides keeps both overrides' kind and mask", () => {
  store.setState({
    savedMasksByName: { m: { id: "m", name: "CCD0", maskKind: "cpu_set", mask: "ff" } },
    customProfilesByGameId: {
      a: { maskKind: "cpu_set", mask: "ff", savedMaskId: "m" },
      b: { maskKind: "affinity", mask: "0f", savedMaskId: "m", arbitraryProcess: true },
      c: { id: "vexa-recommended" },
    },
  });
  act().removeMask("m");
  const s = store.getState();
  expect(s.savedMasksByName).toEqual({});
  expect(s.customProfilesByGameId).toEqual({
    a: { maskKind: "cpu_set", mask: "ff" },
    b: { maskKind: "affinity", mask: "0f", arbitraryProcess: true },
    c: { id: "vexa-recommended" },
  });
});

test("renaming a mask ignores empty names, unknown ids and the same name", () => {
  store.setState({ savedMasksByName: { m: { id: "m", name: "CCD0", maskKind: "cpu_set", mask: "ff" } } });
  const before = store.getState().savedMasksByName;
  for (const [id, name] of [
    ["m", "  "],
    ["x", "New"],
    ["m", " CCD0 "],
  ] as const)
    act().renameMask(id, name);
  expect(store.getState().savedMasksByName).toBe(before);
  act().renameMask("m", " Fast cores ");
  expect(store.getState().savedMasksByName.m!.name).toBe("Fast cores");
});

test("removing the presets in use falls back to the standard tiers", () => {
  const iso = act().saveIsolationPreset(
    "Mine",
    ["Discord.exe", "discord", '"C:\\Apps\\Discord.EXE"'],
    [" WSearch ", "WSearch"],
    {
      excludedProcesses: [],
      cpuCoreAnchors: [4, 0, 4],
    },
  );
  expect(store.getState().customIsolationPresetsById[iso]).toEqual({
    id: iso,
    name: "Mine",
    processes: ["Discord.exe"],
    services: ["WSearch"],
    cpuCoreAnchors: [0, 4],
    createdAt: now.toISOString(),
  });
  const svc = act().saveServiceControlPreset("Few", ["Spooler"]);
  act().setBackgroundIsolationPreset(`custom:${iso}`);
  act().setServiceOptimizerProfile(`custom:${svc}`);
  act().removeIsolationPreset(iso);
  act().removeServiceControlPreset(svc);
  expect(store.getState().backgroundIsolationPreset).toBe("standard");
  expect(store.getState().serviceOptimizerProfile).toBe("recommended");
  expect(act().saveIsolationPreset(" ", [], [])).toBe("");
});

test("updating an isolation preset: empty names ignored, empty anchors remove the field", () => {
  const id = act().saveIsolationPreset("Mine", ["a.exe"], [], { cpuCoreAnchors: [2], excludedProcesses: ["b.exe"] });
  act().updateIsolationPreset(id, { name: "  ", processes: ["x.exe", "X"], cpuCoreAnchors: null });
  const p = store.getState().customIsolationPresetsById[id]!;
  expect(p.name).toBe("Mine");
  expect(p.processes).toEqual(["x.exe"]);
  expect(p.excludedProcesses).toEqual(["b.exe"]);
  expect("cpuCoreAnchors" in p).toBe(false);
  act().updateIsolationPreset("missing", { name: "New" });
  expect(Object.keys(store.getState().customIsolationPresetsById)).toEqual([id]);
});

test("setup completion, restart and the used-before flag", () => {
  store.setState({ isAdvancedOpen: true, pendingArbitraryOverride: true, setupContext: "from_optimizer" });
  act().completeSetup({ enabled: true, hasCompletedSetup: true, coreDirectorMode: "manual" });
  let s = store.getState();
  expect([s.enabled, s.hasCompletedSetup, s.hasUsedBefore, s.coreDirectorMode, s.lastSetupCompletedAt]).toEqual([
    true,
    true,
    true,
    "manual",
    now.toISOString(),
  ]);
  expect([s.isAdvancedOpen, s.pendingArbitraryOverride, s.setupContext]).toEqual([false, false, "from_optimizer"]);
  act().setEnabled(false);
  act().restartSetup("restart_setup");
  s = store.getState();
  expect([s.hasCompletedSetup, s.hasUsedBefore, s.currentStep, s.setupContext]).toEqual([
    false,
    true,
    "overview",
    "restart_setup",
  ]);
});

test.each([
  [{ id: "vexa-recommended" }, { id: "vexa-recommended" }],
  [
    { maskKind: "cpu_set", mask: "ff", pinnedRecommended: true },
    { maskKind: "cpu_set", mask: "ff", pinnedRecommended: true },
  ],
  [
    { maskKind: "affinity", mask: "0f", savedMaskId: "m", arbitraryProcess: true },
    { maskKind: "affinity", mask: "0f", savedMaskId: "m", arbitraryProcess: true },
  ],
  [{ id: "other" }, null],
  [{ maskKind: "group", mask: "ff" }, null],
  [{ maskKind: "cpu_set", mask: 255 }, null],
  ["vexa-recommended", null],
])("stored selection %j reads as %j", (stored, read) => {
  expect(profileSelection(stored)).toEqual(read);
});

test("a synchronised document is validated before a view sees it", () => {
  const s = validateSettings({
    enabled: "yes",
    coreDirectorMode: "turbo",
    backgroundIsolationPreset: "custom:gone",
    serviceOptimizerProfile: "custom:",
    customProfilesByGameId: { game: { weird: true } },
    savedMasksByName: {
      ok: { id: "ok", name: "A", maskKind: "cpu_set", mask: "f", createdAt: 7 },
      bad: { id: "bad", name: "B", maskKind: "x", mask: "f" },
    },
    customIsolationPresetsById: {
      keep: { id: "keep", name: "K", processes: [], services: [], cpuCoreAnchors: null },
      wrongId: { id: "other", name: "W", processes: [], services: [] },
      badAnchor: { id: "badAnchor", name: "B", processes: [], services: [], cpuCoreAnchors: [4294967296] },
      badList: { id: "badList", name: "L", processes: [1], services: [] },
    },
    customServiceControlPresetsById: [],
  });
  expect(s.enabled).toBe(false);
  expect(s.coreDirectorMode).toBe("auto");
  expect(s.backgroundIsolationPreset).toBe("disabled");
  expect(s.serviceOptimizerProfile).toBe("disabled");
  expect(s.customProfilesByGameId).toEqual({ game: { weird: true } });
  expect(s.savedMasksByName).toEqual({ ok: { id: "ok", name: "A", maskKind: "cpu_set", mask: "f" } });
  expect(Object.keys(s.customIsolationPresetsById!)).toEqual(["keep"]);
  expect(s.customServiceControlPresetsById).toEqual({});
  expect(
    validateSettings({
      backgroundIsolationPreset: "custom:keep",
      customIsolationPresetsById: s.customIsolationPresetsById,
    }).backgroundIsolationPreset,
  ).toBe("custom:keep");
});

test("map reads return a frozen empty map for a value that is not an object, the same map while unchanged", () => {
  store.setState({ savedMasksByName: "broken" as never, customIsolationPresetsById: [] as never });
  const masks = selectSavedMasks(store.getState());
  expect(masks).toEqual({});
  expect(Object.isFrozen(masks)).toBe(true);
  expect(Object.isFrozen(selectIsolationPresets(store.getState()))).toBe(true);
  store.setState({ savedMasksByName: { m: { id: "m", name: "A", maskKind: "cpu_set", mask: "f" } } });
  expect(selectSavedMasks(store.getState())).toBe(selectSavedMasks(store.getState()));
});

test("ids without a UUID source take the entry form", () => {
  expect(
    newEntryId(
      () => 0.5,
      () => 36 ** 3,
      null,
    ),
  ).toBe("entry-1000-iiiiiiii");
  expect(newEntryId(Math.random, Date.now, () => "uuid")).toBe("uuid");
});

test("the document holds only the persisted keys, written only when one of them changes", async () => {
  installMemoryStorage();
  localStorage.setItem(
    "vexa-store:live_boost",
    JSON.stringify({ enabled: true, hasCompletedSetup: true, coreDirectorMode: "manual" }),
  );
  const handle = syncLiveBoostStore(store);
  await handle.start();
  expect(store.getState().coreDirectorMode).toBe("manual");
  const writes: string[] = [];
  const setItem = localStorage.setItem.bind(localStorage);
  localStorage.setItem = (k, v) => {
    writes.push(v);
    setItem(k, v);
  };
  act().setStep("startup");
  act().openAdvanced();
  act().restartSetup("first_use");
  act().setCoreDirectorMode("auto");
  expect(writes).toHaveLength(2);
  const doc = JSON.parse(writes.at(-1)!) as Record<string, unknown>;
  expect(Object.keys(doc).sort()).toEqual([...persistedKeys].filter((k) => k !== "lastSetupCompletedAt").sort());
  expect(doc.hasCompletedSetup).toBe(false);
  expect(doc.coreDirectorMode).toBe("auto");
  // Another window names a custom preset that does not exist.
  otherTabWrites("vexa-store:live_boost", JSON.stringify({ ...doc, backgroundIsolationPreset: "custom:gone" }));
  expect(store.getState().backgroundIsolationPreset).toBe("disabled");
  handle.stop();
  removeMemoryStorage();
});
