// The graph overlay's colour records, as the colour picker produces them: hue, saturation,
// lightness and alpha with the hex, hsl and hsla texts derived from them; and the presets.

export interface ColourRecord {
  hue: number;
  saturation: number;
  lightness: number;
  alpha: number;
  layer: string;
  hex: string;
  hsl: string;
  hsla: string;
}

const clamp = (v: number, low: number, high: number) => Math.min(high, Math.max(low, v));
const hex2 = (v: number) =>
  Math.round(clamp(v, 0, 1) * 255)
    .toString(16)
    .padStart(2, "0");

// "#rrggbb" of an HSL colour (hue in degrees, saturation and lightness in percent).
export function hslToHex(hue: number, saturation: number, lightness: number): string {
  const s = clamp(saturation, 0, 100) / 100;
  const l = clamp(lightness, 0, 100) / 100;
  const h = (((hue % 360) + 360) % 360) / 60;
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs((h % 2) - 1));
  const m = l - c / 2;
  const [r, g, b] =
    h < 1 ? [c, x, 0] : h < 2 ? [x, c, 0] : h < 3 ? [0, c, x] : h < 4 ? [0, x, c] : h < 5 ? [x, 0, c] : [c, 0, x];
  return `#${hex2(r + m)}${hex2(g + m)}${hex2(b + m)}`;
}

export function colourRecord(
  hue: number,
  saturation: number,
  lightness: number,
  alpha = 100,
  layer = "outer",
): ColourRecord {
  return {
    hue,
    saturation,
    lightness,
    alpha,
    layer,
    hex: hslToHex(hue, saturation, lightness),
    hsl: `hsl(${hue}, ${saturation}%, ${lightness}%)`,
    hsla: `hsla(${hue}, ${saturation}%, ${lightness}%, ${alpha / 100})`,
  };
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// A stored record when it holds its channels; a missing or malformed hex or text is derived
// again from them.
export function readColour(v: unknown, fallback: ColourRecord): ColourRecord {
  if (typeof v !== "object" || v === null) return fallback;
  const r = v as Partial<Record<keyof ColourRecord, unknown>>;
  if (!finite(r.hue) || !finite(r.saturation) || !finite(r.lightness)) return fallback;
  const alpha = finite(r.alpha) ? clamp(r.alpha, 0, 100) : 100;
  const made = colourRecord(
    clamp(r.hue, 0, 360),
    clamp(r.saturation, 0, 100),
    clamp(r.lightness, 0, 100),
    alpha,
    typeof r.layer === "string" ? r.layer : "outer",
  );
  return typeof r.hex === "string" && /^#[0-9a-f]{6}$/.test(r.hex) ? { ...made, hex: r.hex } : made;
}

// The colour a picker chose: its channels, keeping the old lightness or layer when it gives none.
export interface PickedColour {
  h: number;
  s: number;
  l?: number;
  a: number;
  layer?: string;
}
export function pickedRecord(picked: PickedColour, old: ColourRecord): ColourRecord {
  return colourRecord(
    Math.round(picked.h),
    Math.round(picked.s),
    Math.round(picked.l ?? old.lightness),
    Math.round(picked.a * 100),
    picked.layer ?? old.layer,
  );
}

// The store's default colours (hexes as the defaults have always carried them).
export const white = (): ColourRecord => colourRecord(0, 0, 100);
export const defaultGraphColour = (): ColourRecord => ({ ...colourRecord(208, 78, 50, 50), hex: "#1e87e3" });
export const defaultLabelColour = (): ColourRecord => colourRecord(330, 70, 50, 50);

export type GridStyle = "solid" | "dashed" | "none";
export type GraphStyle = "area" | "line";

export interface Appearance<S> {
  style: S;
  color: ColourRecord;
  opacity: number;
}
export interface GraphColours {
  "line-stroke": ColourRecord;
  "yAxis-label": ColourRecord;
  label: ColourRecord;
}
export interface PresetColours {
  GridAppearance: Appearance<GridStyle>;
  GraphAppearance: Appearance<GraphStyle>;
  globalGraphColors: GraphColours;
}

export const presetNames = ["default", "neon", "ember", "arctic", "stealth", "sunset"] as const;
export type PresetName = (typeof presetNames)[number];

type Hsla = [number, number, number, number?];
const rec = ([h, s, l, a]: Hsla) => colourRecord(h, s, l, a ?? 100);
function preset(
  grid: [GridStyle, Hsla, number],
  graph: [GraphStyle, Hsla, number],
  stroke: Hsla,
  axis: Hsla,
  label: Hsla,
): () => PresetColours {
  return () => ({
    GridAppearance: { style: grid[0], color: rec(grid[1]), opacity: grid[2] },
    GraphAppearance: { style: graph[0], color: rec(graph[1]), opacity: graph[2] },
    globalGraphColors: { "line-stroke": rec(stroke), "yAxis-label": rec(axis), label: rec(label) },
  });
}

export const defaultColours = (): PresetColours => ({
  GridAppearance: { style: "solid", color: white(), opacity: 0 },
  GraphAppearance: { style: "area", color: defaultGraphColour(), opacity: 0.5 },
  globalGraphColors: { "line-stroke": white(), "yAxis-label": white(), label: defaultLabelColour() },
});

export const presets: Record<PresetName, () => PresetColours> = {
  default: defaultColours,
  neon: preset(
    ["none", [0, 0, 5], 0],
    ["area", [145, 100, 45, 40], 0.25],
    [145, 100, 55],
    [145, 40, 75],
    [185, 100, 50],
  ),
  ember: preset(["none", [0, 0, 10], 0], ["area", [20, 100, 50, 45], 0.3], [40, 100, 60], [35, 50, 80], [0, 80, 55]),
  arctic: preset(
    ["dashed", [210, 30, 60], 0.08],
    ["area", [205, 75, 60, 45], 0.25],
    [195, 80, 80],
    [200, 40, 88],
    [0, 0, 100],
  ),
  stealth: preset(["none", [0, 0, 20], 0], ["line", [0, 0, 45, 40], 0.15], [0, 0, 65], [0, 0, 50], [0, 0, 58]),
  sunset: preset(
    ["none", [280, 20, 15], 0],
    ["area", [280, 65, 45, 45], 0.3],
    [335, 90, 60],
    [340, 45, 78],
    [28, 95, 55],
  ),
};

// The channels of an "hsla(h, s%, l%, a)" or "hsl(h, s%, l%)" text, as the picker writes them.
export function parseHsla(text: string): PickedColour | null {
  const m = /^\s*hsla?\(\s*([\d.]+)\s*,\s*([\d.]+)%\s*,\s*([\d.]+)%\s*(?:,\s*([\d.]+)\s*)?\)\s*$/i.exec(text);
  if (!m) return null;
  const [h, s, l, a] = [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
  if (![h, s, l, a].every(Number.isFinite) || h > 360 || s > 100 || l > 100 || a > 1) return null;
  return { h, s, l, a };
}
