// Chart points of the live charts from the snapshot's histories. Index 0 of every history is the
// newest value; `history_timestamps_ms` is aligned with them.
import type { TemperatureUnit } from "../health/evaluate";
import { formatFixed } from "../shell/i18n/format";

export type ChartPoint = { date: string; timestamp: number } & { [series: string]: number | string | null };

const two = (n: number) => String(n).padStart(2, "0");

// Minutes and seconds of a time, two digits each.
export const clockLabel = (ms: number): string => {
  const d = new Date(ms);
  return `${two(d.getMinutes())}:${two(d.getSeconds())}`;
};

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const toFahrenheit = (v: number) => v * 1.8 + 32;

// One point per value of the first series, no more than there are timestamps (when there are
// any); without timestamps a point's time is `now` minus one second per index. Values are rounded
// to two decimals; anything that is not a number is a gap. The series named in `temperatures` are
// converted first when the unit is Fahrenheit.
export function buildSeries(
  histories: Record<string, readonly unknown[] | null | undefined>,
  timestamps: readonly unknown[] | null | undefined,
  now: number,
  options: { temperatures?: readonly string[]; unit?: TemperatureUnit } = {},
): ChartPoint[] {
  const names = Object.keys(histories);
  if (names.length === 0) return [];
  const first = histories[names[0]!] ?? [];
  const times = timestamps && timestamps.length > 0 ? timestamps : null;
  const count = times ? Math.min(first.length, times.length) : first.length;
  const convert = new Set(options.unit === "f" ? (options.temperatures ?? []) : []);
  const points: ChartPoint[] = [];
  for (let i = 0; i < count; i++) {
    const t = times ? times[i] : now - 1000 * i;
    const timestamp = finite(t) ? t : now - 1000 * i;
    const point: ChartPoint = { date: clockLabel(timestamp), timestamp };
    for (const name of names) {
      const raw = histories[name]?.[i];
      if (!finite(raw)) point[name] = null;
      else point[name] = Math.round((convert.has(name) ? toFahrenheit(raw) : raw) * 100) / 100;
    }
    points.push(point);
  }
  return points;
}

// A tooltip value: integers as they are, other numbers with `precision` decimals; a unit that
// begins with "%" or "°" follows directly, any other after a blank.
export function tooltipValue(value: number, unit: string, precision = 1): string {
  const text = Number.isInteger(value) ? String(value) : formatFixed(value, precision);
  if (!unit) return text;
  return unit.startsWith("%") || unit.startsWith("°") ? `${text}${unit}` : `${text} ${unit}`;
}

// Points of a chart of the given width: a narrow chart draws only the newest 12.
export const narrowChartWidth = 480;
export const narrowPointCount = 12;
export const visiblePoints = <T>(points: readonly T[], width: number): readonly T[] =>
  width < narrowChartWidth ? points.slice(0, narrowPointCount) : points;

// A point of a series is isolated when neither neighbour has a value: the chart marks it with a
// dot, as an area needs two points.
export function isIsolated(points: readonly ChartPoint[], index: number, key: string): boolean {
  const v = points[index]?.[key];
  if (typeof v !== "number") return false;
  const before = points[index - 1]?.[key];
  const after = points[index + 1]?.[key];
  return typeof before !== "number" && typeof after !== "number";
}
