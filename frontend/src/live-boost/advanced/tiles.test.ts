import { beforeAll, expect, test } from "vitest";
import { activate } from "../../shell/i18n/catalogue";
import type { ProcessEntry } from "./processSnapshot";
import {
  addSample,
  churn,
  maxSamples,
  metrics,
  sampleOf,
  sparkline,
  thresholds,
  trendOf,
  type ProcessSample,
} from "./tiles";
import { sparkPaths, tileViews, trendText } from "./tileTexts";

beforeAll(() => activate("en"));
const p = (name: string, pid: number, cpu: number | null): ProcessEntry => ({
  name,
  pid,
  working_set_bytes: 1,
  executable_path: null,
  average_cpu_percent: cpu,
});
const ram = { usedBytes: 8 * 1024 ** 3, percent: 50, totalBytes: 16 * 1024 ** 3 };

test("a sample: CPU summed and capped at 100, PIDs 0 and 4 left out, the top app by summed instances", () => {
  const s = sampleOf(
    1000,
    [
      p("Idle", 0, 95),
      p("System", 4, 3),
      p("a.exe", 10, 60),
      p("b.exe", 11, 45),
      p("b.exe", 12, 20),
      p("c.exe", 13, null),
    ],
    ram,
  );
  expect(s).toMatchObject({
    at: 1000,
    cpu: 100,
    measured: 3,
    count: 4,
    ram,
    top: { name: "b.exe", cpu: 65, instances: 2 },
  });
  expect([...s.ids]).toEqual(["10:a.exe", "11:b.exe", "12:b.exe", "13:c.exe"]);
  expect(sampleOf(0, [p("c.exe", 13, null)], null)).toMatchObject({ cpu: null, measured: 0, top: null });
});

const at = (t: number, cpu: number | null, pids: number[] = [1]) =>
  sampleOf(
    t,
    pids.map((pid) => p("x.exe", pid, cpu === null ? null : cpu / pids.length)),
    ram,
  );
function series(
  times: number[],
  value: (t: number) => number | null = () => 10,
  pids?: (t: number) => number[],
): ProcessSample[] {
  return times.reduce<ProcessSample[]>((s, t) => addSample(s, at(t, value(t), pids?.(t))), []);
}
const every5s = (from: number, to: number) =>
  Array.from({ length: Math.floor((to - from) / 5000) + 1 }, (_, i) => from + i * 5000);

test("samples: 6 minutes before the newest, at most 60", () => {
  expect(series(every5s(0, 600_000))).toHaveLength(maxSamples);
  const sparse = series([0, 100_000, 400_000, 460_000]);
  expect(sparse.map((s) => s.at)).toEqual([100_000, 400_000, 460_000]);
});

test("the trend compares with the sample nearest a minute back; up, down and steady by the threshold", () => {
  const rising = series(every5s(0, 60_000), (t) => 10 + t / 10_000);
  expect(trendOf(rising, metrics.cpu, thresholds.cpu)).toEqual({ direction: "up", delta: 6 });
  const falling = series(every5s(0, 60_000), (t) => 40 - t / 5000);
  expect(trendOf(falling, metrics.cpu, thresholds.cpu)?.direction).toBe("down");
  const flat = series(every5s(0, 60_000), (t) => 10 + (t % 10_000 === 0 ? 0.5 : 0));
  expect(trendOf(flat, metrics.cpu, thresholds.cpu)?.direction).toBe("steady");
  // Half a minute of samples: nothing a minute back yet.
  expect(trendOf(series(every5s(0, 30_000)), metrics.cpu, thresholds.cpu)).toBeNull();
  // The latest value missing.
  expect(
    trendOf(
      series(every5s(0, 60_000), (t) => (t === 60_000 ? null : 5)),
      metrics.cpu,
      thresholds.cpu,
    ),
  ).toBeNull();
});

test("a two-minute pause breaks the trend until a minute of contiguous samples exists again", () => {
  const before = every5s(0, 120_000);
  const after = (until: number) => series([...before, ...every5s(240_000, until)]);
  for (const until of [240_000, 260_000, 280_000])
    expect(trendOf(after(until), metrics.cpu, thresholds.cpu)).toBeNull();
  expect(trendOf(after(300_000), metrics.cpu, thresholds.cpu)).toEqual({ direction: "steady", delta: 0 });
  expect(trendText(null, "percent")).toMatchObject({ text: "Collecting trend…", label: "Collecting trend data" });
});

test("trend texts: signed magnitudes with one decimal and % or whole counts, up as a warning, down as success", () => {
  expect(trendText({ direction: "up", delta: 2.26 }, "percent")).toEqual({
    text: "Up +2.3% over the last minute",
    label: "Up +2.3% over the last minute",
    tone: "warning",
  });
  expect(trendText({ direction: "down", delta: -3 }, "count")).toMatchObject({
    text: "Down −3 over the last minute",
    tone: "success",
  });
  expect(trendText({ direction: "steady", delta: 0.2 }, "percent")).toEqual({
    text: "Steady",
    label: "Steady over the last minute",
    tone: null,
  });
});

test("started and exited over pairs of the last 5 minutes; a pair more than 15 s apart starts again", () => {
  const pids = (t: number) => (t < 20_000 ? [1, 2] : t < 40_000 ? [2, 3, 5] : [3, 5]);
  expect(churn(series(every5s(0, 60_000), () => 1, pids))).toEqual({ started: 2, exited: 2 });
  // A gap after the changes: only what changed since.
  const gap = series(
    [...every5s(0, 40_000), ...every5s(70_000, 80_000)],
    () => 1,
    (t) => (t < 20_000 ? [1] : t < 75_000 ? [1, 2] : [2]),
  );
  expect(churn(gap)).toEqual({ started: 0, exited: 1 });
  // Older than 5 minutes before the newest: not counted.
  const old = series(
    every5s(0, 400_000).filter((t) => t <= 20_000 || t >= 100_000),
    () => 1,
    (t) => (t < 10_000 ? [1] : [1, 2]),
  );
  expect(churn(old)).toEqual({ started: 0, exited: 0 });
});

test("sparklines put a gap between samples more than 15 s apart and need 3 points", () => {
  expect(sparkline(series([0, 5000]), metrics.cpu)).toBeNull();
  expect(sparkline(series([0, 5000, 30_000]), metrics.cpu)).toEqual([10, 10, null, 10]);
  // Drawn as one path per run, in a 0-100 box 40 high (3 px inset): 10% sits near the bottom.
  expect(sparkPaths([10, 10, null, 10, 100], [0, 100], 40, 40)).toEqual([
    "M0.0 33.6 L10.0 33.6",
    "M30.0 33.6 L40.0 3.0",
  ]);
  expect(sparkPaths([5, 5, 5], null, 20, 40)).toEqual(["M0.0 20.0 L10.0 20.0 L20.0 20.0"]);
});

test("tiles read a dash without caption or trend while loading or unavailable; then values and captions", () => {
  const samples = series(
    every5s(0, 10_000),
    () => 12.34,
    () => [1, 2],
  );
  for (const status of ["loading", "unavailable"] as const) {
    expect(tileViews(samples, status).map((t) => [t.value, t.caption, t.trend])).toEqual(
      Array(4).fill(["—", null, null]),
    );
  }
  const [cpu, memory, count, top] = tileViews(samples, "ready");
  expect([cpu!.value, cpu!.caption, cpu!.trend?.text]).toEqual(["12.3%", "Across 2 processes", "Collecting trend…"]);
  expect([memory!.title, memory!.value, memory!.caption]).toEqual(["Memory in use", "8 GB", "50% of 16 GB"]);
  expect([count!.value, count!.caption]).toEqual(["2", "none started · none exited in the last 5 minutes"]);
  expect([top!.value, top!.caption]).toEqual(["x.exe", "12.3% CPU · 2 instances"]);
  expect(cpu!.series).toHaveLength(3);
  const partly = [sampleOf(0, [p("a.exe", 1, 3), p("b.exe", 2, null)], null)];
  const [pc, pm, , pt] = tileViews(partly, "stale");
  expect([pc!.caption, pm!.title, pm!.value, pt!.value]).toEqual([
    "Measured for 1 of 2 processes",
    "Memory unavailable",
    "—",
    "a.exe",
  ]);
  const unmeasured = tileViews([sampleOf(0, [p("b.exe", 2, null)], ram)], "ready");
  expect([unmeasured[0]!.caption, unmeasured[3]!.caption]).toEqual(["Measuring CPU…", "Measuring CPU…"]);
});
