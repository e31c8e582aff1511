import { expect, test } from "vitest";
import {
  InstalledGamesTracker,
  RunningGameNamesTracker,
  smallestGameName,
  subscribeAttempts,
  type GameListBridge,
} from "./games";

// A bridge whose answers the test releases one by one, with events it can send.
class ScriptedBridge implements GameListBridge {
  readonly pending: { cmd: string; resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  readonly handlers = new Map<string, (e: { payload: unknown }) => void>();
  listenFailures = 0;
  waits: number[] = [];
  released = 0;
  invoke(cmd: string): Promise<unknown> {
    return new Promise((resolve, reject) => this.pending.push({ cmd, resolve, reject }));
  }
  async listen(event: string, handler: (e: { payload: unknown }) => void) {
    if (this.listenFailures-- > 0) throw new Error("listen refused");
    this.handlers.set(event, handler);
    return async () => void this.released++;
  }
  async wait(ms: number) {
    this.waits.push(ms);
  }
  send(event: string, payload: unknown = null) {
    this.handlers.get(event)?.({ payload });
  }
}
const settle = () => new Promise((r) => setTimeout(r, 0));

test("two quick catalogue changes: the first answer, arriving after the second request, is dropped", async () => {
  const bridge = new ScriptedBridge();
  const games = new InstalledGamesTracker(bridge);
  await games.mount();
  bridge.pending.shift()!.resolve([{ name: "Start" }]);
  await settle();
  bridge.send("available_games_changed");
  bridge.send("available_games_changed");
  const [first, second] = bridge.pending.splice(0);
  second!.resolve([{ name: "Second" }]);
  await settle();
  first!.resolve([{ name: "First" }]);
  await settle();
  expect(games.snapshot()).toEqual({ games: [{ name: "Second" }], isLoading: false, error: null });
});

test("a failed answer keeps the games and shows the error; the next success clears it", async () => {
  const bridge = new ScriptedBridge();
  const games = new InstalledGamesTracker(bridge);
  await games.mount();
  expect(games.snapshot().isLoading).toBe(true);
  bridge.pending.shift()!.resolve([{ name: "A" }]);
  await settle();
  bridge.send("available_games_changed");
  bridge.pending.shift()!.reject(new Error("catalogue unavailable"));
  await settle();
  expect(games.snapshot()).toEqual({ games: [{ name: "A" }], isLoading: false, error: "catalogue unavailable" });
  const refresh = games.refetch();
  bridge.pending.shift()!.resolve([{ name: "B" }]);
  expect(await refresh).toEqual([{ name: "B" }]);
  expect(games.snapshot().error).toBeNull();
});

test("a manual refresh gives [] when superseded, when it fails, and when the page closes", async () => {
  const bridge = new ScriptedBridge();
  const games = new InstalledGamesTracker(bridge);
  await games.mount();
  bridge.pending.shift()!.resolve([]);
  const superseded = games.refetch();
  bridge.send("available_games_changed");
  expect(await superseded).toEqual([]);
  const failing = games.refetch();
  bridge.pending.at(-1)!.reject(new Error("no"));
  expect(await failing).toEqual([]);
  const closing = games.refetch();
  games.unmount();
  expect(await closing).toEqual([]);
  expect(bridge.released).toBe(1);
});

test("the subscription is tried three times 200 ms apart, then the error shows and the list still loads", async () => {
  const bridge = new ScriptedBridge();
  bridge.listenFailures = subscribeAttempts;
  const games = new InstalledGamesTracker(bridge);
  await games.mount();
  expect(bridge.waits).toEqual([200, 200]);
  expect(games.snapshot().error).toBe("listen refused");
  bridge.pending.shift()!.resolve([{ name: "A" }]);
  await settle();
  expect(games.snapshot()).toEqual({ games: [{ name: "A" }], isLoading: false, error: null });
});

test("a games_update while get_active_games is pending wins over its answer", async () => {
  const bridge = new ScriptedBridge();
  const running = new RunningGameNamesTracker(bridge);
  const mounted = running.mount();
  await settle();
  bridge.send("games_update", { "b.exe": {}, "a.exe": {} });
  bridge.pending.shift()!.resolve({ "stale.exe": {} });
  await mounted;
  expect(running.snapshot()).toEqual(["a.exe", "b.exe"]);

  const quiet = new RunningGameNamesTracker(bridge);
  const m2 = quiet.mount();
  await settle();
  bridge.pending.shift()!.resolve({ "z.exe": {}, "c.exe": {} });
  await m2;
  expect(quiet.snapshot()).toEqual(["c.exe", "z.exe"]);
  expect([smallestGameName(quiet.snapshot()), smallestGameName([])]).toEqual(["c.exe", null]);
});

test("a mount that ended before its subscription resolved releases it, and a new mount takes over", async () => {
  const bridge = new ScriptedBridge();
  const games = new InstalledGamesTracker(bridge);
  const first = games.mount();
  games.unmount();
  const second = games.mount();
  await Promise.all([first, second]);
  expect(bridge.released).toBe(1);
  expect(bridge.pending).toHaveLength(1);
  games.unmount();
  expect(bridge.released).toBe(2);
});
