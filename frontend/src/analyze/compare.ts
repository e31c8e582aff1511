// The Compare tab's selection, its winners and its bar scale.
import type { RecordingStatistics } from "./statistics";

export const maxCompared = 5;
export const compareColours = ["cyan", "orange", "violet", "yellow", "aqua"] as const;
export const compareColourValues: Record<(typeof compareColours)[number], string> = {
  cyan: "rgb(34, 184, 207)",
  orange: "rgb(253, 126, 20)",
  violet: "rgb(151, 117, 250)",
  yellow: "rgb(250, 204, 21)",
  aqua: "rgb(56, 217, 169)",
};
export const metricColours = {
  average: "rgb(50, 200, 100)",
  lows: "rgb(200, 80, 200)",
  smooth: "rgb(80, 120, 200)",
} as const;

// Choosing an option toggles it; a sixth is refused.
export function toggled(selection: readonly string[], id: string): string[] {
  if (selection.includes(id)) return selection.filter((s) => s !== id);
  return selection.length >= maxCompared ? [...selection] : [...selection, id];
}

export interface Compared {
  id: string;
  average: number;
  low: number;
  smooth: number;
  statistics: RecordingStatistics | null;
}

export const compared = (id: string, s: RecordingStatistics | null | undefined): Compared => ({
  id,
  statistics: s ?? null,
  average: s && Number.isFinite(s.avg) ? Math.round(s.avg) : 0,
  low: s && Number.isFinite(s.one_percent_avg) ? Math.round(s.one_percent_avg) : 0,
  smooth: s?.stuttering_data ? Math.round(s.stuttering_data.smooth_percent) : 0,
});

export interface Winner {
  metric: "average" | "lows" | "smooth";
  id: string;
  value: number;
}

// The best of each metric among the recordings with statistics; a tie goes to the first selected.
export function winners(rows: readonly Compared[]): Winner[] {
  const withStats = rows.filter((r) => r.statistics !== null);
  const best = (metric: Winner["metric"], value: (s: RecordingStatistics) => number): Winner | null => {
    let top: Winner | null = null;
    for (const r of withStats) {
      const v = value(r.statistics!);
      if (!Number.isFinite(v)) continue;
      if (top === null || v > top.value) top = { metric, id: r.id, value: v };
    }
    return top;
  };
  return [
    best("average", (s) => s.avg),
    best("lows", (s) => s.one_percent_avg),
    best("smooth", (s) => s.stuttering_data?.smooth_percent ?? NaN),
  ].filter((w): w is Winner => w !== null);
}

// The FPS bars' full height: the largest average or low, at least 1.
export const fpsScale = (rows: readonly Compared[]): number => Math.max(1, ...rows.flatMap((r) => [r.average, r.low]));
