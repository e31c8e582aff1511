"use client";
// The zoomable frame-time chart of one finished recording and its time navigator.
import {
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type PointerEvent,
} from "react";
import { Area, AreaChart, CartesianGrid, Tooltip, XAxis, YAxis } from "recharts";
import { formatFixed } from "../shell/i18n/format";
import { invoke, listen } from "../shell/bridge/bridge";
import { textOf } from "../shell/kit/texts";
import { useChartTheme } from "../shell/startup/kit";
import { useWidth } from "../shell/kit/useWidth";
import { ChartLoader, chartDomain, type ChartLoaderEffects } from "./chartLoader";
import {
  draggedRange,
  evenTicks,
  tickDecimals,
  widthOf,
  withAwayGaps,
  zoomed,
  type ChartPoint,
  type NavigatorPart,
  type Range,
} from "./chartPlan";
import type { RecordingRecord } from "./recordings";
import css from "./tabs.module.css";

export const chartHeight = 320;
const firstDrawWaitMs = 500;

const realEffects: ChartLoaderEffects = {
  invoke: (args) => invoke("frame_chart", { ...args }),
  setTimer: (ms, run) => {
    const t = setTimeout(run, ms);
    return () => clearTimeout(t);
  },
  warn: (message, error) => console.warn(message, error),
};

function useLoader(
  id: string,
  record: RecordingRecord,
  quality: number,
  effects: ChartLoaderEffects,
): ChartLoader | null {
  const finished = record.finished === true;
  const { started, stopped, qpc_frequency: frequency, details_only: detailsOnly } = record;
  const [loader, setLoader] = useState<ChartLoader | null>(null);
  const qualityRef = useRef(quality);
  qualityRef.current = quality;
  useEffect(() => {
    if (!finished) {
      setLoader(null);
      return;
    }
    const l = new ChartLoader(id, chartDomain(started, stopped, frequency), qualityRef.current, detailsOnly, effects);
    let live = true;
    // The answers come as an event named by the recording; the first request waits for the listener.
    const release = listen(`${id}-frame-chart`, (e) => l.onAnswer(e.payload));
    void release.then(
      () => live && l.start(),
      () => live && l.start(),
    );
    setLoader(l);
    return () => {
      live = false;
      l.close();
      void release.then(
        (r) => r(),
        () => {},
      );
    };
  }, [id, finished, started, stopped, frequency, detailsOnly, effects]);
  useEffect(() => {
    loader?.setQuality(quality);
    // The loader is made with the quality of its time; only later changes reset it.
  }, [quality]); // eslint-disable-line react-hooks/exhaustive-deps
  return loader;
}

const empty = {
  domain: { min: 0, max: 0 },
  visible: { min: 0, max: 0 },
  overview: null,
  detail: null,
  points: [] as ChartPoint[],
};
const noSubscribe = () => () => {};

function ChartTip({ active, payload }: { active?: boolean; payload?: readonly { payload?: ChartPoint }[] }) {
  const p = payload?.[0]?.payload;
  if (!active || !p) return null;
  const ms = p.frametime ?? p.away ?? null;
  return (
    <div className={css.tooltip}>
      <div>
        {textOf("faSecondsElapsed")}
        {formatFixed(p.seconds, 3)}s
      </div>
      {ms !== null && <div className={css.tooltipValue}>{formatFixed(ms, 2)} ms</div>}
    </div>
  );
}

export function FrameChart({
  id,
  record,
  quality,
  effects = realEffects,
}: {
  id: string;
  record: RecordingRecord;
  quality: number;
  effects?: ChartLoaderEffects;
}) {
  const loader = useLoader(id, record, quality, effects);
  const view = useSyncExternalStore(
    loader?.subscribe ?? noSubscribe,
    loader?.snapshot ?? (() => empty),
    loader?.snapshot ?? (() => empty),
  );
  const theme = useChartTheme();
  const gradient = useId().replace(/:/g, "");
  const [ref, width] = useWidth<HTMLDivElement>();
  const hovered = useRef<number | null>(null);
  const pendingZoom = useRef<number | null>(null);
  const data = useMemo(() => withAwayGaps(view.points, record.away_ranges), [view.points, record.away_ranges]);
  const hasAway = (record.time_away_seconds ?? 0) > 0 && record.away_ranges.length > 0;
  const [drawn, setDrawn] = useState(false);
  const hasPoints = view.points.length > 0;
  useLayoutEffect(() => {
    if (!hasPoints) {
      setDrawn(false);
      return;
    }
    const frame = requestAnimationFrame(() => setDrawn(true));
    const t = setTimeout(() => setDrawn(true), firstDrawWaitMs);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(t);
    };
  }, [hasPoints]);

  // Wheel zoom at the time under the pointer, applied at the next frame.
  const viewRef = useRef(view);
  viewRef.current = view;
  useEffect(() => {
    const el = ref.current;
    if (!el || !loader) return;
    const onWheel = (e: WheelEvent) => {
      const anchor = hovered.current;
      if (anchor === null || e.deltaY === 0) return;
      e.preventDefault();
      const zoomIn = e.deltaY < 0;
      if (zoomIn && viewRef.current.points.length <= 2) return;
      if (pendingZoom.current !== null) cancelAnimationFrame(pendingZoom.current);
      pendingZoom.current = requestAnimationFrame(() => {
        pendingZoom.current = null;
        const v = viewRef.current;
        loader.setVisible(zoomed(v.visible, v.domain, anchor, zoomIn));
      });
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [ref, loader]);

  const decimals = tickDecimals(view.visible, 10);
  const overlay = record.finished === true && (!hasPoints || !drawn);
  return (
    <div className={css.chartBlock}>
      {hasAway && (
        <ul className={css.chartLegend}>
          <li>
            <span className={css.legendLine} />
            {textOf("faLegendFrameTime")}
          </li>
          <li>
            <span className={css.legendDash} />
            {textOf("faLegendAway", { timeAway: formatFixed(record.time_away_seconds ?? 0, 1) })}
          </li>
        </ul>
      )}
      <div
        ref={ref}
        className={css.chartBox}
        style={{ height: chartHeight }}
        data-testid="frame-chart"
        data-points={view.points.length}
      >
        {width !== null && width > 0 && hasPoints && (
          <AreaChart
            width={width}
            height={chartHeight}
            data={data}
            // Room on the right for half of the last time label, which stands at the right end.
            margin={{ top: 8, right: 28, bottom: 20, left: 4 }}
            onMouseMove={(s) => {
              const label = Number(s?.activeLabel);
              hovered.current = Number.isFinite(label) && s?.activeLabel !== undefined ? label : null;
            }}
            onMouseLeave={() => (hovered.current = null)}
          >
            <defs>
              <linearGradient id={`${gradient}-ft`} x1="0" y1="0" x2="0" y2="1">
                <stop offset="0%" style={{ stopColor: "var(--vexa-accent-5)", stopOpacity: 0.45 }} />
                <stop offset="100%" style={{ stopColor: "var(--vexa-accent-5)", stopOpacity: 0.02 }} />
              </linearGradient>
            </defs>
            <CartesianGrid stroke={theme.axisLine} strokeOpacity={0.6} vertical={false} />
            <XAxis
              dataKey="seconds"
              type="number"
              domain={[view.visible.min, view.visible.max]}
              allowDataOverflow
              ticks={evenTicks(view.visible, 10)}
              interval={0}
              tickFormatter={(v: number) => `${formatFixed(v, decimals)}s`}
              tick={{ fontSize: theme.tick.fontSize, fill: theme.tick.color }}
              tickLine={false}
              axisLine={{ stroke: theme.axisLine }}
              label={{
                value: textOf("faTimeAxis"),
                position: "insideBottom",
                offset: -14,
                fontSize: 11,
                fill: theme.tick.color,
              }}
            />
            <YAxis
              width={44}
              tick={{ fontSize: theme.tick.fontSize, fill: theme.tick.color }}
              tickLine={false}
              axisLine={false}
              domain={[0, "auto"]}
            />
            <Tooltip content={<ChartTip />} isAnimationActive={false} />
            <Area
              type="monotone"
              dataKey="frametime"
              stroke="var(--vexa-accent-5)"
              strokeWidth={1.5}
              fill={`url(#${gradient}-ft)`}
              isAnimationActive={false}
              connectNulls={false}
              dot={false}
            />
            {hasAway && (
              <Area
                type="linear"
                dataKey="away"
                name={textOf("faAway")}
                stroke="var(--mantine-color-yellow-5)"
                strokeDasharray="5 4"
                fill="var(--mantine-color-yellow-5)"
                fillOpacity={0.08}
                isAnimationActive={false}
                connectNulls
                dot={false}
              />
            )}
          </AreaChart>
        )}
        {overlay && (
          <div className={css.chartOverlay} role="status">
            {textOf("faLoadingChart")}
          </div>
        )}
      </div>
      {loader && widthOf(view.domain) > 0 && hasPoints && (
        <TimeNavigator domain={view.domain} visible={view.visible} onChange={(r) => loader.setVisible(r)} />
      )}
    </div>
  );
}

type Drag = { part: NavigatorPart; x: number; range: Range };

function TimeNavigator({ domain, visible, onChange }: { domain: Range; visible: Range; onChange(r: Range): void }) {
  const [ref, width] = useWidth<HTMLDivElement>();
  const drag = useRef<Drag | null>(null);
  const frame = useRef<number | null>(null);
  const latest = useRef<Range | null>(null);
  const [shown, setShown] = useState<Range>(visible);
  useEffect(() => setShown(visible), [visible]);
  const dw = widthOf(domain);
  const x = (t: number) => ((t - domain.min) / dw) * 100;
  const whole = visible.min <= domain.min && visible.max >= domain.max;
  const begin = (part: Drag["part"]) => (e: PointerEvent<HTMLElement>) => {
    if (part === "window" && whole) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { part, x: e.clientX, range: shown };
  };
  const move = (e: PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d || !width) return;
    latest.current = draggedRange(d.part, d.range, domain, ((e.clientX - d.x) / width) * dw);
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      if (!latest.current) return;
      setShown(latest.current);
      onChange(latest.current);
    });
  };
  const end = () => {
    if (!drag.current) return;
    drag.current = null;
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    if (latest.current) onChange(latest.current);
    latest.current = null;
  };
  const key = (part: Drag["part"]) => (e: KeyboardEvent<HTMLElement>) => {
    const step =
      e.key === "ArrowRight" || e.key === "ArrowUp" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowDown" ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    onChange(draggedRange(part, shown, domain, step * dw * 0.01));
  };
  const decimals = tickDecimals(shown, 2);
  const left = x(shown.min);
  const right = x(shown.max);
  return (
    <div className={css.navigator}>
      <div ref={ref} className={css.navTrack} onPointerMove={move} onPointerUp={end} onPointerCancel={end}>
        <div
          className={css.navWindow}
          style={{ left: `${left}%`, width: `${right - left}%` }}
          role="slider"
          tabIndex={0}
          aria-label={textOf("faMoveRange")}
          aria-valuemin={domain.min}
          aria-valuemax={domain.max}
          aria-valuenow={shown.min}
          data-whole={whole}
          onPointerDown={begin("window")}
          onKeyDown={key("window")}
        />
        <div
          className={css.navHandle}
          style={{ left: `${left}%` }}
          role="slider"
          tabIndex={0}
          aria-label={textOf("faRangeStart")}
          aria-valuenow={shown.min}
          onPointerDown={begin("start")}
          onKeyDown={key("start")}
        />
        <div
          className={css.navHandle}
          style={{ left: `${right}%` }}
          role="slider"
          tabIndex={0}
          aria-label={textOf("faRangeEnd")}
          aria-valuenow={shown.max}
          onPointerDown={begin("end")}
          onKeyDown={key("end")}
        />
      </div>
      <NavigatorLabels
        left={left}
        right={right}
        trackWidth={width ?? 0}
        texts={[`${formatFixed(shown.min, decimals)}s`, `${formatFixed(shown.max, decimals)}s`]}
      />
    </div>
  );
}

// The two range labels; when they would overlap, both sit around a shared point between the ends.
function NavigatorLabels({
  left,
  right,
  trackWidth,
  texts,
}: {
  left: number;
  right: number;
  trackWidth: number;
  texts: [string, string];
}) {
  const a = useRef<HTMLSpanElement>(null);
  const b = useRef<HTMLSpanElement>(null);
  const [sizes, setSizes] = useState<[number, number]>([0, 0]);
  useLayoutEffect(() => setSizes([a.current?.offsetWidth ?? 0, b.current?.offsetWidth ?? 0]), [texts[0], texts[1]]);
  const px = (p: number) => (p / 100) * trackWidth;
  const overlap = trackWidth > 0 && px(right) - px(left) < (sizes[0] + sizes[1]) / 2 + 6;
  if (!overlap) {
    return (
      <div className={css.navLabels}>
        <span ref={a} className={css.navLabel} style={{ left: `${left}%` }}>
          {texts[0]}
        </span>
        <span ref={b} className={css.navLabel} style={{ left: `${right}%` }}>
          {texts[1]}
        </span>
      </div>
    );
  }
  const centre = Math.min(Math.max(px((left + right) / 2), sizes[0] + 3), trackWidth - sizes[1] - 3);
  return (
    <div className={css.navLabels}>
      <span ref={a} className={css.navLabel} style={{ left: centre - 3 - sizes[0] / 2 }} data-joined>
        {texts[0]}
      </span>
      <span ref={b} className={css.navLabel} style={{ left: centre + 3 + sizes[1] / 2 }} data-joined>
        {texts[1]}
      </span>
    </div>
  );
}
