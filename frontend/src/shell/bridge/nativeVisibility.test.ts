import { describe, expect, test, vi } from "vitest";
import { settle } from "../testing/fakeBridge";
import { NativeVisibilityWatcher, type WatcherDeps } from "./nativeVisibility";

function setup(answers: (() => unknown)[]) {
  const timers: { fn: () => void; ms: number }[] = [];
  let call = 0;
  const deps: WatcherDeps = {
    invoke: (async () => answers[Math.min(call++, answers.length - 1)]!()) as WatcherDeps["invoke"],
    listen: (async () => async () => {}) as unknown as WatcherDeps["listen"],
    window: () =>
      ({
        isVisible: async () => true,
        isMinimized: async () => false,
        onResized: async () => () => {},
        onFocusChanged: async () => () => {},
      }) as never,
    setTimer: (fn, ms) => timers.push({ fn, ms }),
    clearTimer: () => {},
  };
  return { watcher: new NativeVisibilityWatcher(deps), timers };
}

describe("native window visible flag", () => {
  test("failures retry after 1 s doubling to 30 s; a success resets the wait", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const fail = () => {
      throw "bridge closed";
    };
    const { watcher, timers } = setup([fail, fail, fail, fail, fail, fail, () => ({ revision: 1, shown: true }), fail]);
    watcher.subscribe(() => {});
    for (let i = 0; i < 6; i++) {
      await settle();
      timers.at(-1)!.fn();
    }
    await settle();
    expect(timers.map((t) => t.ms)).toEqual([1000, 2000, 4000, 8000, 16000, 30000]);
    expect(watcher.shown).toBe(true);
    // The next attempt fails again: hidden, and the wait starts over at 1 s.
    timers.at(-1)!.fn();
    await settle();
    expect(watcher.shown).toBe(false);
    expect(timers.at(-1)!.ms).toBe(1000);
  });

  test.each([
    ["no answer", () => null],
    ["a back-end without the area", () => Promise.reject("not_available")],
  ])("%s from the back-end falls back to the window's own flags", async (_name, answer) => {
    const { watcher, timers } = setup([answer]);
    watcher.subscribe(() => {});
    await settle();
    expect(watcher.shown).toBe(true);
    expect(timers).toEqual([]);
  });
});
