import { describe, expect, test } from "vitest";
import {
  draggedRange,
  nextPlan,
  planFor,
  slice,
  tickDecimals,
  withAwayGaps,
  zoomed,
  chartQuality,
  type ChartSeries,
  type Range,
} from "./chartPlan";
import { ChartLoader, type ChartLoaderEffects } from "./chartLoader";

const domain: Range = { min: 0, max: 60 };
const series = (min: number, max: number, requested: number, count = requested): ChartSeries => ({
  range: { min, max },
  requestedPoints: requested,
  points: Array.from({ length: count }, (_, i) => ({
    seconds: min + ((max - min) * i) / Math.max(1, count - 1),
    frametime: 16.7,
  })),
});

describe("planning", () => {
  test("the first request is the whole recording at the quality", () => {
    expect(nextPlan(null, null, domain, domain, 1000)).toEqual({
      kind: "overview",
      range: { min: 0, max: 60 },
      points: 1000,
    });
  });

  test.each<[string, Range, ChartSeries | null, { min: number; max: number; points: number } | null]>([
    ["zoom to 10-20 s asks three widths", { min: 10, max: 20 }, null, { min: 0, max: 30, points: 3000 }],
    ["12-22 s reuses the 0-30 s detail", { min: 12, max: 22 }, series(0, 30, 3000), null],
    ["16-26 s lacks margin on the right", { min: 16, max: 26 }, series(0, 30, 3000), { min: 6, max: 36, points: 3000 }],
    ["a short answer serves a narrower range", { min: 12, max: 16 }, series(0, 30, 3000, 200), null],
    [
      "a short answer still needs its margins",
      { min: 26, max: 29.5 },
      series(0, 30, 3000, 200),
      { min: 22.5, max: 33, points: 3000 },
    ],
    ["a detail too dense for a wide view is not used", { min: 0, max: 60 }, series(0, 30, 3000), null],
  ])("%s", (_, visible, detail, expected) => {
    const plan = nextPlan(series(0, 60, 1000), detail, visible, domain, 1000);
    expect(plan && { ...plan.range, points: plan.points }).toEqual(expected);
  });

  test("a zero-wide range asks the quality, never fewer than 2 points", () => {
    expect(planFor("detail", { min: 5, max: 5 }, domain, 1000).points).toBe(1000);
    expect(planFor("detail", { min: 0, max: 60 }, domain, 1).points).toBe(2);
  });

  test("a stored quality outside the five choices is 1000", () => {
    expect([250, 5000, 1234, 0].map(chartQuality)).toEqual([250, 5000, 1000, 1000]);
  });
});

test("slicing keeps one point beyond each end", () => {
  const points = [0, 1, 2, 3, 4, 5].map((seconds) => ({ seconds, frametime: 1 }));
  expect(slice(points, { min: 1.5, max: 3.5 }).map((p) => p.seconds)).toEqual([1, 2, 3, 4]);
  expect(slice(points, { min: 2, max: 3 }).map((p) => p.seconds)).toEqual([1, 2, 3, 4]);
  expect(slice(points, { min: 0, max: 5 }).map((p) => p.seconds)).toEqual([0, 1, 2, 3, 4, 5]);
});

test("an away range between two points inserts two gap points 1 us inside, once", () => {
  const points = [9.8, 9.9, 14.1, 14.2].map((seconds, i) => ({ seconds, frametime: 10 + i }));
  const shown = withAwayGaps(points, [[10, 14]]);
  expect(shown).toHaveLength(6);
  expect(shown[2]).toEqual({ seconds: 9.9 + 1e-6, frametime: null, away: 11 });
  expect(shown[3]).toEqual({ seconds: 14.1 - 1e-6, frametime: null, away: 12 });
  // A point inside the away range: the line is not bridged over it.
  expect(
    withAwayGaps(
      [
        { seconds: 11, frametime: 1 },
        { seconds: 15, frametime: 1 },
      ],
      [[10, 14]],
    ),
  ).toHaveLength(2);
});

test.each([
  [{ min: 0, max: 0.03 }, 3],
  [{ min: 0, max: 60 }, 1],
  [{ min: 10, max: 10.5 }, 2],
  [{ min: 5, max: 5 }, 1],
])("tick decimals of %o: %i", (range, decimals) => expect(tickDecimals(range, 10)).toBe(decimals));

test("wheel zoom keeps the time under the pointer and stays inside the domain", () => {
  expect(zoomed({ min: 0, max: 60 }, domain, 30, true)).toEqual({ min: 6, max: 54 });
  const out = zoomed({ min: 50, max: 60 }, domain, 58, false);
  expect(out.max).toBe(60);
  expect(out.max - out.min).toBeCloseTo(12.5);
  expect(zoomed({ min: 10, max: 50 }, domain, 30, false)).toEqual({ min: 5, max: 55 });
  expect(zoomed({ min: 0, max: 60 }, domain, 30, false)).toEqual({ min: 0, max: 60 });
});

// A loader with a hand-driven clock and a record of what it asked.
function harness(detailsOnly = false) {
  let now = 0;
  const timers: { at: number; run: () => void; live: boolean }[] = [];
  const sent: { min: number; max: number; numPoints: number; requestId: number }[] = [];
  const sends: number[] = [];
  let fail = false;
  const effects: ChartLoaderEffects = {
    invoke: async (args) => {
      sent.push(args);
      sends.push(now);
      if (fail) throw new Error("down");
      return null;
    },
    setTimer: (ms, run) => {
      const t = { at: now + ms, run, live: true };
      timers.push(t);
      return () => void (t.live = false);
    },
    warn: () => {},
  };
  const loader = new ChartLoader("r1", domain, 1000, detailsOnly, effects);
  const advance = async (ms: number) => {
    const end = now + ms;
    for (;;) {
      const due = timers.filter((t) => t.live && t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      now = due.at;
      due.live = false;
      due.run();
      await Promise.resolve();
      await Promise.resolve();
    }
    now = end;
  };
  const answer = (requestId: number, from: number, to: number, count: number) =>
    loader.onAnswer({ requestId, points: series(from, to, count).points });
  return { loader, sent, sends, advance, answer, setFail: (f: boolean) => (fail = f) };
}

describe("loading", () => {
  test("each request has the next number; an answer to a superseded one is dropped", () => {
    const h = harness();
    h.loader.start();
    h.answer(1, 0, 60, 1000);
    h.loader.setVisible({ min: 10, max: 20 });
    h.loader.setVisible({ min: 40, max: 50 });
    expect(h.sent.map((s) => s.requestId)).toEqual([1, 2, 3]);
    h.answer(2, 0, 30, 3000);
    expect(h.loader.snapshot().detail).toBeNull();
    h.answer(3, 30, 60, 3000);
    expect(h.loader.snapshot().detail?.range).toEqual({ min: 30, max: 60 });
    expect(h.sent).toHaveLength(3);
  });

  test("time-outs retry after 1, 2, 4, 8, 8 s; a good answer resets the delay", async () => {
    const h = harness();
    h.loader.start();
    await h.advance(40_000);
    const gaps = h.sends.slice(1).map((t, i) => t - h.sends[i]!);
    // Each gap is the 1 s time-out plus the retry delay.
    expect(gaps.slice(0, 6)).toEqual([2000, 3000, 5000, 9000, 9000, 9000]);
    expect(new Set(h.sent.map((s) => s.requestId)).size).toBe(h.sent.length);
    h.answer(h.sent.at(-1)!.requestId, 0, 60, 1000);
    h.loader.setVisible({ min: 10, max: 20 });
    await h.advance(2000);
    expect(h.sends.at(-1)! - h.sends.at(-2)!).toBe(2000);
  });

  test("a failing invoke is retried like a time-out", async () => {
    const h = harness();
    h.setFail(true);
    h.loader.start();
    await h.advance(0);
    await h.advance(1000);
    expect(h.sent).toHaveLength(2);
  });

  test("an answer after its time-out still counts while nothing newer was sent", async () => {
    const h = harness();
    h.loader.start();
    await h.advance(1500);
    h.answer(1, 0, 60, 1000);
    expect(h.loader.snapshot().overview?.points).toHaveLength(1000);
    await h.advance(10_000);
    expect(h.sent).toHaveLength(1);
  });

  test("the overview sets the domain to its first and last point and drops the detail", () => {
    const h = harness();
    h.loader.start();
    h.answer(1, 0.5, 58, 1000);
    expect(h.loader.snapshot().domain).toEqual({ min: 0.5, max: 58 });
    expect(h.loader.snapshot().visible).toEqual({ min: 0.5, max: 58 });
  });

  test("a details-only recording's short answer is retried", async () => {
    const h = harness(true);
    h.loader.start();
    h.answer(1, 0, 60, 1);
    expect(h.loader.snapshot().overview).toBeNull();
    await h.advance(1000);
    expect(h.sent.map((s) => s.requestId)).toEqual([1, 2]);
  });

  test("a new quality starts again from the whole domain", () => {
    const h = harness();
    h.loader.start();
    h.answer(1, 0, 60, 1000);
    h.loader.setVisible({ min: 10, max: 20 });
    h.loader.setQuality(250);
    expect(h.loader.snapshot().visible).toEqual({ min: 0, max: 60 });
    expect(h.sent.at(-1)).toMatchObject({ min: 0, max: 60, numPoints: 250 });
  });
});

test.each<[string, "window" | "start" | "end", Range, number, Range]>([
  ["the window moves by the time dragged", "window", { min: 10, max: 20 }, 5, { min: 15, max: 25 }],
  ["the window stops at the domain's end", "window", { min: 10, max: 20 }, 45, { min: 50, max: 60 }],
  ["the start stops at the domain's start", "start", { min: 10, max: 20 }, -15, { min: 0, max: 20 }],
  ["the start keeps 1 ms before the end", "start", { min: 10, max: 20 }, 30, { min: 19.999, max: 20 }],
  ["the end keeps 1 ms after the start", "end", { min: 10, max: 20 }, -30, { min: 10, max: 10.001 }],
  ["an arrow key moves the end by 1 % of the domain", "end", { min: 10, max: 20 }, 0.6, { min: 10, max: 20.6 }],
])("navigator: %s", (_, part, range, dt, expected) => {
  const r = draggedRange(part, range, domain, dt);
  expect(r.min).toBeCloseTo(expected.min, 9);
  expect(r.max).toBeCloseTo(expected.max, 9);
});
