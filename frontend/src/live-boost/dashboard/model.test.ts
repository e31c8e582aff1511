import { expect, test } from "vitest";
import {
  idleIsolation,
  idleServiceControl,
  type BackgroundIsolationState,
  type ServiceControlState,
} from "../runtime/actors";
import type { RuntimeEntry } from "../runtime/status";
import {
  barState,
  cleanupRetry,
  constraintLines,
  groupTag,
  isolationCard,
  serviceCard,
  statusLine,
  supportedGroups,
  warningLine,
} from "./model";
import { runtimeStatus } from "../runtime/status";

const sc = (p: Partial<ServiceControlState>): ServiceControlState => ({ ...idleServiceControl, ...p });
const bi = (p: Partial<BackgroundIsolationState>): BackgroundIsolationState => ({ ...idleIsolation, ...p });

test.each([
  [
    "active with names",
    sc({ active: true, stopped: ["WSearch", "Spooler", "WSearch"] }),
    true,
    { kind: "active", names: ["Spooler", "WSearch"] },
  ],
  [
    "releasing while a game runs",
    sc({ isReleasing: true, stopped: ["A"], restoredFailed: 1 }),
    true,
    { kind: "releasing", names: ["A"], whilePlaying: true },
  ],
  [
    "inactive with names, no failure",
    sc({ stopped: ["A"] }),
    false,
    { kind: "releasing", names: ["A"], whilePlaying: false },
  ],
  ["retry", sc({ stopped: ["Spooler"], restoredFailed: 2 }), false, { kind: "retry", names: ["Spooler"] }],
  ["restored", sc({ restored: true }), false, { kind: "restored" }],
  ["active, nothing to pause", sc({ active: true }), true, { kind: "idle", active: true }],
  ["idle", sc({}), false, { kind: "idle", active: false }],
])("Service Control card: %s", (_, state, detected, card) => {
  expect(serviceCard(state, detected)).toEqual(card);
});

test.each([
  [
    "active",
    bi({ active: true, isolated: ["b.exe", "a.exe", "b.exe"] }),
    false,
    { kind: "active", names: ["a.exe", "b.exe"], withText: true },
  ],
  [
    "active with a constraint",
    bi({ active: true, isolated: ["a.exe"] }),
    true,
    { kind: "active", names: ["a.exe"], withText: false },
  ],
  ["a constraint alone", bi({ active: true }), true, { kind: "constraint" }],
  [
    "releasing",
    bi({ isReleasing: true, isolated: ["a.exe"], clearedFailed: 1 }),
    false,
    { kind: "releasing", names: ["a.exe"], whilePlaying: false },
  ],
  ["not released", bi({ isolated: ["a.exe"], clearedFailed: 1 }), false, { kind: "notReleased", names: ["a.exe"] }],
  ["verifying", bi({ unresolvedCount: 2 }), false, { kind: "verifying" }],
  ["released", bi({ cleared: true }), false, { kind: "released" }],
  ["active, nothing isolated", bi({ active: true }), false, { kind: "idle", active: true }],
  ["idle", bi({}), false, { kind: "idle", active: false }],
])("Background Isolation card: %s", (_, state, constraint, card) => {
  expect(isolationCard(state, false, constraint)).toEqual(card);
});

test("clean-up retries: services, processes or both; none while releasing", () => {
  const services = sc({ stopped: ["A"], restoredFailed: 1 });
  const processes = bi({ unresolvedCount: 1 });
  expect([
    cleanupRetry(services, idleIsolation),
    cleanupRetry(idleServiceControl, processes),
    cleanupRetry(services, processes),
  ]).toEqual(["services", "processes", "both"]);
  expect(cleanupRetry({ ...services, isReleasing: true }, { ...processes, isReleasing: true })).toBeNull();
});

const entry = (p: Partial<RuntimeEntry>): RuntimeEntry => ({
  gameId: "g.exe",
  gameName: "G",
  isAwaitingCoreDirector: false,
  isBoosted: false,
  appliedProfileId: null,
  profileSource: null,
  maskKind: null,
  childProcesses: [],
  warning: null,
  warningMessageId: null,
  warningInterpolationValues: null,
  warningSeverity: null,
  warningKind: null,
  ...p,
});

test.each([
  ["tear-down first", entry({ isAwaitingCoreDirector: true }), true, "missing", false, "auto", { kind: "closing" }],
  [
    "missing profile before waiting",
    entry({ isAwaitingCoreDirector: true }),
    false,
    "missing",
    false,
    "auto",
    { kind: "missingProfile", text: "missing" },
  ],
  [
    "waiting",
    entry({ isAwaitingCoreDirector: true }),
    false,
    null,
    false,
    "manual",
    { kind: "text", name: "lbWaitingCoreDirector" },
  ],
  ["manual, nothing applied", entry({}), false, null, false, "manual", { kind: "text", name: "lbNoOverrideSet" }],
  ["off", entry({}), false, null, false, "disabled", { kind: "text", name: "lbCoreDirectorIsOff" }],
  [
    "override with affinity",
    entry({ isBoosted: true, profileSource: "user_override", maskKind: "affinity" }),
    false,
    null,
    false,
    "auto",
    { kind: "source", label: "lbSourceOverride", maskKind: "lbMaskKindAffinityMask" },
  ],
  [
    "background control only",
    entry({}),
    false,
    null,
    true,
    "manual",
    { kind: "source", label: "lbNoProfileApplied", maskKind: null },
  ],
] as const)("game card status line: %s", (_, e, tearingDown, missing, backgroundControl, mode, line) => {
  expect(statusLine(e, tearingDown, missing, backgroundControl, mode)).toEqual(line);
});

test("the second warning line: label and colour by severity and kind", () => {
  expect(warningLine(entry({ warning: "w", warningSeverity: "warning" }))).toEqual({
    label: "lbCouldNotApply",
    tone: "danger",
  });
  expect(warningLine(entry({ warning: "w", warningSeverity: "info", warningKind: "conflict_resolved" }))).toEqual({
    label: "lbHeadsUp",
    tone: "neutral",
  });
  expect(warningLine(entry({ warning: "w", warningSeverity: "info" }))).toEqual({
    label: "lbPartialBoost",
    tone: "warning",
  });
  expect(warningLine(entry({ warning: "w" }))).toBeNull();
});

test("status bar states, first match wins", () => {
  const base = {
    enabled: true,
    coreDirectorMode: "auto" as const,
    windowsStartup: true,
    gameModeCheckSkipped: false,
    games: {},
    customProfilesByGameId: {},
    recommendations: { profilesByGameKey: {}, isLoading: false, error: null },
    serviceControl: idleServiceControl,
    backgroundIsolation: idleIsolation,
    boostStates: {},
  };
  const game = { "g.exe": { title: "G", creation_time: null } };
  const boosted = {
    "g.exe": {
      gameId: "g.exe",
      gameName: "G",
      isBoosted: true,
      appliedProfileId: null,
      profileSource: null,
      maskKind: null,
      mask: null,
      childProcesses: [],
    },
  };
  const cases: [string, Parameters<typeof runtimeStatus>[0], boolean, string][] = [
    ["tear-down", { ...base, games: game, boostStates: boosted }, true, "releasing"],
    ["boosting", { ...base, games: game, boostStates: boosted }, false, "boosting"],
    ["background control", { ...base, games: game, serviceControl: sc({ active: true }) }, false, "backgroundControl"],
    ["pending release, no game", { ...base, backgroundIsolation: bi({ isolated: ["a.exe"] }) }, false, "releasing"],
    ["off", { ...base, enabled: false }, false, "off"],
    ["ready", base, false, "ready"],
    ["awaiting", { ...base, games: game }, false, "awaitingConfirmation"],
    ["not optimized", { ...base, coreDirectorMode: "disabled", games: game }, false, "notOptimized"],
  ];
  for (const [name, input, tearingDown, state] of cases)
    expect([
      name,
      barState(tearingDown, runtimeStatus(input), input.serviceControl, input.backgroundIsolation).state,
    ]).toEqual([name, state]);
});

test("supported games: a custom group with a recommendation, and recommendations only in mode auto", () => {
  const installed = [
    { name: "A", full_path: "C:\\a.exe", icon: null },
    { name: "A", full_path: "D:\\a2.exe", icon: "data:image/png;base64,x" },
    { name: "B", full_path: "C:\\b.exe" },
  ];
  const profiles = {
    a2: {
      masks: [{ label: "", maskKind: "cpu_set" as const, mask: "f", threadCount: 4, isDefault: true, description: "" }],
    },
  };
  const auto = supportedGroups(installed, { a: { id: "vexa-recommended" } }, profiles, "auto");
  expect(auto.map((g) => [g.name, g.keys, g.icon, groupTag(g)])).toEqual([
    ["A", ["a", "a2"], "data:image/png;base64,x", "lbTagCustomAndCoreDirector"],
    ["B", ["b"], null, "lbTagCompatible"],
  ]);
  expect(supportedGroups(installed, {}, profiles, "manual").map(groupTag)).toEqual([
    "lbTagCompatible",
    "lbTagCompatible",
  ]);
});

test.each([
  ["unverified, mode off", "unverified_separation", "disabled", "lbConstraintUnverifiedOff", null],
  ["unverified", "unverified_separation", "auto", "lbConstraintUnverified", "lbConstraintKeepApart"],
  ["sharing SMT", "sharing_smt", "auto", "lbConstraintSharingSmt", "lbConstraintResumes"],
  ["reduced", "reduced_capacity", "manual", "lbConstraintReduced", "lbConstraintResumes"],
  ["no capacity", "no_capacity", "auto", "lbConstraintNoCapacity", "lbConstraintResumes"],
  ["cores unavailable", "selected_cores_unavailable", "auto", "lbConstraintCoresUnavailable", null],
  ["cores reduced", "selected_cores_reduced", "auto", "lbConstraintCoresReduced", null],
] as const)("constraint texts: %s", (_, reason, mode, text, follow) => {
  expect(constraintLines({ reason, physicalCoreCount: 8, selectedLogicalCount: 2 }, mode)).toEqual({
    text,
    values: { physicalCoreCount: 8, selectedLogicalCount: 2 },
    follow,
  });
});
