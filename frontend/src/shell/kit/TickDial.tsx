// A round gauge of ticks: `ticks` marks over `sweep` degrees from `startAngle` (0 at the top,
// clockwise), the first `fill` (0..1) of them lit, content in the centre. With `spinner` a
// quarter of the ring turns instead (indeterminate work). The optimizing, action-progress and
// My PC pages all draw their gauges with it.
import type { CSSProperties, ReactNode } from "react";
import css from "./tickDial.module.css";

export interface TickDialProps {
  ticks?: number;
  sweep?: number;
  startAngle?: number;
  fill: number;
  size?: number;
  spinner?: boolean;
  // The lit ticks' colour (any CSS colour); the unlit ones are the theme's faint line.
  color?: string;
  label?: string;
  children?: ReactNode;
}

// The tick positions: angle in degrees from the top, clockwise.
export function tickAngles(ticks: number, sweep: number, startAngle: number): number[] {
  const full = Math.abs(sweep) >= 360;
  const step = ticks <= 1 ? 0 : sweep / (full ? ticks : ticks - 1);
  return Array.from({ length: ticks }, (_, i) => startAngle + i * step);
}

export const litTicks = (ticks: number, fill: number) => Math.round(Math.min(1, Math.max(0, fill)) * ticks);

export function TickDial({
  ticks = 48,
  sweep = 360,
  startAngle = 0,
  fill,
  size = 160,
  spinner = false,
  color,
  label,
  children,
}: TickDialProps) {
  const r = 50;
  const inner = 40;
  const lit = spinner ? Math.round(ticks / 4) : litTicks(ticks, fill);
  const angles = tickAngles(ticks, sweep, startAngle);
  const style = { width: size, height: size, "--dial-color": color ?? "var(--brand-solid-strong)" } as CSSProperties;
  return (
    <div
      className={css.dial}
      style={style}
      data-artwork-meter=""
      data-spinner={spinner ? "" : undefined}
      role={spinner ? "progressbar" : "meter"}
      aria-label={label}
      aria-valuemin={spinner ? undefined : 0}
      aria-valuemax={spinner ? undefined : 100}
      aria-valuenow={spinner ? undefined : Math.round(Math.min(1, Math.max(0, fill)) * 100)}
    >
      <svg viewBox="-52 -52 104 104" className={spinner ? css.spin : undefined} aria-hidden>
        {angles.map((a, i) => {
          const rad = (a * Math.PI) / 180;
          const sin = Math.sin(rad);
          const cos = -Math.cos(rad);
          return (
            <line
              key={i}
              x1={inner * sin}
              y1={inner * cos}
              x2={r * sin}
              y2={r * cos}
              className={i < lit ? css.lit : css.unlit}
            />
          );
        })}
      </svg>
      <div className={css.centre}>{children}</div>
    </div>
  );
}
