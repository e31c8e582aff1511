import { describe, expect, it } from "vitest";
import { countUp, type CountUpFrames } from "./useCountUp";

// Frames every 16 ms, run by hand.
function fakeFrames() {
  let time = 1000;
  let next = 1;
  const pending = new Map<number, (t: number) => void>();
  const frames: CountUpFrames = {
    now: () => time,
    requestFrame: (step) => {
      pending.set(next, step);
      return next++;
    },
    cancelFrame: (handle) => void pending.delete(handle),
  };
  // Runs frames until none is asked for (or `limit`); answers how many ran.
  const run = (limit = 1000) => {
    let ran = 0;
    while (pending.size > 0 && ran < limit) {
      time += 16;
      const steps = [...pending.values()];
      pending.clear();
      for (const step of steps) step(time);
      ran++;
    }
    return ran;
  };
  return { frames, run };
}

describe("countUp", () => {
  it.each([
    { name: "one point up, as memory in use moves", origin: 36, target: 37, durationMs: 800, shown: [37] },
    { name: "one point down", origin: 85, target: 84, durationMs: 1000, shown: [84] },
    { name: "from nothing to a score", origin: 0, target: 5, durationMs: 1000, shown: [1, 2, 3, 4, 5] },
    { name: "an unchanged whole number", origin: 36.4, target: 36, durationMs: 800, shown: [36] },
  ])("shows each whole number once, the target last: $name", ({ origin, target, durationMs, shown }) => {
    const { frames, run } = fakeFrames();
    const seen: number[] = [];
    const progress: number[] = [];
    countUp(origin, target, durationMs, (v) => progress.push(v), (w) => seen.push(w), frames);
    const ran = run();
    // The count takes its frames (some 50 for 800 ms) while the page renders only what changed.
    expect(ran).toBeGreaterThanOrEqual(Math.floor(durationMs / 16));
    expect(seen).toEqual(shown);
    expect(progress.at(-1)).toBe(target);
  });

  it("keeps the exact value of a stopped count, where the next one starts", () => {
    const { frames, run } = fakeFrames();
    let at = 0;
    const seen: number[] = [];
    const stop = countUp(0, 100, 1000, (v) => (at = v), (w) => seen.push(w), frames);
    run(20);
    stop();
    expect(run()).toBe(0);
    expect(at).toBeGreaterThan(0);
    expect(at).toBeLessThan(100);
    expect(seen.at(-1)).toBe(Math.round(at));
    expect(new Set(seen).size).toBe(seen.length);
  });
});
