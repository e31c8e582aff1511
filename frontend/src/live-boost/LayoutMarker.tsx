"use client";
// The marker of a CPU layout beside its name: a circle, a rounded square or an upward triangle
// in the layout's colour, from the view's palette.
import { markerCornerRadius, type MarkerShape } from "./masks";

export function LayoutMarker({ shape, colour, size = 10 }: { shape: MarkerShape; colour: string; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox={`0 0 ${size} ${size}`}
      aria-hidden
      focusable="false"
      style={{ flexShrink: 0 }}
      data-marker={shape}
    >
      {shape === "circle" && <circle cx={size / 2} cy={size / 2} r={size / 2} fill={colour} />}
      {shape === "square" && <rect width={size} height={size} rx={markerCornerRadius(size)} fill={colour} />}
      {shape === "triangle" && <polygon points={`${size / 2},0 ${size},${size} 0,${size}`} fill={colour} />}
    </svg>
  );
}
