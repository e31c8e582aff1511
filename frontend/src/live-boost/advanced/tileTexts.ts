// What the process tiles show: value, caption, trend text with its accessible form and tone.
import { textOf } from "../../shell/kit/texts";
import { byteSize, oneDecimal } from "./processTable";
import type { SnapshotStatus } from "./processSnapshot";
import { churn, metrics, sparkline, thresholds, trendOf, type ProcessSample, type Trend } from "./tiles";

export interface TrendText {
  text: string;
  label: string;
  tone: "warning" | "success" | null;
}

export function trendText(trend: Trend, unit: "percent" | "count"): TrendText {
  if (!trend) return { text: textOf("lbCollectingTrend"), label: textOf("lbCollectingTrendLabel"), tone: null };
  if (trend.direction === "steady") return { text: textOf("lbSteady"), label: textOf("lbSteadyLabel"), tone: null };
  const size = Math.abs(trend.delta);
  const magnitudeText =
    unit === "percent"
      ? `${trend.delta > 0 ? "+" : "−"}${oneDecimal(size)}%`
      : `${trend.delta > 0 ? "+" : "−"}${Math.round(size)}`;
  const text = textOf(trend.direction === "up" ? "lbTrendUp" : "lbTrendDown", { magnitudeText });
  return { text, label: text, tone: trend.direction === "up" ? "warning" : "success" };
}

export interface TileView {
  key: "cpu" | "memory" | "count" | "top";
  title: string;
  value: string;
  caption: string | null;
  trend: TrendText | null;
  series: (number | null)[] | null;
  domain: [number, number] | null;
  full?: string;
}

export function tileViews(samples: readonly ProcessSample[], status: SnapshotStatus): TileView[] {
  const latest = samples[samples.length - 1];
  const shown = (status === "ready" || status === "stale") && latest !== undefined;
  const memoryTitle = textOf(latest?.ram || !shown ? "lbTileMemory" : "lbMemoryUnavailable");
  if (!shown) {
    return [
      { key: "cpu", title: textOf("lbTileCpu"), value: "—", caption: null, trend: null, series: null, domain: null },
      { key: "memory", title: memoryTitle, value: "—", caption: null, trend: null, series: null, domain: null },
      {
        key: "count",
        title: textOf("lbTileActive"),
        value: "—",
        caption: null,
        trend: null,
        series: null,
        domain: null,
      },
      { key: "top", title: textOf("lbTileTop"), value: "—", caption: null, trend: null, series: null, domain: null },
    ];
  }
  const cpuCaption =
    latest.measured === 0
      ? textOf("lbMeasuringCpu")
      : latest.measured < latest.count
        ? textOf("lbMeasuredFor", { measured: latest.measured, count: latest.count })
        : textOf("lbAcrossProcesses", { count: latest.count });
  const { started, exited } = churn(samples);
  const top = latest.top;
  return [
    {
      key: "cpu",
      title: textOf("lbTileCpu"),
      value: latest.cpu === null ? "—" : `${oneDecimal(latest.cpu)}%`,
      caption: cpuCaption,
      trend: trendText(trendOf(samples, metrics.cpu, thresholds.cpu), "percent"),
      series: sparkline(samples, metrics.cpu),
      domain: [0, 100],
    },
    {
      key: "memory",
      title: memoryTitle,
      value: latest.ram ? byteSize(latest.ram.usedBytes) : "—",
      caption: latest.ram
        ? textOf("lbMemoryCaption", { percent: oneDecimal(latest.ram.percent), total: byteSize(latest.ram.totalBytes) })
        : null,
      trend: latest.ram ? trendText(trendOf(samples, metrics.memory, thresholds.memory), "percent") : null,
      series: sparkline(samples, metrics.memory),
      domain: [0, 100],
    },
    {
      key: "count",
      title: textOf("lbTileActive"),
      value: String(latest.count),
      caption: textOf("lbChurn", { started, exited }),
      trend: trendText(trendOf(samples, metrics.count, thresholds.count), "count"),
      series: sparkline(samples, metrics.count),
      domain: null,
    },
    {
      key: "top",
      title: textOf("lbTileTop"),
      value: top ? top.name : "—",
      full: top?.name,
      caption: top
        ? textOf("lbTopCaption", { cpu: oneDecimal(top.cpu), instances: top.instances })
        : latest.count > 0
          ? textOf("lbMeasuringCpu")
          : null,
      trend: null,
      series: null,
      domain: null,
    },
  ];
}

export const sparkHeight = 40;
const inset = 3;

// SVG path data of a sparkline: one path per run between gaps, scaled into the box (the domain, or
// the series' own range), x spread over the samples.
export function sparkPaths(
  series: readonly (number | null)[],
  domain: [number, number] | null,
  width: number,
  height: number,
): string[] {
  const values = series.filter((v): v is number => v !== null);
  if (values.length === 0 || width <= 0) return [];
  let [low, high] = domain ?? [Math.min(...values), Math.max(...values)];
  if (high - low < 1e-9) {
    low -= 1;
    high += 1;
  }
  const step = series.length > 1 ? width / (series.length - 1) : 0;
  const y = (v: number) => inset + (height - 2 * inset) * (1 - (Math.min(high, Math.max(low, v)) - low) / (high - low));
  const paths: string[] = [];
  let current = "";
  series.forEach((v, i) => {
    if (v === null) {
      if (current) paths.push(current);
      current = "";
      return;
    }
    const point = `${(i * step).toFixed(1)} ${y(v).toFixed(1)}`;
    current += current ? ` L${point}` : `M${point}`;
  });
  if (current) paths.push(current);
  return paths;
}
