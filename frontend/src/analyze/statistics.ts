// A recording's statistics as `recording_statistics` answers them, the headline tiles and the
// bar view's bars, scale and colours.
import { isDoc } from "../live-boost/runtime/bridge";
import { formatFixed } from "../shell/i18n/format";
import { textOf } from "../shell/kit/texts";

export interface RecordingStatistics {
  p99: number;
  p95: number;
  avg: number;
  median: number;
  p5: number;
  p1: number;
  one_percent_avg: number;
  one_percent_integral: number;
  p0dot2: number;
  p0dot1: number;
  zero_dot_two_percent_avg: number;
  zero_dot_two_percent_integral: number;
  zero_dot_one_percent_avg: number;
  zero_dot_one_percent_integral: number;
  min: number;
  max: number;
  samples: number;
  stuttering_data: { smooth_percent: number } | null;
  display_limit: { rendered_fps: number; displayed_fps: number } | null;
}

export type Unit = "fps" | "frametime";
export const statisticsKey = (id: string, unit: Unit): string => `${id}:${unit}`;

const numbers = [
  "p99",
  "p95",
  "avg",
  "median",
  "p5",
  "p1",
  "one_percent_avg",
  "one_percent_integral",
  "p0dot2",
  "p0dot1",
  "zero_dot_two_percent_avg",
  "zero_dot_two_percent_integral",
  "zero_dot_one_percent_avg",
  "zero_dot_one_percent_integral",
  "min",
  "max",
  "samples",
] as const;

// The record, or null when the answer is not one; a missing figure reads as NaN (shown as "--").
export function statisticsOf(v: unknown): RecordingStatistics | null {
  if (!isDoc(v)) return null;
  const out = {} as Record<string, unknown>;
  for (const k of numbers) out[k] = typeof v[k] === "number" ? v[k] : NaN;
  const sd = v.stuttering_data;
  out.stuttering_data =
    isDoc(sd) && typeof sd.smooth_percent === "number" ? { smooth_percent: sd.smooth_percent } : null;
  const dl = v.display_limit;
  out.display_limit =
    isDoc(dl) && typeof dl.rendered_fps === "number" && typeof dl.displayed_fps === "number"
      ? { rendered_fps: dl.rendered_fps, displayed_fps: dl.displayed_fps }
      : null;
  return out as unknown as RecordingStatistics;
}

export const valueText = (v: number | null | undefined, unit: Unit): string =>
  typeof v === "number" && Number.isFinite(v)
    ? unit === "fps"
      ? `${Math.round(v)} FPS`
      : `${formatFixed(v, 1)} ms`
    : textOf(unit === "fps" ? "faNoFps" : "faNoMs");

export const percentText = (v: number | null | undefined): string =>
  typeof v === "number" && Number.isFinite(v) ? `${formatFixed(v, 2)}%` : textOf("faNoPercent");

export const barStatistics = [
  ["max", "faBarMax"],
  ["p99", "faBarP99"],
  ["p95", "faBarP95"],
  ["median", "faBarMedian"],
  ["avg", "faBarAvg"],
  ["p5", "faBarP5"],
  ["p1", "faBarP1"],
  ["one_percent_avg", "faBarOnePercentAvg"],
  ["one_percent_integral", "faBarOnePercentIntegral"],
  ["p0dot2", "faBarP02"],
  ["p0dot1", "faBarP01"],
  ["zero_dot_two_percent_avg", "faBarZeroTwoAvg"],
  ["min", "faBarMin"],
  ["zero_dot_one_percent_avg", "faBarZeroOneAvg"],
] as const;

type Rgb = [number, number, number];
const teal: Rgb = [50, 190, 200];
const green: Rgb = [50, 200, 100];
const yellow: Rgb = [255, 220, 80];
const orange: Rgb = [250, 100, 50];
const lightOrange: Rgb = [255, 140, 60];
const red: Rgb = [200, 10, 30];

// The colour pair by the average: good, fair, poor.
export function colourRamp(avg: number | null, unit: Unit): [Rgb, Rgb] {
  const a = avg !== null && Number.isFinite(avg) ? avg : unit === "fps" ? 61 : 16.7;
  const band = unit === "fps" ? (a >= 100 ? 0 : a >= 60 ? 1 : 2) : a <= 10 ? 0 : a <= 16.7 ? 1 : 2;
  return band === 0 ? [teal, green] : band === 1 ? [yellow, orange] : [lightOrange, red];
}

// The first bar's colour for an average.
export const colourAt = (avg: number | null, unit: Unit): string =>
  mix(colourRamp(avg, unit)[0], colourRamp(avg, unit)[0], 0);

const mix = (a: Rgb, b: Rgb, t: number): string =>
  `rgb(${a.map((c, i) => Math.round(c + (b[i]! - c) * t)).join(", ")})`;

export interface Bar {
  key: string;
  label: string;
  value: number;
  height: number;
  text: string;
  colour: string;
}

export interface BarView {
  bars: Bar[];
  scale: { value: number; text: string }[];
}

// The fourteen bars, highest first in FPS and lowest first in frame time, scaled by the largest.
// In frame time the record's names keep their rate meaning (`p99` is the fast end, `p1` the slow
// end): the percentile bars are labelled by what they are as frame times.
const frameTimeLabels: Partial<Record<(typeof barStatistics)[number][0], (typeof barStatistics)[number][1]>> = {
  p99: "faBarP1",
  p95: "faBarP5",
  p5: "faBarP95",
  p1: "faBarP99",
};

export function barView(s: RecordingStatistics, unit: Unit): BarView {
  const entries = barStatistics.map(([key, label]) => ({
    key,
    label: textOf(unit === "frametime" ? (frameTimeLabels[key] ?? label) : label),
    value: Number.isFinite(s[key]) ? s[key] : 0,
  }));
  entries.sort((a, b) => (unit === "fps" ? b.value - a.value : a.value - b.value));
  const m = Math.max(1, ...entries.map((e) => e.value));
  const [from, to] = colourRamp(s.avg, unit);
  const unitText = unit === "fps" ? "FPS" : "ms";
  const bars = entries.map((e, i) => ({
    ...e,
    height: e.value / m,
    text: `${unit === "fps" ? Math.round(e.value) : formatFixed(e.value, 1)} ${unitText}`,
    colour: mix(from, to, entries.length > 1 ? i / (entries.length - 1) : 0),
  }));
  const scale = Array.from({ length: 8 }, (_, i) => {
    const value = (m * (7 - i)) / 7;
    return { value, text: unit === "fps" ? String(Math.round(value)) : formatFixed(value, 1) };
  });
  return { bars, scale };
}
