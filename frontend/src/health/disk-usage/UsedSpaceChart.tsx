"use client";
// "Used space" over the stored scans: TB with two decimals once any value reaches 1 TiB, else GB
// with one; four ticks.
import { Area, AreaChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { textOf } from "../../shell/kit/texts";
import { useChartTheme } from "../../shell/startup/kit";
import { formatDecimal } from "../../shell/i18n/format";
import type { ScanSummary } from "./pageState";
import { shortDate } from "./format";
import css from "./diskUsage.module.css";

const TiB = 1024 ** 4;
const GiB = 1024 ** 3;

export interface UsedSpaceAxis {
  unit: "TB" | "GB";
  divisor: number;
  decimals: number;
  ticks: number[]; // four, evenly spaced, distinct at the unit's decimals
}

const niceSteps = [1, 2, 2.5, 5, 10];

export function usedSpaceAxis(summaries: readonly ScanSummary[]): UsedSpaceAxis {
  const tb = summaries.some((s) => s.volumeUsedBytes >= TiB);
  const divisor = tb ? TiB : GiB;
  const decimals = tb ? 2 : 1;
  const values = summaries.map((s) => s.volumeUsedBytes / divisor);
  const min = Math.min(...values);
  const max = Math.max(...values);
  // The smallest nice step (never below the last decimal shown) whose three steps cover the range.
  let step = 10 ** -decimals;
  for (let tries = 0; tries < 40; tries++) {
    const lo = Math.floor(min / step) * step;
    if (lo + 3 * step >= max - 1e-9) break;
    const magnitude = 10 ** Math.floor(Math.log10(step));
    step = niceSteps.map((n) => n * magnitude).find((c) => c > step + 1e-12) ?? step * 2;
  }
  const lo = Math.floor(min / step) * step;
  const round = (v: number) => Number(v.toFixed(decimals + 2));
  return { unit: tb ? "TB" : "GB", divisor, decimals, ticks: [0, 1, 2, 3].map((k) => round(lo + k * step)) };
}

export function UsedSpaceChart({ summaries }: { summaries: readonly ScanSummary[] }) {
  const theme = useChartTheme();
  const axis = usedSpaceAxis(summaries);
  const data = summaries.map((s) => ({ at: s.scannedAtMs, used: s.volumeUsedBytes / axis.divisor }));
  const value = (v: number) => `${formatDecimal(v, axis.decimals, axis.decimals)} ${axis.unit}`;
  const title = textOf("duUsedSpace");
  return (
    <figure className={css.chart} aria-label={title} role="img">
      <figcaption className={css.chartTitle}>{title}</figcaption>
      <div className={css.chartBox}>
        <ResponsiveContainer width="100%" height="100%">
          <AreaChart data={data} margin={{ top: 8, right: 12, bottom: 0, left: 0 }} accessibilityLayer={false}>
            <CartesianGrid stroke={theme.axisLine} vertical={false} strokeDasharray="3 4" />
            <XAxis
              dataKey="at"
              type="number"
              scale="time"
              domain={["dataMin", "dataMax"]}
              tickFormatter={(v: number) => shortDate(v)}
              tick={{ fontSize: theme.tick.fontSize, fill: theme.tick.color }}
              tickLine={false}
              axisLine={{ stroke: theme.axisLine }}
              minTickGap={24}
            />
            <YAxis
              ticks={axis.ticks}
              width={72}
              domain={[axis.ticks[0]!, axis.ticks[3]!]}
              tickFormatter={value}
              tick={{ fontSize: theme.tick.fontSize, fill: theme.tick.color }}
              tickLine={false}
              axisLine={false}
            />
            <Tooltip
              formatter={(v) => [value(Number(v)), title]}
              labelFormatter={(v) => shortDate(Number(v))}
              contentStyle={{
                background: "var(--vexa-surface-raised)",
                border: "1px solid var(--vexa-border)",
                borderRadius: 8,
              }}
            />
            <Area
              type="monotone"
              dataKey="used"
              stroke="var(--brand-solid-strong)"
              strokeWidth={2}
              fill="var(--brand-solid-strong)"
              fillOpacity={0.16}
              isAnimationActive={false}
              dot={{ r: 3 }}
            />
          </AreaChart>
        </ResponsiveContainer>
      </div>
    </figure>
  );
}
