"use client";
// The graph overlay window: one small live graph per item over the whole chosen monitor, drawn
// from the shared stores on every change. It has no controls and a transparent page, so only
// the graphs are mirrored over the game.
import { useLingui } from "@lingui/react";
import { memo, useEffect, useMemo, useState, type CSSProperties } from "react";
import { invoke } from "../shell/bridge/bridge";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { availableMonitors, currentWindow } from "../shell/bridge/platform";
import { windowText } from "../shell/i18n/windowTexts";
import { afterFirstFrame } from "../shell/startup/reveal";
import { useSimulatedRenderFailure } from "../shell/startup/simulatedFailure";
import { useGraphOverlayRuntime } from "../shell/stores/graphOverlayRuntime";
import {
  areaPath,
  graphBox,
  groupPlacement,
  itemValues,
  points,
  smoothPath,
  straightPath,
  ticks,
  tickText,
  valueRange,
} from "./graphs";
import { keepZoom, placeOverlay, type PlacementDeps, type WindowState } from "./placement";
import { sortedItems, useGraphAssociations, useGraphOverlay, type GraphItem, type GraphSettings } from "./store";
import css from "./graphOverlayWindow.module.css";

const pageZoom = () => Number(document.documentElement.style.getPropertyValue("zoom") || 1);

function placementDeps(setState: (s: WindowState) => void): PlacementDeps {
  return {
    currentWindow,
    availableMonitors,
    invoke: (command, args) => invoke(command, args),
    devicePixelRatio: () => window.devicePixelRatio || 1,
    zoom: pageZoom,
    setZoom: (z) => document.documentElement.style.setProperty("zoom", String(z)),
    drawn: () => afterFirstFrame(),
    setState,
    log: (line) => safeLogError(line),
  };
}

// Keeps the page zoom on resize and on a change of the display resolution (the watch renewed
// after each change).
function useZoomUpkeep(scaleFactor: number) {
  useEffect(() => {
    if (scaleFactor <= 0) return;
    const deps = placementDeps(() => {});
    const keep = () => keepZoom(deps, scaleFactor);
    let media: MediaQueryList | null = null;
    const watch = () => {
      media?.removeEventListener("change", onChange);
      media = matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
      media.addEventListener("change", onChange);
    };
    const onChange = () => {
      keep();
      watch();
    };
    watch();
    addEventListener("resize", keep);
    let release: (() => void) | null = null;
    let open = true;
    currentWindow()
      .onResized(keep)
      .then(
        (r) => (open ? (release = r) : r()),
        (error: unknown) => safeLogError(`failed to follow graph overlay resizes: ${errorText(error)}`),
      );
    return () => {
      open = false;
      media?.removeEventListener("change", onChange);
      removeEventListener("resize", keep);
      release?.();
    };
  }, [scaleFactor]);
}

export function GraphOverlayWindow() {
  useSimulatedRenderFailure();
  useLingui();
  const settings = useGraphOverlay((s) => s.settings);
  const activeItems = useGraphOverlay((s) => s.activeItems);
  const associations = useGraphAssociations();
  const runtime = useGraphOverlayRuntime((s) => s);
  const [state, setState] = useState<WindowState>({ targetScaleFactor: 0, monitorDimensions: null });
  const selected = settings.selectedMonitor;

  useEffect(() => {
    void placeOverlay(placementDeps(setState), selected);
  }, [selected]);
  useZoomUpkeep(state.targetScaleFactor);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.add(css.transparent!);
    return () => root.classList.remove(css.transparent!);
  }, []);

  const items = useMemo(() => sortedItems(activeItems), [activeItems]);
  const monitor = state.monitorDimensions ?? [window.innerWidth, window.innerHeight];
  const box = graphBox(monitor, settings);
  const place = groupPlacement(settings.position, settings.orientation);
  const noValue = windowText("grNoValue");
  return (
    <main className={css.window} data-graph-overlay>
      <div
        className={css.group}
        data-orientation={settings.orientation}
        style={{
          left: place.left,
          top: place.top,
          transform: place.transform,
          flexDirection: place.flexDirection,
          justifyContent: place.justifyContent,
          maxHeight: settings.orientation === "vertical" ? monitor[1] : undefined,
          maxWidth: settings.orientation === "horizontal" ? monitor[0] : undefined,
        }}
      >
        {items.map((item) => {
          const v = itemValues(item, settings.maxGraphPoints, runtime, associations, noValue);
          return (
            <Graph
              key={item.id}
              item={item}
              values={v.values}
              text={v.text}
              settings={settings}
              width={box.minWidth}
              height={box.height}
            />
          );
        })}
      </div>
    </main>
  );
}

const axisWidth = 32;

const Graph = memo(function Graph({
  item,
  values,
  text,
  settings,
  width,
  height,
}: {
  item: GraphItem;
  values: number[];
  text: string;
  settings: GraphSettings;
  width: number;
  height: number;
}) {
  useLingui();
  const range = valueRange(item.data_source, settings.yAxisDomain, values);
  const axis = settings.yAxis === "none" ? 0 : axisWidth;
  const plot = Math.max(1, width - axis);
  const ps = points(values, settings.maxGraphPoints, plot, height, range);
  const graph = settings.GraphAppearance;
  const grid = settings.GridAppearance;
  const stroke = settings.globalGraphColors["line-stroke"].hex;
  const line = graph.style === "line" ? smoothPath(ps) : straightPath(ps);
  // The outline moves to new data only when animation is on.
  const motion = (d: string): CSSProperties | undefined =>
    settings.animationActive ? ({ d: `path("${d}")`, transition: "d 300ms ease-in-out" } as CSSProperties) : undefined;
  const plotX = settings.yAxis === "left" ? axis : 0;
  const columns = 4;
  return (
    <figure
      className={css.graph}
      data-item-id={item.id}
      data-source={item.data_source}
      data-points={values.length}
      style={{ width }}
    >
      <svg width={width} height={height} className={css.svg} aria-hidden>
        <g transform={`translate(${plotX} 0)`}>
          <rect width={plot} height={height} fill={grid.color.hex} fillOpacity={grid.opacity} data-part="grid-fill" />
          {grid.style !== "none" && (
            <g
              stroke={grid.color.hex}
              strokeOpacity={Math.max(grid.opacity, 0.25)}
              strokeDasharray={grid.style === "dashed" ? "3 3" : undefined}
              data-part="grid"
            >
              {ticks(range).map((t) => {
                const y = height - ((t - range[0]) / (range[1] - range[0] || 1)) * height;
                return <line key={`h${t}`} x1={0} x2={plot} y1={y} y2={y} />;
              })}
              {Array.from({ length: columns + 1 }, (_, i) => (
                <line key={`v${i}`} x1={(plot * i) / columns} x2={(plot * i) / columns} y1={0} y2={height} />
              ))}
            </g>
          )}
          {graph.style === "area" && ps.length > 0 && (
            <path
              d={areaPath(ps, height)}
              fill={graph.color.hex}
              fillOpacity={graph.opacity}
              stroke="none"
              style={motion(areaPath(ps, height))}
              data-part="area"
            />
          )}
          {ps.length > 0 && (
            <path d={line} fill="none" stroke={stroke} strokeWidth={2} style={motion(line)} data-part="line" />
          )}
        </g>
        {axis > 0 && (
          <g
            data-part="axis"
            fill={settings.globalGraphColors["yAxis-label"].hex}
            fontSize={10}
            textAnchor={settings.yAxis === "left" ? "end" : "start"}
          >
            {ticks(range).map((t, i) => {
              const y = height - ((t - range[0]) / (range[1] - range[0] || 1)) * height;
              return (
                <text
                  key={i}
                  x={settings.yAxis === "left" ? axis - 4 : plot + 4}
                  y={Math.min(height - 1, Math.max(9, y + 3))}
                >
                  {tickText(t)}
                </text>
              );
            })}
          </g>
        )}
      </svg>
      <figcaption className={css.label} style={{ color: settings.globalGraphColors.label.hex }}>
        {text}
      </figcaption>
    </figure>
  );
});
