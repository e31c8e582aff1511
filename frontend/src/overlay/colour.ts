// Overlay colours: unsigned 32-bit ARGB numbers (alpha in the top byte), typed by the user in the
// CSS rgb()/rgba() form and shown in that form with the alpha as a fraction to three decimals.

const number = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;

const byte = (v: number) => Math.min(255, Math.max(0, Math.round(v)));

// A component: a plain number.
function component(text: string): number | null {
  return number.test(text) ? byte(Number(text)) : null;
}

// The alpha: a percentage, a fraction up to 1, or a value 0..255 above 1.
function alpha(text: string): number | null {
  if (text.endsWith("%")) {
    const body = text.slice(0, -1);
    return number.test(body) ? byte((Number(body) / 100) * 255) : null;
  }
  if (!number.test(text)) return null;
  const v = Number(text);
  return byte(v <= 1 ? v * 255 : v);
}

// The ARGB number of an "rgb(...)" or "rgba(...)" text (commas or blanks between the parts, an
// optional "/" before the alpha), or null when the text does not parse.
export function parseCssColour(text: string): number | null {
  const body = /^\s*rgba?\(\s*([^()]*?)\s*\)\s*$/i.exec(text)?.[1];
  if (body === undefined) return null;
  const slashes = body.split("/");
  if (slashes.length > 2) return null;
  const parts = slashes.flatMap((s) => s.split(/[\s,]+/)).filter((p) => p !== "");
  if (parts.length !== 3 && parts.length !== 4) return null;
  if (slashes.length === 2 && (parts.length !== 4 || slashes[1]!.split(/[\s,]+/).filter((p) => p !== "").length !== 1))
    return null;
  const [r, g, b] = parts.slice(0, 3).map(component);
  const a = parts.length === 4 ? alpha(parts[3]!) : 255;
  if (r === null || g === null || b === null || a === null || r === undefined || g === undefined || b === undefined)
    return null;
  return ((a << 24) | (r << 16) | (g << 8) | b) >>> 0;
}

export interface Argb {
  alpha: number;
  red: number;
  green: number;
  blue: number;
}

export const argbParts = (colour: number): Argb => ({
  alpha: (colour >>> 24) & 0xff,
  red: (colour >>> 16) & 0xff,
  green: (colour >>> 8) & 0xff,
  blue: colour & 0xff,
});

// "rgba(r, g, b, a)" with the alpha as alpha / 255 at three decimals.
export function formatArgb(colour: number): string {
  const { alpha: a, red, green, blue } = argbParts(colour >>> 0);
  return `rgba(${red}, ${green}, ${blue}, ${(a / 255).toFixed(3)})`;
}

// "#AARRGGBB" (the style swatches' notation) as a CSS colour.
export function swatchCss(argbHex: string): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{6})$/i.exec(argbHex);
  if (!m) return argbHex;
  return `#${m[2]}${m[1]}`;
}
