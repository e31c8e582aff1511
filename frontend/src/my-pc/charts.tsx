"use client";
// The live charts of the My PC pages: "Live view" (legend, areas over a reversed time axis, left
// and optional right value axes) and the network card's utilisation mini chart. Both keep their
// height while data arrives and name themselves with a text of their newest values.
import { useId, type ReactNode } from "react";
import { Area, AreaChart, CartesianGrid, Tooltip, XAxis, YAxis } from "recharts";
import { textOf } from "../shell/kit/texts";
import { useWidth } from "../shell/kit/useWidth";
import { useChartTheme } from "../shell/startup/kit";
import { clockLabel, isIsolated, narrowChartWidth, tooltipValue, visiblePoints, type ChartPoint } from "./series";
import css from "./myPc.module.css";

export interface SeriesDefinition {
  key: string;
  // A data colour name of the theme ("cyan", "indigo", ...).
  color: string;
  unit: string;
  rightAxis?: boolean;
  precision?: number;
  // The series' name as shown; the key when absent.
  name?: string;
}

export const dataColor = (name: string) => `var(--mantine-color-${name}-5)`;

export { useWidth };

// Tick times of the reversed time axis, newest first, at least `gap` pixels apart.
export function timeTicks(points: readonly ChartPoint[], plotWidth: number, gap = 56): number[] {
  if (points.length === 0) return [];
  if (points.length === 1) return [points[0]!.timestamp];
  const spacing = plotWidth / (points.length - 1);
  const step = Math.max(1, Math.ceil(Math.max(32, gap) / spacing));
  const ticks: number[] = [];
  for (let i = 0; i < points.length; i += step) ticks.push(points[i]!.timestamp);
  return ticks;
}

export const latestSummary = (points: readonly ChartPoint[], series: readonly SeriesDefinition[]) =>
  series
    .map((s) => {
      const v = points[0]?.[s.key];
      return `${s.name ?? s.key} ${typeof v === "number" ? tooltipValue(v, s.unit, s.precision) : textOf("mpUnknown")}`;
    })
    .join(", ");

function Gradients({ id, series }: { id: string; series: readonly SeriesDefinition[] }) {
  return (
    <defs>
      {series.map((s) => (
        <linearGradient key={s.key} id={`${id}-${s.key.replace(/\W/g, "")}`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0%" style={{ stopColor: dataColor(s.color), stopOpacity: s.rightAxis ? 0.16 : 0.42 }} />
          <stop offset="100%" style={{ stopColor: dataColor(s.color), stopOpacity: 0.02 }} />
        </linearGradient>
      ))}
    </defs>
  );
}

interface TipProps {
  active?: boolean;
  payload?: readonly { payload?: ChartPoint }[];
  series: readonly SeriesDefinition[];
}

function ChartTooltip({ active, payload, series }: TipProps) {
  const point = payload?.[0]?.payload;
  if (!active || !point) return null;
  return (
    <div className={css.tooltip}>
      <div className={css.tooltipTime}>{clockLabel(point.timestamp)}</div>
      {series.map((s) => {
        const v = point[s.key];
        if (typeof v !== "number") return null;
        return (
          <div key={s.key} className={css.tooltipRow}>
            <span className={css.swatch} style={{ background: dataColor(s.color) }} />
            <span>{s.name ?? s.key}</span>
            <span className={css.tooltipValue}>{tooltipValue(v, s.unit, s.precision)}</span>
          </div>
        );
      })}
    </div>
  );
}

function TimeTick({
  x,
  y,
  payload,
  first,
  last,
}: {
  x?: number;
  y?: number;
  payload?: { value: number };
  first: number;
  last: number;
}) {
  const v = payload?.value ?? 0;
  // Reversed axis: the newest time is at the left edge, nudged right; the oldest at the right.
  const anchor = v === first ? "start" : v === last ? "end" : "middle";
  return (
    <text x={x} y={(y ?? 0) + 12} textAnchor={anchor} fontSize={11} fill="var(--vexa-neutral-text-weak)">
      {clockLabel(v)}
    </text>
  );
}

const axisTicks = (unit: string) => (v: number) => tooltipValue(Math.round(v * 10) / 10, unit);

export function LiveChart({
  title,
  series,
  points,
  domain,
  height = 240,
}: {
  title?: string;
  series: readonly SeriesDefinition[];
  points: readonly ChartPoint[];
  domain?: [number, number];
  height?: number;
}) {
  const theme = useChartTheme();
  const id = useId().replace(/:/g, "");
  const [ref, width] = useWidth<HTMLDivElement>();
  const heading = title ?? textOf("mpLiveView");
  const narrow = width !== null && width < narrowChartWidth;
  const axisWidth = narrow ? 48 : 56;
  const shown = visiblePoints(points, width ?? Infinity) as ChartPoint[];
  const left = series.find((s) => !s.rightAxis);
  const right = series.find((s) => s.rightAxis && shown.some((p) => typeof p[s.key] === "number"));
  const plotWidth = Math.max(0, (width ?? 0) - axisWidth - (right && !narrow ? axisWidth : 0));
  const ticks = timeTicks(shown, plotWidth);
  const first = shown[0]?.timestamp ?? 0;
  const last = shown[shown.length - 1]?.timestamp ?? 0;
  return (
    <section className={css.card} aria-label={heading} data-chart="live" data-points={shown.length}>
      <header className={css.chartHeader}>
        <h3 className={css.cardTitle}>{heading}</h3>
        <ul className={css.legend} aria-hidden>
          {series.map((s) => (
            <li key={s.key}>
              <span className={css.swatch} style={{ background: dataColor(s.color) }} />
              {s.name ?? s.key}
            </li>
          ))}
        </ul>
      </header>
      <p className={css.srOnly}>{latestSummary(points, series)}</p>
      <div ref={ref} className={css.chartBox} style={{ height }} aria-hidden>
        {width !== null && width > 0 && (
          <AreaChart
            width={width}
            height={height}
            data={shown}
            margin={{ top: 8, right: narrow ? 0 : 4, bottom: 0, left: 0 }}
            accessibilityLayer={false}
          >
            <Gradients id={id} series={series} />
            <CartesianGrid stroke={theme.axisLine} vertical={false} />
            <XAxis
              dataKey="timestamp"
              type="number"
              domain={["dataMin", "dataMax"]}
              reversed
              ticks={ticks}
              interval={0}
              tick={<TimeTick first={first} last={last} />}
              tickLine={false}
              axisLine={{ stroke: theme.axisLine }}
              height={24}
            />
            <YAxis
              yAxisId="left"
              width={axisWidth}
              domain={domain ?? [0, "auto"]}
              tickFormatter={axisTicks(left?.unit ?? "")}
              tick={{ fontSize: theme.tick.fontSize, fill: theme.tick.color }}
              tickLine={false}
              axisLine={false}
              allowDecimals={false}
            />
            {right && (
              <YAxis
                yAxisId="right"
                orientation="right"
                mirror={narrow}
                width={axisWidth}
                domain={[0, "auto"]}
                tickFormatter={axisTicks(right.unit)}
                tick={{ fontSize: theme.tick.fontSize, fill: theme.tick.color }}
                tickLine={false}
                axisLine={false}
                allowDecimals={false}
              />
            )}
            <Tooltip content={<ChartTooltip series={series} />} isAnimationActive={false} />
            {series.map((s) =>
              s.rightAxis && s !== right ? null : (
                <Area
                  key={s.key}
                  yAxisId={s.rightAxis ? "right" : "left"}
                  dataKey={s.key}
                  name={s.name ?? s.key}
                  type="linear"
                  stroke={dataColor(s.color)}
                  strokeWidth={2}
                  fill={`url(#${id}-${s.key.replace(/\W/g, "")})`}
                  connectNulls={false}
                  isAnimationActive={false}
                  dot={
                    s.rightAxis
                      ? (props: { cx?: number; cy?: number; index?: number }) =>
                          isIsolated(shown, props.index ?? -1, s.key) ? (
                            <circle key={props.index} cx={props.cx} cy={props.cy} r={3} fill={dataColor(s.color)} />
                          ) : (
                            <g key={props.index} />
                          )
                      : false
                  }
                  activeDot={{ r: 3 }}
                />
              ),
            )}
          </AreaChart>
        )}
      </div>
    </section>
  );
}

// The overview network card's chart of one adapter's utilisation.
export function UtilizationMiniChart({
  points,
  color,
  label,
}: {
  points: readonly ChartPoint[];
  color: string;
  label: string;
}): ReactNode {
  const theme = useChartTheme();
  const id = useId().replace(/:/g, "");
  const [ref, width] = useWidth<HTMLDivElement>();
  const series: SeriesDefinition[] = [{ key: "Utilization", color, unit: "%", name: textOf("hcUtilization") }];
  return (
    <div className={css.miniChart} role="group" aria-label={label} data-chart="mini" data-points={points.length}>
      <p className={css.srOnly}>{points.length > 0 ? latestSummary(points, series) : textOf("mpNoData")}</p>
      <div ref={ref} className={css.chartBox} style={{ height: 256 }} aria-hidden>
        {points.length === 0 ? (
          <div className={css.noData}>{textOf("mpNoData")}</div>
        ) : (
          width !== null &&
          width > 0 && (
            <AreaChart
              width={width}
              height={256}
              data={points as ChartPoint[]}
              margin={{ top: 8, right: 0, bottom: 8, left: 0 }}
              accessibilityLayer={false}
            >
              <Gradients id={id} series={series} />
              <CartesianGrid stroke={theme.axisLine} vertical={false} />
              <XAxis dataKey="timestamp" type="number" domain={["dataMin", "dataMax"]} reversed hide />
              <YAxis
                orientation="right"
                width={48}
                domain={[0, "auto"]}
                tickFormatter={axisTicks("%")}
                tick={{ fontSize: theme.tick.fontSize, fill: theme.tick.color }}
                tickLine={false}
                axisLine={false}
                allowDecimals={false}
              />
              <Tooltip content={<ChartTooltip series={series} />} isAnimationActive={false} />
              <Area
                dataKey="Utilization"
                type="linear"
                stroke={dataColor(color)}
                strokeWidth={2}
                fill={`url(#${id}-Utilization)`}
                connectNulls={false}
                isAnimationActive={false}
                dot={false}
              />
            </AreaChart>
          )
        )}
      </div>
    </div>
  );
}
