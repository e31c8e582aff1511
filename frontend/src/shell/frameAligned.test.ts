import { describe, expect, test } from "vitest";
import { frameAlignedInterval, type FrameClock } from "./frameAligned";

// A clock whose timers fire when time is moved on and whose frames run only when asked.
function scriptedClock() {
  let time = 0;
  let nextId = 1;
  const timers = new Map<number, { at: number; callback: () => void }>();
  const frames = new Map<number, () => void>();
  const log: string[] = [];
  const clock: FrameClock = {
    now: () => time,
    setTimeout: (callback, ms) => {
      timers.set(nextId, { at: time + ms, callback });
      return nextId++;
    },
    clearTimeout: (handle) => void timers.delete(handle as number),
    requestAnimationFrame: (callback) => {
      frames.set(nextId, callback);
      return nextId++;
    },
    cancelAnimationFrame: (handle) => void frames.delete(handle),
  };
  const advanceTo = (to: number) => {
    for (;;) {
      const next = [...timers.entries()].filter(([, t]) => t.at <= to).sort((a, b) => a[1].at - b[1].at)[0];
      if (!next) break;
      timers.delete(next[0]);
      time = next[1].at;
      next[1].callback();
    }
    time = to;
  };
  // A frame at `at`: time moves there, then every frame callback asked for so far runs.
  const frame = (at: number) => {
    advanceTo(at);
    log.push(`frame ${at}`);
    const due = [...frames.values()];
    frames.clear();
    for (const callback of due) callback();
  };
  return { clock, advanceTo, frame, log, pending: () => ({ timers: timers.size, frames: frames.size }) };
}

describe("frameAlignedInterval", () => {
  test("each tick runs in the first frame after its time and the cadence keeps to the first tick", () => {
    const c = scriptedClock();
    frameAlignedInterval(() => c.log.push(`tick ${c.clock.now()}`), 1000, c.clock);
    // Frames every 16 ms from 5; the timers of 1000, 2000 and 3000 wake before frames 1013, 2005 and 3013.
    for (let at = 5; at <= 3100; at += 16) c.frame(at);
    expect(c.log.filter((l) => l.startsWith("tick"))).toEqual(["tick 1013", "tick 2005", "tick 3013"]);
    // Each tick is the frame's own work, right after the frame began.
    expect(c.log[c.log.indexOf("tick 2005") - 1]).toBe("frame 2005");
  });

  test("a tick a whole interval late starts the cadence again from its own time", () => {
    const c = scriptedClock();
    const ticks: [number, number][] = [];
    frameAlignedInterval((elapsed) => ticks.push([c.clock.now(), elapsed]), 1000, c.clock);
    c.frame(1002);
    c.advanceTo(2600);
    c.frame(3100); // due 2000: 1100 late
    c.frame(3900);
    c.frame(4110);
    c.frame(5200);
    // Each tick is told the time it really covers.
    expect(ticks).toEqual([
      [1002, 1002],
      [3100, 2098],
      [4110, 1010],
      [5200, 1090],
    ]);
  });

  test.each([
    ["while the timer waits", (c: ReturnType<typeof scriptedClock>) => c.advanceTo(500)],
    ["while the frame is asked for", (c: ReturnType<typeof scriptedClock>) => c.advanceTo(1000)],
  ])("stop %s: nothing is left pending and no tick runs", (_, before) => {
    const c = scriptedClock();
    let ticks = 0;
    const stop = frameAlignedInterval(() => ticks++, 1000, c.clock);
    before(c);
    stop();
    expect(c.pending()).toEqual({ timers: 0, frames: 0 });
    c.frame(1016);
    c.frame(2016);
    expect(ticks).toBe(0);
  });

  test("a stop from inside the tick schedules no further tick", () => {
    const c = scriptedClock();
    let ticks = 0;
    const stop = frameAlignedInterval(
      () => {
        ticks++;
        stop();
      },
      1000,
      c.clock,
    );
    c.frame(1001);
    expect([ticks, c.pending()]).toEqual([1, { timers: 0, frames: 0 }]);
  });
});
