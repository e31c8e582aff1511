import { describe, expect, test } from "vitest";
import { placeholderRecord, type RecordingRecord } from "./recordings";
import { durationSeconds, sharePercents, summaryChip } from "./summary";
import { canSaveTitle, checkTitle } from "./rename";
import { compared, fpsScale, toggled, winners } from "./compare";
import { LoadSequence, sensorIcon, sensorTone, sensorValue } from "./sensors";
import { barView, colourAt, statisticsOf, valueText } from "./statistics";
import { fittedSize } from "./shared";

const summary = (total: number, boosted: number, degraded: number, unknown: number) => ({
  total_frames: total,
  boosted_frames: boosted,
  degraded_frames: degraded,
  unknown_frames: unknown,
  mixed_profiles: false,
  profile: null,
});

describe("boost summary chip", () => {
  test("97 of 100 boosted, 2 degraded, 1 unknown", () => {
    const chip = summaryChip(summary(100, 97, 2, 1))!;
    expect(chip.label).toBe("97% boosted");
    expect(chip.tone).toBe("warning");
    expect(chip.shares.map((s) => [s.label, s.percent])).toEqual([
      ["Fully boosted", 95],
      ["Partially boosted", 2],
      ["Status unknown", 1],
      ["Not boosted", 2],
    ]);
  });

  test.each<[string, ReturnType<typeof summary> | null, string | null]>([
    ["no summary", null, null],
    ["no frames", summary(0, 0, 0, 0), null],
    ["no known frames", summary(10, 0, 0, 10), null],
    ["all boosted", summary(50, 50, 0, 0), "Boosted"],
    ["all boosted, some degraded", summary(50, 50, 3, 0), "Partial boost"],
    ["none boosted", summary(50, 0, 0, 0), "Not boosted"],
    ["one in a thousand", summary(1000, 1, 0, 0), "1% boosted"],
    ["all but one in a thousand", summary(1000, 999, 0, 0), "99% boosted"],
  ])("%s", (_, s, label) => expect(summaryChip(s)?.label ?? null).toBe(label));

  test("largest remainders, then a 0 % share takes 1 % from the largest", () => {
    expect(sharePercents([1 / 3, 1 / 3, 1 / 3])).toEqual([34, 33, 33]);
    expect(sharePercents([0.996, 0.004])).toEqual([99, 1]);
    expect(sharePercents([0.994, 0.003, 0.003])).toEqual([98, 1, 1]);
  });

  test("a not boosted capture notes it, a profile change too", () => {
    expect(summaryChip({ ...summary(10, 0, 0, 0), mixed_profiles: true })!.notes).toEqual([
      "Core Director did not boost this game during the capture.",
      "Profile changed during capture",
    ]);
  });
});

const rec = (over: Partial<RecordingRecord>): RecordingRecord => ({ ...placeholderRecord(), ...over });

test.each<[string, Partial<RecordingRecord>, number | null]>([
  ["stop minus start", { started: 10_000_000, stopped: 40_000_000, qpc_frequency: 10_000_000, duration: 1 }, 3],
  ["stop before start falls back to duration", { started: 40, stopped: 10, qpc_frequency: 10, duration: 50 }, 5],
  ["a frequency that is not positive is 10 MHz", { duration: 30_000_000, qpc_frequency: 0 }, 3],
  ["no frequency, in range", { duration: 30_000_000 }, 3],
  ["no frequency, out of range", { duration: 1e12 }, null],
  ["no frequency, zero", { duration: 0 }, null],
  ["nothing known", {}, null],
])("duration: %s", (_, over, seconds) => expect(durationSeconds(rec(over))).toBe(seconds));

describe("rename checks", () => {
  test.each<[string, boolean, string | null]>([
    ["a".repeat(200), true, null],
    ["a".repeat(201), false, "faTitleTooLong"],
    ["😀".repeat(200), true, null],
    ["  " + "a".repeat(200) + "  ", true, null],
    ["Run\tA", false, "faTitleInvalid"],
    ["Run\u0007", false, "faTitleInvalid"],
    ["Run A", true, null],
  ])("%j", (title, valid, message) => {
    const c = checkTitle(title);
    expect(c.valid).toBe(valid);
    expect(c.valid ? null : c.message).toBe(message);
  });

  test("blanks around an unchanged title count as unchanged; an empty title is a change", () => {
    expect(canSaveTitle("  Run A ", "Run A")).toBe(false);
    expect(canSaveTitle("Run B", "Run A")).toBe(true);
    expect(canSaveTitle("", "Run A")).toBe(true);
    expect(canSaveTitle("", null)).toBe(false);
  });
});

const stats = (avg: number, low = avg / 2, smooth = 90) =>
  statisticsOf({ avg, one_percent_avg: low, stuttering_data: { smooth_percent: smooth } })!;

describe("compare", () => {
  test("a sixth pick is impossible; deselecting makes room", () => {
    const five = ["a", "b", "c", "d", "e"];
    expect(toggled(five, "f")).toEqual(five);
    expect(toggled(toggled(five, "c"), "f")).toEqual(["a", "b", "d", "e", "f"]);
  });

  test("ties go to the first selected", () => {
    const rows = [
      compared("x", stats(144, 90, 95)),
      compared("y", stats(160, 80, 95)),
      compared("z", stats(160, 100, 99)),
    ];
    expect(winners(rows).map((w) => [w.metric, w.id])).toEqual([
      ["average", "y"],
      ["lows", "z"],
      ["smooth", "z"],
    ]);
  });

  test("a recording without statistics shows 0 and wins nothing; the FPS scale is the largest value, at least 1", () => {
    const rows = [compared("x", null), compared("y", stats(59.6, 70.2))];
    expect(rows[0]).toMatchObject({ average: 0, low: 0, smooth: 0 });
    expect(winners(rows).every((w) => w.id === "y")).toBe(true);
    expect(fpsScale(rows)).toBe(70);
    expect(fpsScale([compared("x", null)])).toBe(1);
  });
});

describe("sensors", () => {
  test.each<[string, number, string, string, string]>([
    ["GPU VRAM Load", 4.2, "4.2GB", "cpu", "success"],
    ["CPU Temperature", 85, "85.0°C", "cpu", "danger"],
    ["CPU Load", 65, "65.0%", "cpu", "neutral"],
    ["GPU Load", 92.25, "92.3%", "cpu", "warning"],
    ["Board Temperature", 59.9, "59.9°C", "thermometer", "success"],
    ["Board Temperature", 70, "70.0°C", "thermometer", "warning"],
    ["Fan Power", 12, "12.0W", "bolt", "neutral"],
    ["Bus Frequency", 100, "100.0MHz", "activity", "neutral"],
    ["Fan Speed", 900, "900.0", "barChart", "neutral"],
  ])("%s %d", (name, avg, text, icon, tone) => {
    expect(sensorValue(avg, name)).toBe(text);
    expect(sensorIcon(name)).toBe(icon);
    expect(sensorTone(name, avg)).toBe(tone);
  });

  test("an older load's answer is ignored", () => {
    const s = new LoadSequence();
    const first = s.next();
    const second = s.next();
    expect([s.isCurrent(first), s.isCurrent(second)]).toEqual([false, true]);
  });
});

describe("bars", () => {
  const full = statisticsOf({
    max: 200,
    p99: 180,
    p95: 170,
    median: 150,
    avg: 148,
    p5: 120,
    p1: 100,
    one_percent_avg: 95,
    one_percent_integral: 96,
    p0dot2: 80,
    p0dot1: 70,
    zero_dot_two_percent_avg: 75,
    min: 40,
    zero_dot_one_percent_avg: 65,
    samples: 10,
  })!;

  test("fourteen bars, highest first in FPS, lowest first in frame time", () => {
    const fps = barView(full, "fps");
    expect(fps.bars).toHaveLength(14);
    expect(fps.bars.slice(0, 3).map((b) => b.label)).toEqual(["Max", "P99", "P95"]);
    expect(fps.bars[0]).toMatchObject({ height: 1, text: "200 FPS", colour: "rgb(50, 190, 200)" });
    expect(fps.bars.at(-1)).toMatchObject({ label: "Min", colour: "rgb(50, 200, 100)" });
    expect(fps.scale.map((l) => l.text)).toEqual(["200", "171", "143", "114", "86", "57", "29", "0"]);
    const ms = barView(full, "frametime");
    expect(ms.bars[0]!.label).toBe("Min");
    expect(ms.bars[0]!.text).toBe("40.0 ms");
  });

  test("in frame time the percentile bars are named as frame times: the fast end is P1, the slow end P99", () => {
    const ms = statisticsOf({
      max: 40,
      p99: 6.85,
      p95: 7.2,
      median: 8.3,
      avg: 8.5,
      p5: 11,
      p1: 14.5,
      one_percent_avg: 15,
      one_percent_integral: 15.2,
      p0dot2: 18,
      p0dot1: 20,
      zero_dot_two_percent_avg: 19,
      min: 6.5,
      zero_dot_one_percent_avg: 21,
      samples: 10,
    })!;
    const byLabel = Object.fromEntries(barView(ms, "frametime").bars.map((b) => [b.label, b.text]));
    expect(byLabel).toMatchObject({
      P1: "6.8 ms",
      P5: "7.2 ms",
      P95: "11.0 ms",
      P99: "14.5 ms",
      Min: "6.5 ms",
      Max: "40.0 ms",
    });
    const fps = Object.fromEntries(barView(full, "fps").bars.map((b) => [b.label, b.text]));
    expect(fps).toMatchObject({ P99: "180 FPS", P1: "100 FPS" });
  });

  test.each<[number | null, "fps" | "frametime", string]>([
    [100, "fps", "rgb(50, 190, 200)"],
    [99, "fps", "rgb(255, 220, 80)"],
    [59, "fps", "rgb(255, 140, 60)"],
    [null, "fps", "rgb(255, 220, 80)"],
    [10, "frametime", "rgb(50, 190, 200)"],
    [16.7, "frametime", "rgb(255, 220, 80)"],
    [17, "frametime", "rgb(255, 140, 60)"],
    [null, "frametime", "rgb(255, 220, 80)"],
  ])("average %s %s starts at %s", (avg, unit, colour) => expect(colourAt(avg, unit)).toBe(colour));

  test("tiles without statistics", () => {
    expect([
      valueText(undefined, "fps"),
      valueText(NaN, "frametime"),
      valueText(59.6, "fps"),
      valueText(16.66, "frametime"),
    ]).toEqual(["-- FPS", "-- ms", "60 FPS", "16.7 ms"]);
  });
});

test("the fitted font is the largest size that fits, to 0.2 px", () => {
  expect(fittedSize(() => true)).toBe(16);
  expect(fittedSize(() => false)).toBe(10);
  const size = fittedSize((px) => px <= 12.5);
  expect(size).toBeLessThanOrEqual(12.5);
  expect(12.5 - size).toBeLessThan(0.2);
});
