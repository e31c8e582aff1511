// A style's custom properties on the document root: what the token sheet's variables become
// under the style. Pure, so that previews and tests use the same values as the root.
import type { Lettering, Style } from "./catalogue";

export const at = (colour: string, percent: number) => `color-mix(in srgb, ${colour} ${percent}%, transparent)`;

const levels = ["strong", "medium", "weak"] as const;
const fontRoles = ["heading", "body", "label", "code"] as const;
const transparentLayer = "linear-gradient(transparent, transparent)";

function grainLayer(strength: number): string {
  const svg =
    `<svg xmlns='http://www.w3.org/2000/svg' width='160' height='160'>` +
    `<filter id='g'><feTurbulence type='fractalNoise' baseFrequency='0.85' numOctaves='2' stitchTiles='stitch'/>` +
    `<feColorMatrix values='0 0 0 0 0.5 0 0 0 0 0.5 0 0 0 0 0.5 0 0 0 ${strength} 0'/></filter>` +
    `<rect width='100%' height='100%' filter='url(%23g)'/></svg>`;
  return `url("data:image/svg+xml,${svg.replace(/"/g, "'").replace(/</g, "%3C").replace(/>/g, "%3E")}")`;
}

// The five atmosphere layers, in order: vignette, scanlines, grain, horizontal and vertical grid
// lines; an absent layer is a transparent gradient so that there are always five. `scale`
// weakens the grid and scanlines (the look preview draws them at 40 %).
export function atmosphereLayers(style: Style, scale = 1): string[] {
  const a = style.atmosphere;
  if (!a) return Array(5).fill(transparentLayer) as string[];
  const scan = a.scanlines * scale;
  const grid = a.grid * scale;
  return [
    a.vignette || transparentLayer,
    scan > 0
      ? `repeating-linear-gradient(180deg, transparent 0, rgb(0 0 0 / ${scan}) 1.5px, transparent 3px)`
      : transparentLayer,
    a.grain > 0 ? grainLayer(a.grain) : transparentLayer,
    grid > 0
      ? `repeating-linear-gradient(180deg, rgb(255 255 255 / ${grid}) 0 1px, transparent 1px 48px)`
      : transparentLayer,
    grid > 0
      ? `repeating-linear-gradient(90deg, rgb(255 255 255 / ${grid}) 0 1px, transparent 1px 48px)`
      : transparentLayer,
  ];
}

// `previous(name)` is the value a property had before the style (empty when it had none).
export function styleProperties(
  style: Style,
  lettering: Lettering,
  previous: (name: string) => string,
): Record<string, string> {
  const p = style.palette;
  const v: Record<string, string> = {};

  for (const role of fontRoles) {
    const font = lettering.fonts[role];
    if (font) v[`--font-${role}`] = `${font}, ${previous(`--font-${role}`).trim() || "sans-serif"}`;
  }
  v["--artwork-label-tracking"] = lettering.tracking;
  v["--artwork-label-word-spacing"] = lettering.wordSpacing;

  v["--page-background"] = p.paper;
  v["--surface-background"] = p.inset;
  v["--surface-border"] = p.line;
  v["--default-border"] = p.line;
  v["--backdrop"] = at(p.paper, 72);

  const neutral: Record<string, [string, string, string]> = {
    "on-background": [p.ink, p.muted, p.muted],
    background: [p.inset, p.inset, p.paper],
    solid: [p.muted, p.muted, p.muted],
    "on-solid": [p.paper, p.paper, p.paper],
    border: [p.line, p.line, p.line],
    alpha: [at(p.line, 50), at(p.line, 30), at(p.line, 15)],
  };
  const coloured: Record<string, [string, string, string]> = {
    "on-background": [p.accent, p.accent, p.accent],
    background: [p.accentFill, p.accentFill, p.accentFill],
    solid: Array(3).fill(p.solid ?? p.accent) as [string, string, string],
    "on-solid": Array(3).fill(p.onSolid ?? p.paper) as [string, string, string],
    border: [p.line, p.line, p.line],
    alpha: [at(p.accent, 50), at(p.accent, 30), at(p.accent, 15)],
  };
  for (const [scale, values] of [
    ["neutral", neutral],
    ["brand", coloured],
    ["accent", coloured],
  ] as const)
    for (const [kind, three] of Object.entries(values))
      levels.forEach((level, i) => (v[`--${scale}-${kind}-${level}`] = three[i]!));
  v["--solid-border-color-brand"] = at(p.accent, 50);
  v["--solid-border-color-neutral"] = at(p.line, 50);

  v["--artwork-paper"] = p.paper;
  v["--artwork-panel"] = style.surface.panel;
  v["--artwork-inset"] = p.inset;
  v["--artwork-ink"] = p.ink;
  v["--artwork-line"] = p.line;
  v["--artwork-accent-fill"] = p.accentFill;
  v["--artwork-on-accent"] = p.onAccent;
  v["--artwork-accent-strong"] = p.accent;
  v["--artwork-radius"] = style.surface.radius;
  v["--artwork-border-width"] = style.surface.borderWidth;
  v["--artwork-shadow"] = style.surface.shadow;
  v["--artwork-texture"] = style.surface.texture;
  v["--artwork-veil"] = style.veil;
  v["--artwork-chart-line-width"] = `${style.chart.lineWidth}px`;
  v["--artwork-chart-grid-dash"] = style.chart.gridDash;
  v["--artwork-atmosphere"] = atmosphereLayers(style).join(", ");
  v["--artwork-hairline"] = at(p.ink, 14);
  v["--artwork-text-glow"] = style.atmosphere?.glow || "none";

  if (style.dial) {
    v["--data-dial-good"] = style.dial.good;
    v["--data-dial-caution"] = style.dial.caution;
    v["--data-dial-critical"] = style.dial.critical;
  }
  v["--data-cyan"] = style.chart.series[0];
  v["--data-indigo"] = style.chart.series[1];
  if (style.mode === "dark") {
    v["--data-red"] = "#ff5f53";
    v["--data-orange"] = "#fd6325";
    v["--data-yellow"] = "#fe9c0b";
  }
  return v;
}

export type StatusColour = "good" | "caution" | "critical";
const standardStatus: Record<StatusColour, string> = {
  good: "var(--data-green)",
  caution: "var(--data-yellow)",
  critical: "var(--data-red)",
};

// Chart colours of a status: the style's dial colours when it has them.
export function statusColour(style: Style | null, status: StatusColour): string {
  return style?.dial ? style.dial[status] : standardStatus[status];
}
