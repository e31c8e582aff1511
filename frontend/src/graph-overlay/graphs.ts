// What the graph overlay window draws: the monitor it covers, where the graphs sit, the values
// of each item and the outlines of its graph.
import type { Monitor } from "../shell/bridge/platform";
import { isGameSource } from "../overlay/sources";
import type { GraphOverlayRuntime } from "../shell/stores/graphOverlayRuntime";
import type { GraphItem, GraphSettings } from "./store";

export const pickMonitor = (monitors: readonly Monitor[], selected: number): Monitor | null =>
  monitors[selected] ?? monitors[0] ?? null;

export const logicalSize = (m: Monitor): [number, number] => [
  Math.round(m.size.width / m.scaleFactor),
  Math.round(m.size.height / m.scaleFactor),
];

export const fixedRanges: Readonly<Record<string, readonly [number, number]>> = {
  CpuTemperature: [0, 110],
  GpuTemperature: [0, 110],
  CpuLoad: [0, 100],
  GpuLoad: [0, 100],
  RamLoad: [0, 100],
  CpuFrequency: [0, 6000],
  CpuVoltage: [0, 1.6],
  GpuFrequency: [0, 3000],
  GpuVoltage: [0, 1.3],
  Fps: [0, 500],
  GameLatency: [0, 200],
};

const temperatures = new Set(["CpuTemperature", "GpuTemperature"]);

export interface ItemValues {
  values: number[];
  latest: number;
  text: string;
}

// The newest `maxGraphPoints` values of an item (oldest first) and its label text. A source the
// window does not know has no data.
export function itemValues(
  item: GraphItem,
  maxPoints: number,
  runtime: GraphOverlayRuntime,
  associations: Readonly<Record<string, string>>,
  noValue: string,
): ItemValues {
  let all: readonly number[] = [];
  if (isGameSource(item.data_source)) {
    const game = associations[String(item.id)]?.trim();
    const metrics = game ? runtime.gameMetrics[game] : undefined;
    all = (item.data_source === "Fps" ? metrics?.fps : metrics?.latency) ?? [];
  } else if (item.data_source in runtime.systemMetrics) {
    all = runtime.systemMetrics[item.data_source as keyof GraphOverlayRuntime["systemMetrics"]];
  }
  const values = all.slice(-Math.max(1, maxPoints));
  const latest = values.length > 0 ? values[values.length - 1]! : 0;
  const shown = values.length === 0 && temperatures.has(item.data_source) ? noValue : latest.toFixed(2);
  return { values, latest, text: `${item.label}: ${shown}` };
}

// The y range: the fixed range of the source, or one around the values.
export function valueRange(
  source: string,
  domain: GraphSettings["yAxisDomain"],
  values: readonly number[],
): [number, number] {
  const fixed = fixedRanges[source];
  if (domain === "fixed" && fixed) return [fixed[0], fixed[1]];
  if (values.length === 0) return [0, 1];
  let low = Math.min(...values);
  let high = Math.max(...values);
  if (low === high) {
    const pad = Math.abs(low) * 0.1 || 1;
    low -= pad;
    high += pad;
  }
  return [Math.min(0, low), high];
}

export interface GraphBox {
  height: number;
  minWidth: number;
}

export const graphBox = (
  monitor: [number, number],
  settings: Pick<GraphSettings, "minGraphHeightRatio" | "minGraphWidthRatio">,
): GraphBox => ({
  height: Math.round(monitor[1] * settings.minGraphHeightRatio),
  minWidth: Math.round(monitor[0] * settings.minGraphWidthRatio),
});

// Where the group of graphs sits: its anchor as percentages of the window, shifted back by the
// same fraction of its own size.
export function groupPlacement(position: readonly [number, number], orientation: GraphSettings["orientation"]) {
  const [x, y] = position.map((v) => Math.min(1, Math.max(0, v))) as [number, number];
  return {
    left: `${x * 100}%`,
    top: `${y * 100}%`,
    transform: `translate(${-x * 100}%, ${-y * 100}%)`,
    flexDirection: orientation === "vertical" ? ("column" as const) : ("row" as const),
    justifyContent: orientation === "horizontal" && x >= 0.5 ? ("flex-end" as const) : ("flex-start" as const),
  };
}

export type Point = [number, number];

export function points(
  values: readonly number[],
  slots: number,
  width: number,
  height: number,
  range: [number, number],
): Point[] {
  const span = range[1] - range[0] || 1;
  const step = slots > 1 ? width / (slots - 1) : 0;
  const start = slots - values.length;
  return values.map((v, i) => [
    round((start + i) * step),
    round(height - ((Math.min(range[1], Math.max(range[0], v)) - range[0]) / span) * height),
  ]);
}

const round = (v: number) => Math.round(v * 100) / 100;

export const straightPath = (ps: readonly Point[]): string =>
  ps.map(([x, y], i) => `${i === 0 ? "M" : "L"}${x} ${y}`).join(" ");

// A smooth curve through the points that never overshoots them (monotone cubic).
export function smoothPath(ps: readonly Point[]): string {
  if (ps.length < 3) return straightPath(ps);
  const n = ps.length;
  const slope = (a: Point, b: Point) => (b[1] - a[1]) / (b[0] - a[0] || 1);
  const d = ps.slice(0, -1).map((p, i) => slope(p, ps[i + 1]!));
  const m = ps.map((_, i) => {
    if (i === 0) return d[0]!;
    if (i === n - 1) return d[n - 2]!;
    const a = d[i - 1]!;
    const b = d[i]!;
    return a * b <= 0 ? 0 : (2 * a * b) / (a + b);
  });
  let path = `M${ps[0]![0]} ${ps[0]![1]}`;
  for (let i = 0; i < n - 1; i++) {
    const [x0, y0] = ps[i]!;
    const [x1, y1] = ps[i + 1]!;
    const h = (x1 - x0) / 3;
    path += ` C${round(x0 + h)} ${round(y0 + m[i]! * h)} ${round(x1 - h)} ${round(y1 - m[i + 1]! * h)} ${x1} ${y1}`;
  }
  return path;
}

export function areaPath(ps: readonly Point[], height: number): string {
  if (ps.length === 0) return "";
  return `${straightPath(ps)} L${ps[ps.length - 1]![0]} ${height} L${ps[0]![0]} ${height} Z`;
}

// Three ticks: bottom, middle and top of the range.
export const ticks = (range: [number, number]): number[] => [range[0], (range[0] + range[1]) / 2, range[1]];

export function tickText(v: number): string {
  const a = Math.abs(v);
  return a >= 100 || Number.isInteger(v)
    ? String(Math.round(v))
    : a >= 10
      ? v.toFixed(1)
      : v.toFixed(2).replace(/0$/, "");
}
