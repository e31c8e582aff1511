import { afterEach, beforeEach, expect, test, vi } from "vitest";
import {
  BackgroundIsolationSource,
  idleIsolation,
  idleServiceControl,
  ServiceControlSource,
  type BackgroundIsolationState,
} from "./actors";
import { ScriptedBridge } from "./scriptedBridge";
import { runtimeStatus, warningText, type RuntimeInputs } from "./status";
import { TeardownView, type TeardownInput } from "./teardown";
import { barState, serviceCard, supportedGroups, backgroundControlActive, isolationCard } from "../dashboard/model";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());
const flush = () => vi.advanceTimersByTimeAsync(0);

test("isolation inactive with clearedFailed 2 is releasing for 15 s, then not, though the payloads repeat", async () => {
  const bridge = new ScriptedBridge().answer("get_background_isolation_state", () => idleIsolation);
  const source = new BackgroundIsolationSource(bridge);
  await source.mount();
  const failing = { active: false, isolated: ["a.exe"], clearedFailed: 2 };
  bridge.send("background_isolation_update", failing);
  expect(source.snapshot().isReleasing).toBe(true);
  await vi.advanceTimersByTimeAsync(14999);
  bridge.send("background_isolation_update", failing);
  expect(source.snapshot().isReleasing).toBe(true);
  await vi.advanceTimersByTimeAsync(1);
  expect(source.snapshot().isReleasing).toBe(false);
  bridge.send("background_isolation_update", failing);
  expect(source.snapshot().isReleasing).toBe(false);
  // A payload without failures resets the window; the next failure arms it again.
  bridge.send("background_isolation_update", { active: true, isolated: ["a.exe"] });
  bridge.send("background_isolation_update", failing);
  expect(source.snapshot().isReleasing).toBe(true);
});

test("isolation: a clear with unresolved processes shows cleared once they resolve, and cleared resets after 4 s; the answer after an event is dropped", async () => {
  const bridge = new ScriptedBridge();
  const source = new BackgroundIsolationSource(bridge);
  const mounted = source.mount();
  await flush();
  bridge.send("background_isolation_update", {
    active: false,
    cleared: true,
    unresolvedCount: 1,
    layoutConstraint: { reason: "no_capacity", physicalCoreCount: 0, selectedLogicalCount: 1 },
  });
  expect(source.snapshot().layoutConstraint).toBeNull();
  bridge.send("background_isolation_update", { active: false, cleared: false, unresolvedCount: 0 });
  expect(source.snapshot().cleared).toBe(true);
  bridge.take("get_background_isolation_state").resolve({ active: true, isolated: ["x.exe"] });
  await mounted;
  expect(source.snapshot().active).toBe(false);
  await vi.advanceTimersByTimeAsync(4000);
  expect(source.snapshot().cleared).toBe(false);
});

test("isolation: the service's later reports of nothing isolated keep a shown release for its 4 s; a report of work ends it at once", async () => {
  // Two games ending together: the run for the game left fails (it has exited too), its empty plan
  // releases everything and is reported cleared; the second game's end sends another empty plan,
  // which the service answers with a status that no longer says cleared.
  const quiet = {
    active: false,
    isolated: [],
    cleared: false,
    clearedFailed: 0,
    unresolvedCount: 0,
    preset: "standard",
  };
  const cases: { after: Record<string, unknown>; kept: boolean; card: string }[] = [
    { after: quiet, kept: true, card: "released" },
    { after: { ...quiet, active: true, isolated: ["a.exe"] }, kept: false, card: "active" },
    { after: { ...quiet, isolated: ["a.exe"] }, kept: false, card: "releasing" },
    { after: { ...quiet, isolated: ["a.exe"], clearedFailed: 1 }, kept: false, card: "releasing" },
    { after: { ...quiet, unresolvedCount: 1 }, kept: false, card: "verifying" },
  ];
  for (const { after, kept, card } of cases) {
    const bridge = new ScriptedBridge().answer("get_background_isolation_state", () => idleIsolation);
    const source = new BackgroundIsolationSource(bridge);
    await source.mount();
    bridge.send("background_isolation_update", { ...quiet, cleared: true });
    await vi.advanceTimersByTimeAsync(5);
    bridge.send("background_isolation_update", after);
    expect({ after, cleared: source.snapshot().cleared }).toEqual({ after, cleared: kept });
    expect({ after, card: isolationCard(source.snapshot(), false, false).kind }).toEqual({ after, card });
    await vi.advanceTimersByTimeAsync(3994);
    bridge.send("background_isolation_update", after);
    expect({ after, card: isolationCard(source.snapshot(), false, false).kind }).toEqual({ after, card });
    // Shown for 4 s from the cleared report, not from the later ones.
    await vi.advanceTimersByTimeAsync(1);
    expect({ after, cleared: source.snapshot().cleared }).toEqual({ after, cleared: false });
    bridge.send("background_isolation_update", quiet);
    expect({ after, card: isolationCard(source.snapshot(), false, false).kind }).toEqual({ after, card: "idle" });
    source.unmount();
  }
});

test("isolation: a lost service empties the mask lists and keeps the rest", async () => {
  const bridge = new ScriptedBridge().answer("get_background_isolation_state", () => ({
    active: true,
    isolated: ["a.exe"],
    cpuSetMasks: ["f0"],
  }));
  const source = new BackgroundIsolationSource(bridge);
  source.setConnection({ initialCheckComplete: true, isConnected: true });
  await source.mount();
  await flush();
  expect(source.snapshot().cpuSetMasks).toEqual(["f0"]);
  source.setConnection({ initialCheckComplete: true, isConnected: false });
  expect(source.snapshot()).toMatchObject({
    active: true,
    isolated: ["a.exe"],
    cpuSetMasks: [],
    serviceCpuSetMasks: [],
  });
  bridge.send("background_isolation_update", { active: true, isolated: ["a.exe"], cpuSetMasks: ["f0"] });
  expect(source.snapshot().cpuSetMasks).toEqual([]);
});

test("service control: failed restores with stopped services arm the window; restored resets after 4 s", async () => {
  const bridge = new ScriptedBridge().answer("get_service_control_state", () => idleServiceControl);
  const source = new ServiceControlSource(bridge);
  await source.mount();
  bridge.send("service_control_update", { active: false, stopped: ["Spooler"], restoredFailed: 1 });
  expect(source.snapshot().isReleasing).toBe(true);
  await vi.advanceTimersByTimeAsync(15000);
  expect(source.snapshot().isReleasing).toBe(false);
  bridge.send("service_control_update", { active: false, stopped: [], restored: true });
  await vi.advanceTimersByTimeAsync(3999);
  expect(source.snapshot().restored).toBe(true);
  await vi.advanceTimersByTimeAsync(1);
  expect(source.snapshot().restored).toBe(false);
});

const inputs = (patch: Partial<RuntimeInputs>): RuntimeInputs => ({
  enabled: true,
  coreDirectorMode: "auto",
  windowsStartup: true,
  gameModeCheckSkipped: false,
  games: { "q.exe": { title: "Quake", creation_time: null } },
  customProfilesByGameId: {},
  recommendations: { profilesByGameKey: {}, isLoading: false, error: null },
  serviceControl: idleServiceControl,
  backgroundIsolation: idleIsolation,
  boostStates: {},
  ...patch,
});

test.each([
  ["auto, finished, no profile", {}, ["LIVE_BOOST_NO_RECOMMENDED_PROFILE"]],
  ["auto, loading", { recommendations: { profilesByGameKey: {}, isLoading: true, error: null } }, []],
  ["auto, failed", { recommendations: { profilesByGameKey: {}, isLoading: false, error: "down" } }, []],
  ["manual, unboosted", { coreDirectorMode: "manual" as const }, []],
  ["auto, override stored", { customProfilesByGameId: { q: { id: "vexa-recommended" } } }, []],
  [
    "auto, background control",
    { serviceControl: { ...idleServiceControl, active: true } },
    ["LIVE_BOOST_NO_RECOMMENDED_PROFILE_BACKGROUND_CONTROL_ACTIVE"],
  ],
])("missing-profile warnings: %s", (_, patch, ids) => {
  expect(runtimeStatus(inputs(patch)).missingProfileWarnings.map((w) => w.messageId)).toEqual(ids);
});

test("a target that exited shows no warning; other warnings carry the game name; unknown ids", () => {
  const boosted = (warningMessageId: string) => ({
    "q.exe": {
      gameId: "q.exe",
      gameName: "Quake",
      isBoosted: true,
      appliedProfileId: null,
      profileSource: null,
      maskKind: null,
      mask: null,
      childProcesses: [],
      warning: "x",
      warningMessageId,
      warningSeverity: "warning" as const,
    },
  });
  expect(runtimeStatus(inputs({ boostStates: boosted("LIVE_BOOST_TARGET_EXITED") })).warnings).toEqual([]);
  expect(runtimeStatus(inputs({ boostStates: boosted("LIVE_BOOST_CPU_SET_FAILED") })).warnings).toEqual([
    { variant: "warning", messageId: "LIVE_BOOST_CPU_SET_FAILED", interpolationValues: { processName: "Quake" } },
  ]);
  expect(
    warningText("LIVE_BOOST_CONFLICT_RESOLVED", { conflictingMaskKind: "Affinity", targetMaskKind: "CPU Set" }),
  ).toBe("An existing Affinity setting was removed so the CPU Set profile could be applied.");
  expect(warningText("SOMETHING_NEW", { processName: "Quake" })).toBe(
    "Something went wrong while applying the Zuzi Vizur profile for Quake.",
  );
  expect(warningText("SOMETHING_NEW")).toBe("SOMETHING_NEW");
});

const game = { "q.exe": { title: "Quake", creation_time: null } };
const tdInput = (patch: Partial<TeardownInput>): TeardownInput => ({
  enabled: true,
  games: game,
  boostStates: {},
  serviceControl: idleServiceControl,
  backgroundIsolation: { ...idleIsolation, active: true, isolated: ["a.exe"] },
  ...patch,
});

test("a game closing while isolation reports cleared tears down until both actors are clean for 250 ms, at most 60 s; a new game or switching off ends it", async () => {
  const view = new TeardownView(tdInput({}));
  const cleared: BackgroundIsolationState = { ...idleIsolation, cleared: true, isolated: ["a.exe"], clearedFailed: 1 };
  view.update(tdInput({ games: {}, backgroundIsolation: cleared }));
  expect(view.view().phase).toBe("tearing_down");
  expect(Object.keys(view.view().games)).toEqual(["q.exe"]);
  await vi.advanceTimersByTimeAsync(59999);
  expect(view.view().phase).toBe("tearing_down");
  await vi.advanceTimersByTimeAsync(1);
  expect(view.view().phase).toBe("idle");

  const settle = new TeardownView(tdInput({}));
  settle.update(tdInput({ games: {}, backgroundIsolation: { ...idleIsolation, cleared: true } }));
  await vi.advanceTimersByTimeAsync(249);
  expect(settle.view().phase).toBe("tearing_down");
  await vi.advanceTimersByTimeAsync(1);
  expect(settle.currentPhase).toBe("idle");

  for (const end of [
    tdInput({ games: { "n.exe": { title: "New", creation_time: null } }, backgroundIsolation: cleared }),
    tdInput({ enabled: false, games: {}, backgroundIsolation: cleared }),
  ]) {
    const v = new TeardownView(tdInput({}));
    v.update(tdInput({ games: {}, backgroundIsolation: cleared }));
    v.update(end);
    expect(v.currentPhase).toBe("idle");
    v.dispose();
  }
});

test("status bar: two failed restores with a stopped service and no game are releasing with the services retry text", () => {
  const sc = { ...idleServiceControl, stopped: ["Spooler"], restoredFailed: 2 };
  const status = runtimeStatus(inputs({ games: {}, serviceControl: sc }));
  expect(barState(false, status, sc, idleIsolation)).toEqual({ state: "releasing", retry: "services" });
  expect(serviceCard(sc, false)).toEqual({ kind: "retry", names: ["Spooler"] });
  expect(barState(false, runtimeStatus(inputs({ games: {} })), idleServiceControl, idleIsolation).state).toBe("ready");
  expect(barState(false, runtimeStatus(inputs({ enabled: false })), idleServiceControl, idleIsolation).state).toBe(
    "off",
  );
  expect(barState(false, runtimeStatus(inputs({})), idleServiceControl, idleIsolation).state).toBe(
    "awaitingConfirmation",
  );
});

test("supported games: same-path entries with and without a bracket are one group under the plain name; both presets off means no background control", () => {
  const groups = supportedGroups(
    [
      { name: "Sim (Beta)", full_path: "D:\\Sim.exe" },
      { name: "Sim", full_path: "D:\\sim.exe" },
    ],
    {},
    {},
    "auto",
  );
  expect(groups.map((g) => [g.name, g.keys, g.kind])).toEqual([["Sim", ["sim"], "supported"]]);
  const settings = {
    enabled: true,
    hasCompletedSetup: true,
    customServiceControlPresetsById: {},
    customIsolationPresetsById: {},
  };
  expect(
    backgroundControlActive({
      ...settings,
      serviceOptimizerProfile: "disabled",
      backgroundIsolationPreset: "disabled",
    }),
  ).toBe(false);
  expect(
    backgroundControlActive({
      ...settings,
      serviceOptimizerProfile: "disabled",
      backgroundIsolationPreset: "standard",
    }),
  ).toBe(true);
});
