// The frame-time chart's arithmetic: which range and how many points to ask for, when a held
// series serves the visible range, which points are drawn, the away gaps, the zoom and the
// number of decimals of the time labels.

export interface Range {
  min: number;
  max: number;
}

export interface ChartPoint {
  seconds: number;
  frametime: number | null;
  away?: number | null;
}

export interface ChartSeries {
  range: Range;
  requestedPoints: number;
  points: ChartPoint[];
}

export interface ChartPlan {
  kind: "overview" | "detail";
  range: Range;
  points: number;
}

export const qualityOptions = [
  { value: 250, label: "faQualityLow" },
  { value: 500, label: "faQualityMedium" },
  { value: 1000, label: "faQualityHigh" },
  { value: 2000, label: "faQualityMax" },
  { value: 5000, label: "faQualityUltra" },
] as const;

// A stored quality outside the five choices counts as 1000.
export const chartQuality = (stored: number | null | undefined): number =>
  qualityOptions.some((q) => q.value === stored) ? stored! : 1000;

const edgeTolerance = 1e-9;
export const provisionalDomain: Range = { min: 0, max: 1_000_000_000 };

export const widthOf = (r: Range): number => r.max - r.min;
export const sameRange = (a: Range, b: Range): boolean => a.min === b.min && a.max === b.max;

// About `quality` points per visible width, over three visible widths where the domain allows.
export function planFor(kind: ChartPlan["kind"], wanted: Range, domain: Range, quality: number): ChartPlan {
  const w = widthOf(wanted);
  const range = { min: Math.max(domain.min, wanted.min - w), max: Math.min(domain.max, wanted.max + w) };
  const points = w === 0 ? quality : Math.round((quality * widthOf(range)) / w);
  return { kind, range, points: Math.max(2, points) };
}

// Whether `series` serves `visible`: it covers it with half a visible width to spare on each side
// (none needed at the domain's edges) and holds 0.5-2 times the wanted points per visible width.
// A series that came back short (no more detail exists) serves however thin it is.
export function serves(series: ChartSeries | null, visible: Range, domain: Range, quality: number): boolean {
  if (!series || series.points.length === 0) return false;
  const w = widthOf(visible);
  const margin = w / 2;
  const s = series.range;
  const leftOk =
    s.min <= visible.min + edgeTolerance &&
    (s.min <= visible.min - margin + edgeTolerance || s.min <= domain.min + edgeTolerance);
  const rightOk =
    s.max >= visible.max - edgeTolerance &&
    (s.max >= visible.max + margin - edgeTolerance || s.max >= domain.max - edgeTolerance);
  if (!leftOk || !rightOk) return false;
  const density = densityRatio(series, visible, quality);
  const short = series.points.length < series.requestedPoints;
  return density <= 2 && (density >= 0.5 || short);
}

// Points per visible width over the wanted count.
export function densityRatio(series: ChartSeries, visible: Range, quality: number): number {
  const sw = widthOf(series.range);
  if (sw <= 0) return 1;
  return (series.points.length * widthOf(visible)) / sw / quality;
}

// The request the view needs now, or null when a held series serves it.
export function nextPlan(
  overview: ChartSeries | null,
  detail: ChartSeries | null,
  visible: Range,
  domain: Range,
  quality: number,
): ChartPlan | null {
  if (!overview) return planFor("overview", domain, domain, quality);
  if (serves(detail, visible, domain, quality) || serves(overview, visible, domain, quality)) return null;
  return planFor("detail", visible, domain, quality);
}

const firstAtOrAfter = (points: readonly ChartPoint[], t: number): number => {
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (points[mid]!.seconds < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
};

// The points within `range` and one beyond each end.
export function slice(points: readonly ChartPoint[], range: Range): ChartPoint[] {
  const from = Math.max(0, firstAtOrAfter(points, range.min) - 1);
  const after = firstAtOrAfter(points, range.max);
  const to = Math.min(
    points.length,
    after < points.length && points[after]!.seconds === range.max ? after + 2 : after + 1,
  );
  return points.slice(from, to);
}

// The detail where it covers the visible range, the overview beyond its span; the overview alone
// when the detail is missing or too dense for the view.
export function shownPoints(
  overview: ChartSeries | null,
  detail: ChartSeries | null,
  visible: Range,
  quality: number,
): ChartPoint[] {
  const base = overview ? slice(overview.points, visible) : [];
  if (!detail || detail.points.length < 2 || densityRatio(detail, visible, quality) > 2) return base;
  const first = detail.points[0]!.seconds;
  const last = detail.points[detail.points.length - 1]!.seconds;
  const inner = slice(detail.points, visible);
  return [...base.filter((p) => p.seconds < first), ...inner, ...base.filter((p) => p.seconds > last)];
}

const gapNudge = 1e-6;

// Breaks the line over every away range lying between two drawn points: a null frame time 1 us
// after the earlier point and 1 us before the later one, carrying their frame times as `away`.
export function withAwayGaps(points: readonly ChartPoint[], awayRanges: readonly [number, number][]): ChartPoint[] {
  if (awayRanges.length === 0 || points.length < 2) return [...points];
  const ranges = [...awayRanges].sort((a, b) => a[1] - b[1]);
  const out: ChartPoint[] = [points[0]!];
  let next = 0;
  for (let i = 1; i < points.length; i++) {
    const prev = points[i - 1]!;
    const p = points[i]!;
    let bridged = false;
    while (next < ranges.length && ranges[next]![1] <= p.seconds) {
      const [start] = ranges[next++]!;
      if (!bridged && prev.frametime !== null && prev.seconds <= start) {
        out.push(
          { seconds: prev.seconds + gapNudge, frametime: null, away: prev.frametime },
          { seconds: p.seconds - gapNudge, frametime: null, away: p.frametime },
        );
        bridged = true;
      }
    }
    out.push(p);
  }
  return out;
}

// The visible range after a wheel step at `anchor` seconds: narrower by 0.8 or wider by 1.25,
// the anchor kept under the pointer, shifted back inside the domain.
export function zoomed(visible: Range, domain: Range, anchor: number, zoomIn: boolean): Range {
  const factor = zoomIn ? 0.8 : 1.25;
  const width = Math.min(widthOf(domain), widthOf(visible) * factor);
  let min = anchor - (anchor - visible.min) * factor;
  min = Math.min(Math.max(min, domain.min), domain.max - width);
  return { min, max: min + width };
}

// The fewest decimals (1-3) at which `count` evenly spaced labels across `range` all differ.
export function tickDecimals(range: Range, count: number): number {
  if (!(widthOf(range) > 0)) return 1;
  for (let d = 1; d <= 3; d++) {
    const labels = new Set<string>();
    for (let i = 0; i < count; i++) labels.add((range.min + (widthOf(range) * i) / Math.max(1, count - 1)).toFixed(d));
    if (labels.size === count) return d;
  }
  return 3;
}

export const evenTicks = (range: Range, count: number): number[] =>
  Array.from({ length: count }, (_, i) => range.min + (widthOf(range) * i) / Math.max(1, count - 1));

export type NavigatorPart = "window" | "start" | "end";
const smallestRange = 0.001;

// Where a drag of one part by `dt` seconds puts the range.
export function draggedRange(part: NavigatorPart, range: Range, domain: Range, dt: number): Range {
  const minWidth = Math.min(smallestRange, widthOf(domain));
  if (part === "window") {
    const w = widthOf(range);
    const min = Math.min(Math.max(range.min + dt, domain.min), domain.max - w);
    return { min, max: min + w };
  }
  if (part === "start")
    return { min: Math.min(Math.max(domain.min, range.min + dt), range.max - minWidth), max: range.max };
  return { min: range.min, max: Math.max(Math.min(domain.max, range.max + dt), range.min + minWidth) };
}
