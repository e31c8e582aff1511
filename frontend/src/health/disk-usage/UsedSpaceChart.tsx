"use client";
// "Used space" over the stored scans: TB with two decimals once any value reaches 1 TiB, else GB
// with one; four ticks.
import { Area, AreaChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { textOf } from "../../shell/frame/texts";
import { useChartTheme } from "../../shell/startup/kit";
import { formatDecimal } from "../format";
import type { ScanSummary } from "./pageState";
import { shortDate } from "./format";
import css from "./diskUsage.module.css";

const TiB = 1024 ** 4;
const GiB = 1024 ** 3;

export function usedSpaceAxis(summaries: readonly ScanSummary[]): { unit: "TB" | "GB"; divisor: number; decimals: number } {
  return summaries.some((s) => s.volumeUsedBytes >= TiB) ? { unit: "TB", divisor: TiB, decimals: 2 } : { unit: "GB", divisor: GiB, decimals: 1 };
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
          <AreaChart data={data} margin={{ top: 8, right: 12, bottom: 0, left: 0 }}>
            <defs>
              <linearGradient id="du-used" x1="0" y1="0" x2="0" y2="1">
                {/* Through style: a presentation attribute cannot read a CSS variable. */}
                <stop offset="0%" style={{ stopColor: "var(--brand-solid-strong)", stopOpacity: 0.45 }} />
                <stop offset="100%" style={{ stopColor: "var(--brand-solid-strong)", stopOpacity: 0.02 }} />
              </linearGradient>
            </defs>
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
              tickCount={4}
              width={72}
              domain={["auto", "auto"]}
              tickFormatter={value}
              tick={{ fontSize: theme.tick.fontSize, fill: theme.tick.color }}
              tickLine={false}
              axisLine={false}
            />
            <Tooltip
              formatter={(v) => [value(Number(v)), title]}
              labelFormatter={(v) => shortDate(Number(v))}
              contentStyle={{ background: "var(--vexa-surface-raised)", border: "1px solid var(--vexa-border)", borderRadius: 8 }}
            />
            <Area type="monotone" dataKey="used" stroke="var(--brand-solid-strong)" strokeWidth={2} fill="url(#du-used)" isAnimationActive={false} dot={{ r: 3 }} />
          </AreaChart>
        </ResponsiveContainer>
      </div>
    </figure>
  );
}
