import { describe, expect, it } from "vitest";
import { countUp, type CountUpFrames } from "./useCountUp";

// Frames every 16 ms and timers, run by hand: the clock moves a frame on while a frame is asked
// for, else to the next timer due.
function fakeFrames() {
  let time = 1000;
  let next = 1;
  const pending = new Map<number, (t: number) => void>();
  const timers = new Map<number, { due: number; run: () => void }>();
  const frames: CountUpFrames = {
    now: () => time,
    requestFrame: (step) => {
      pending.set(next, step);
      return next++;
    },
    cancelFrame: (handle) => void pending.delete(handle),
    setTimer: (run, ms) => {
      timers.set(next, { due: time + ms, run });
      return next++;
    },
    cancelTimer: (handle) => void timers.delete(handle),
  };
  // Runs frames and timers until none is asked for (or `limit` frames); answers how many frames ran.
  const run = (limit = 1000) => {
    let ran = 0;
    while ((pending.size > 0 || timers.size > 0) && ran < limit) {
      if (pending.size === 0) {
        const [handle, first] = [...timers.entries()].sort((a, b) => a[1].due - b[1].due)[0]!;
        timers.delete(handle);
        // A timer fires on a frame's time at the earliest: frames stay 16 ms apart.
        time = Math.max(time, 1000 + Math.ceil((first.due - 1000) / 16) * 16);
        first.run();
        continue;
      }
      time += 16;
      const steps = [...pending.values()];
      pending.clear();
      for (const step of steps) step(time);
      ran++;
    }
    return ran;
  };
  return { frames, run, now: () => time };
}

// The value of the count at `t`, as counting every frame computes it.
const eased = (origin: number, target: number, durationMs: number, t: number) => {
  const p = Math.min(1, Math.max(0, (t - 1000) / durationMs));
  return p < 1 ? origin + (target - origin) * (1 - (1 - p) ** 3) : target;
};

describe("countUp", () => {
  it.each([
    { name: "one point up, as memory in use moves", origin: 36, target: 37, durationMs: 800, shown: [37] },
    { name: "one point down", origin: 85, target: 84, durationMs: 1000, shown: [84] },
    { name: "from nothing to a score", origin: 0, target: 5, durationMs: 1000, shown: [1, 2, 3, 4, 5] },
    { name: "an unchanged whole number", origin: 36.4, target: 36, durationMs: 800, shown: [36] },
  ])("shows each whole number once, the target last: $name", ({ origin, target, durationMs, shown }) => {
    const { frames, run, now } = fakeFrames();
    const seen: number[] = [];
    const progress: number[] = [];
    const times: number[] = [];
    countUp(
      origin,
      target,
      durationMs,
      (v) => progress.push(v),
      (w) => (seen.push(w), times.push(now())),
      frames,
    );
    const ran = run();
    expect(seen).toEqual(shown);
    expect(progress.at(-1)).toBe(target);
    // Each whole number shows on the frame it would show on counting every frame: the first one
    // at or after it is due (the target, when it is not whole, on the first frame past the end).
    const endFrame = 1000 + Math.ceil(durationMs / 16) * 16;
    seen.forEach((w, i) => {
      const t = times[i]!;
      if (t === endFrame && w === target) return;
      expect(t).toBeLessThan(endFrame);
      expect(Math.round(eased(origin, target, durationMs, t))).toBe(w);
      expect(Math.round(eased(origin, target, durationMs, t - 16))).not.toBe(w);
    });
    // No frame is asked for between two whole numbers (a frame a number, and one early at most).
    expect(ran).toBeLessThanOrEqual(2 * shown.length);
  });

  it("keeps the exact value of a stopped count, where the next one starts", () => {
    const { frames, run } = fakeFrames();
    let at = 0;
    const seen: number[] = [];
    const stop = countUp(
      0,
      100,
      1000,
      (v) => (at = v),
      (w) => seen.push(w),
      frames,
    );
    run(20);
    stop();
    expect(run()).toBe(0);
    expect(at).toBeGreaterThan(0);
    expect(at).toBeLessThan(100);
    expect(seen.at(-1)).toBe(Math.round(at));
    expect(new Set(seen).size).toBe(seen.length);
  });
});
