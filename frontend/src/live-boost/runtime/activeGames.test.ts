import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { ActiveGameTracker } from "./activeGames";
import { ScriptedBridge } from "./scriptedBridge";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());
const flush = () => vi.advanceTimersByTimeAsync(0);

// The service's running set: what get_active_games answers and games_update sends.
let running: Record<string, unknown> = {};
function run(bridge: ScriptedBridge, games: Record<string, unknown>) {
  running = games;
  bridge.send("games_update", games);
}

async function started() {
  running = {};
  const bridge = new ScriptedBridge()
    .answer("get_active_games", () => running)
    .answer("get_core_director_state", () => [])
    .answer("get_active_game_icon", (a) => `data:image/png;base64,${String(a.gameKey)}`);
  const tracker = new ActiveGameTracker(bridge);
  await tracker.mount();
  await flush();
  return { bridge, tracker };
}

test("a games_update differing only in key order is ignored; a changed creation_time replaces the map and keeps the icon", async () => {
  const { bridge, tracker } = await started();
  run(bridge, { "a.exe": { title: "A", creation_time: "t1" }, "b.exe": { title: "B", creation_time: null } });
  await flush();
  const first = tracker.snapshot();
  expect(first.selectedGame?.[0]).toBe("a.exe");
  expect(first.gameIcons["b.exe"]).toBe("data:image/png;base64,b.exe");
  const iconCalls = bridge.sent("get_active_game_icon");

  run(bridge, { "b.exe": { title: "B", creation_time: null }, "a.exe": { title: "A", creation_time: "t1" } });
  await flush();
  expect(tracker.snapshot()).toBe(first);

  run(bridge, { "b.exe": { title: "B", creation_time: "t2" }, "a.exe": { title: "A", creation_time: "t1" } });
  await flush();
  const next = tracker.snapshot();
  expect(next.games["b.exe"]!.creation_time).toBe("t2");
  expect(next.gameIcons["b.exe"]).toBe("data:image/png;base64,b.exe");
  expect(bridge.sent("get_active_game_icon")).toBe(iconCalls);
});

test("selection: kept while its game runs, cleared with it and replaced by the first; each change asks for the games again", async () => {
  const { bridge, tracker } = await started();
  run(bridge, { "a.exe": { title: "A" }, "b.exe": { title: "B" } });
  await flush();
  tracker.setSelectedGame(["b.exe", tracker.snapshot().games["b.exe"]!]);
  const asked = bridge.sent("get_active_games");
  await flush();
  expect(asked).toBeGreaterThan(2);
  run(bridge, { "b.exe": { title: "B" }, "c.exe": { title: "C" } });
  await flush();
  expect(tracker.snapshot().selectedGame?.[0]).toBe("b.exe");
  run(bridge, { "c.exe": { title: "C" } });
  await flush();
  expect(tracker.snapshot().selectedGame?.[0]).toBe("c.exe");
  run(bridge, {});
  await flush();
  expect(tracker.snapshot().selectedGame).toBeNull();
});

test("an answer to get_active_games sent before a games_update is dropped: the event's closed game stays closed", async () => {
  const bridge = new ScriptedBridge()
    .answer("get_core_director_state", () => [])
    .answer("get_active_game_icon", () => null);
  const tracker = new ActiveGameTracker(bridge);
  await tracker.mount();
  bridge.send("games_update", { "a.exe": { title: "A" } });
  await flush();
  // The request sent at start, before the event.
  bridge.take("get_active_games").resolve({ "a.exe": { title: "A" }, "gone.exe": { title: "Gone" } });
  await flush();
  expect(Object.keys(tracker.snapshot().games)).toEqual(["a.exe"]);
});

test("core director states replace the map; failures are logged with their texts and change nothing", async () => {
  const { bridge, tracker } = await started();
  bridge.send("core_director_update", {
    games: [
      {
        gameId: "a.exe",
        gameName: "A",
        isBoosted: true,
        maskKind: "cpu_set",
        childProcesses: [{ name: "x", pid: 4 }, { pid: "bad" }],
      },
      { nope: 1 },
    ],
  });
  expect(tracker.snapshot().boostStateByGameId["a.exe"]).toMatchObject({
    isBoosted: true,
    maskKind: "cpu_set",
    childProcesses: [{ name: "x", pid: 4 }],
  });
  expect(Object.keys(tracker.snapshot().boostStateByGameId)).toEqual(["a.exe"]);
  bridge.answer("get_active_game_icon", () => {
    throw new Error("Failed to find PID for process 'z.exe'");
  });
  run(bridge, { "z.exe": { title: "Z" } });
  await flush();
  expect(tracker.snapshot().gameIcons["z.exe"]).toBeNull();
  expect(bridge.log).toContain(
    "[ActiveGameContext] Failed to get icon for z.exe: Failed to find PID for process 'z.exe'",
  );

  const failing = new ScriptedBridge()
    .answer("get_active_games", () => Promise.reject(new Error("service not connected")))
    .answer("get_core_director_state", () => Promise.reject(new Error("down")));
  await new ActiveGameTracker(failing).mount();
  await flush();
  expect(failing.log.sort()).toEqual([
    "[ActiveGameContext] Failed to get core director state: down",
    "[ActiveGameContext] Failed to get game state: service not connected",
  ]);
});

test("get_core_director_state answers the bare list; core_director_update carries {games}", async () => {
  const status = {
    gameId: "quake3",
    gameName: "Quake III",
    isBoosted: true,
    appliedProfileId: "3",
    profileSource: "user_override",
    maskKind: "affinity",
    mask: "3",
    warning: null,
    warningMessageId: null,
    warningInterpolationValues: null,
    warningSeverity: null,
    warningKind: null,
    childProcesses: [],
  };
  const bridge = new ScriptedBridge()
    .answer("get_active_games", () => ({}))
    .answer("get_core_director_state", () => [status])
    .answer("get_active_game_icon", () => null);
  const tracker = new ActiveGameTracker(bridge);
  await tracker.mount();
  await flush();
  expect(tracker.snapshot().boostStateByGameId["quake3"]?.isBoosted).toBe(true);
  bridge.send("core_director_update", { games: [{ ...status, isBoosted: false }] });
  await flush();
  expect(tracker.snapshot().boostStateByGameId["quake3"]?.isBoosted).toBe(false);
  tracker.unmount();
});
