import { expect, test } from "vitest";
import type { GameBoostState } from "../runtime/activeGames";
import { activityMap, assignedCount, assignments } from "./activity";

const boosted = (mask: string | null, isBoosted = true): GameBoostState => ({
  gameId: "game.exe",
  gameName: "Game",
  isBoosted,
  appliedProfileId: null,
  profileSource: "vexa_recommended",
  maskKind: "cpu_set",
  mask,
  childProcesses: [],
});
const noIsolation = { active: false, cpuSetMasks: [], serviceCpuSetMasks: [] };
const ids = (s: Set<number>) => [...s].sort((a, b) => a - b);

test.each([
  ["ff00", [8, 9, 10, 11, 12, 13, 14, 15]],
  ["0x3", [0, 1]],
  [`1${"0".repeat(31)}`, [124]],
  [`1${"0".repeat(32)}`, []],
  ["zz", []],
])("a boosted game's mask %s marks %j as Game", (mask, expected) => {
  expect(ids(assignments({ a: boosted(mask) }, noIsolation).game)).toEqual(expected);
});

test("the game set is the union of boosted games only; isolation masks count only while isolation is active", () => {
  const states = { a: boosted("3"), b: boosted("c"), c: boosted("f0", false), d: boosted(null) };
  expect(ids(assignments(states, noIsolation).game)).toEqual([0, 1, 2, 3]);
  const masks = { cpuSetMasks: ["f00", "3000"], serviceCpuSetMasks: ["c000"] };
  const idle = assignments({}, { active: false, ...masks });
  expect([idle.background.size, idle.services.size]).toEqual([0, 0]);
  const active = assignments({ a: boosted("ff") }, { active: true, ...masks });
  expect(ids(active.background)).toEqual([8, 9, 10, 11, 12, 13]);
  expect(ids(active.services)).toEqual([14, 15]);
  expect(assignedCount(active)).toBe(16);
  expect(
    assignedCount(assignments({ a: boosted("ff") }, { active: true, cpuSetMasks: ["f0"], serviceCpuSetMasks: [] })),
  ).toBe(8);
});

const lp = (logicalProcessor: number, core: number, lastLevelCache: number, efficiencyClass = 0, parked = false) => ({
  logicalProcessor,
  core,
  lastLevelCache,
  efficiencyClass,
  parked,
});

test("cores by cache of their first thread, both numbered from 1 in ascending order; each thread's tags", () => {
  // Core ids and caches out of order; cache 5 holds cores 2 and 7, cache 1 holds core 9.
  const threads = [lp(0, 7, 5), lp(1, 7, 5), lp(2, 2, 5), lp(3, 2, 5, 0, true), lp(4, 9, 1), lp(5, 9, 1)];
  const map = activityMap(
    threads,
    [],
    assignments({ a: boosted("5") }, { active: true, cpuSetMasks: ["30"], serviceCpuSetMasks: ["1"] }),
  );
  expect(map.map((g) => [g.cache, g.number, g.cores.map((c) => [c.core, c.number])])).toEqual([
    [1, 1, [[9, 3]]],
    [
      5,
      2,
      [
        [2, 1],
        [7, 2],
      ],
    ],
  ]);
  const rows = Object.fromEntries(map.flatMap((g) => g.cores.flatMap((c) => c.rows.map((r) => [r.id, r.tags]))));
  expect(rows).toEqual({
    0: ["game", "services"],
    1: [],
    2: ["game"],
    3: ["parked"],
    4: ["background"],
    5: ["background"],
  });
});

test("a core shows the layout all its threads share, else its efficiency class on a machine with several", () => {
  const layouts = [
    { name: "All", mask: "ff", threadCount: 8 },
    { name: "P-Cores", mask: "f", threadCount: 4 },
    { name: "E-Cores", mask: "30", threadCount: 2 },
  ];
  const threads = [
    lp(0, 0, 0, 1),
    lp(1, 0, 0, 1),
    lp(2, 1, 0, 1),
    lp(3, 1, 0, 1),
    lp(4, 2, 0, 0),
    lp(5, 2, 0, 0),
    lp(6, 3, 0, 0),
    lp(7, 3, 0, 0),
  ];
  const cores = activityMap(threads, layouts, assignments({}, noIsolation))[0]!.cores.map((c) => c.layout);
  expect(cores).toEqual([{ name: "P-Cores" }, { name: "P-Cores" }, { name: "E-Cores" }, { efficiencyClass: 0 }]);
  const oneClass = threads.map((t) => ({ ...t, efficiencyClass: 0 }));
  expect(
    activityMap(oneClass, layouts.slice(0, 1), assignments({}, noIsolation))[0]!.cores.map((c) => c.layout),
  ).toEqual([null, null, null, null]);
});
