import { expect, test } from "vitest";
import { AssociationTracker, gameButton } from "./associations";

function harness() {
  const calls: {
    command: string;
    args?: Record<string, unknown>;
    resolve(v: unknown): void;
    reject(e: unknown): void;
  }[] = [];
  const timers: { fn: () => void; ms: number; cleared: boolean }[] = [];
  const logs: string[] = [];
  const tracker = new AssociationTracker({
    invoke: (command, args) => new Promise((resolve, reject) => calls.push({ command, args, resolve, reject })),
    log: (m) => logs.push(m),
    setTimer: (fn, ms) => {
      const t = { fn, ms, cleared: false };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => {
      (t as { cleared: boolean }).cleared = true;
    },
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { tracker, calls, timers, logs, flush };
}

test("only the newest fetch's answer is used", async () => {
  const { tracker, calls, flush } = harness();
  tracker.refetch();
  tracker.refetch();
  calls[1]!.resolve({ "5": "b.exe" });
  calls[0]!.resolve({ "5": "a.exe" });
  await flush();
  expect(tracker.snapshot()).toEqual({ "5": "b.exe" });
});

test("a choice shows at once; a refetch waits for it to settle", async () => {
  const { tracker, calls, timers, flush } = harness();
  const choice = tracker.choose(7, "a.exe");
  expect(tracker.snapshot()).toEqual({ "7": "a.exe" });
  expect(calls.map((c) => [c.command, c.args])).toEqual([["set_overlay_item_game", { id: 7, game: "a.exe" }]]);
  tracker.refetch();
  expect(calls).toHaveLength(1);
  expect(timers.map((t) => t.ms)).toEqual([5000]);
  calls[0]!.resolve(null);
  await choice;
  expect(calls.map((c) => c.command)).toEqual(["set_overlay_item_game", "get_overlay_item_games"]);
  expect(timers[0]!.cleared).toBe(true);
  calls[1]!.resolve({ "7": "a.exe", "8": "c.exe" });
  await flush();
  expect(tracker.snapshot()).toEqual({ "7": "a.exe", "8": "c.exe" });
});

test("a choice that never settles holds a refetch for 5 s only", () => {
  const { tracker, calls, timers } = harness();
  void tracker.choose(7, "a.exe");
  tracker.refetch();
  tracker.refetch();
  expect(timers).toHaveLength(1);
  timers[0]!.fn();
  expect(calls.map((c) => c.command)).toEqual(["set_overlay_item_game", "get_overlay_item_games"]);
});

test("a failed fetch keeps the map and is logged", async () => {
  const { tracker, calls, logs, flush } = harness();
  tracker.refetch();
  calls[0]!.reject(new Error("service not connected"));
  await flush();
  expect(tracker.snapshot()).toEqual({});
  expect(logs).toEqual(["[GameOverlay] get_overlay_item_games failed: service not connected"]);
});

const texts = { game: "Game", select: "Select game", waiting: "Waiting for game data" };
test.each([
  [undefined, [], "Game: Waiting for game data", true],
  ["a.exe", [], "Game: Waiting for game data", true],
  [undefined, ["a.exe"], "Game: Select game", false],
  ["gone.exe", ["a.exe"], "Game: Select game", false],
  ["a.exe", ["a.exe", "b.exe"], "Game: a.exe", false],
])("associated %o with %o running reads %o", (associated, running, text, disabled) => {
  expect(gameButton(associated, running, texts)).toEqual({ text, disabled });
});
