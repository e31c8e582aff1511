// CPU masks as the live boost views handle them: hexadecimal text without "0x", bit n standing
// for logical processor n, of any length (machines with more than 64 processors exist), so the
// arithmetic runs on BigInt. Nothing here throws: text that does not parse is "no mask".

const hexDigits = /^[0-9a-f]+$/;

// The hexadecimal digits of what a user typed, lower-case, or null: "", "0" and "0x" are no
// mask, and "0x00F0" is "00f0" (the digits as typed; canonicalMask drops the zeros).
export function parseMaskText(text: string): string | null {
  let s = text.trim().toLowerCase();
  if (s === "" || s === "0" || s === "0x") return null;
  if (s.startsWith("0x")) s = s.slice(2);
  return hexDigits.test(s) ? s : null;
}

// The text's hexadecimal digits without a "0x" prefix (trimmed), or null when it has none.
function digitsOf(mask: string | null | undefined): string | null {
  if (typeof mask !== "string") return null;
  let s = mask.trim();
  if (s.length > 1 && s.charCodeAt(0) === 48 && (s.charCodeAt(1) | 32) === 120) s = s.slice(2);
  return s === "" ? null : s;
}

// The value of stored or typed mask text, or null when it is not hexadecimal. BigInt's own
// parser checks the digits ("0x" + digits takes hexadecimal digits only).
export function maskValue(mask: string | null | undefined): bigint | null {
  const digits = digitsOf(mask);
  if (digits === null) return null;
  try {
    return BigInt(`0x${digits}`);
  } catch {
    return null;
  }
}

export const isNonZeroMask = (mask: string | null | undefined): boolean => (maskValue(mask) ?? 0n) > 0n;

// Numerically equal: the same digits once leading zeros are gone and case is folded, and
// hexadecimal (equal texts are checked once).
export function masksEqual(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return false;
  const x = digitsOf(a);
  const y = digitsOf(b);
  if (x === null || y === null) return false;
  const strip = (d: string) => {
    let i = 0;
    while (i < d.length - 1 && d.charCodeAt(i) === 48) i++;
    return i === 0 ? d : d.slice(i);
  };
  const sx = strip(x);
  const sy = strip(y);
  if (sx.length !== sy.length) return false;
  if (sx !== sy && sx.toLowerCase() !== sy.toLowerCase()) return false;
  return hexDigits.test(sx.toLowerCase());
}

// Lower-case hexadecimal without leading zeros; unparsable text is only lower-cased.
export function canonicalMask(mask: string): string {
  const digits = digitsOf(mask);
  const lower = digits?.toLowerCase();
  if (lower === undefined || !hexDigits.test(lower)) return mask.toLowerCase();
  let i = 0;
  while (i < lower.length - 1 && lower.charCodeAt(i) === 48) i++;
  return i === 0 ? lower : lower.slice(i);
}

const hexValue = (code: number): number => (code <= 57 ? code - 48 : (code | 32) - 87);

// The processors of `processors` (a count n meaning 0 … n-1, or a list of ids) whose bit is set.
// Read from the hexadecimal digits, lowest first, without building the number.
export function maskBits(mask: string | null | undefined, processors: number | readonly number[]): Set<number> {
  const bits = new Set<number>();
  const digits = digitsOf(mask);
  if (digits === null || !hexDigits.test(digits.toLowerCase())) return bits;
  const last = digits.length - 1;
  const has = (id: number) => {
    const at = last - (id >> 2);
    return at >= 0 && ((hexValue(digits.charCodeAt(at)) >> (id & 3)) & 1) === 1;
  };
  if (typeof processors === "number") {
    const end = Math.min(processors, digits.length * 4);
    for (let id = 0; id < end; id++) if (has(id)) bits.add(id);
  } else {
    for (const id of processors) if (Number.isInteger(id) && id >= 0 && has(id)) bits.add(id);
  }
  return bits;
}

// The OR of 1 << id over `ids`, lower-case hexadecimal ("0" for none).
export function maskOfSet(ids: Iterable<number>): string {
  const nibbles: number[] = [];
  for (const id of ids) {
    if (!Number.isInteger(id) || id < 0) continue;
    const at = id >> 2;
    while (nibbles.length <= at) nibbles.push(0);
    nibbles[at]! |= 1 << (id & 3);
  }
  let end = nibbles.length;
  while (end > 0 && nibbles[end - 1] === 0) end--;
  if (end === 0) return "0";
  const chars = new Array<string>(end);
  for (let i = 0; i < end; i++) chars[end - 1 - i] = hexChars[nibbles[i]!]!;
  return chars.join("");
}
const hexChars = "0123456789abcdef";

// 2^n - 1 per processor count, kept: machines have one count.
const fullMasks = new Map<number, bigint>();

// Every processor 0 … n-1 set; beyond 63 processors extra higher bits do not count against it.
export function isFullMask(mask: string | null | undefined, processorCount: number): boolean {
  const v = maskValue(mask);
  if (v === null || v === 0n || processorCount <= 0) return false;
  let full = fullMasks.get(processorCount);
  if (full === undefined) {
    full = (1n << BigInt(processorCount)) - 1n;
    fullMasks.set(processorCount, full);
  }
  return processorCount > 63 ? (v & full) === full : v === full;
}

export interface CpuLayout {
  name: string;
  mask: string;
  threadCount: number;
}

export const wholeCpuLayouts: readonly string[] = ["All", "All no SMT", "All no HT"];
// The layout name of a processor in no layout: a key of the palette, shown as "cdUnknownLayout".
export const unknownLayout = "Unknown";

// Each processor's layout name: the first layout (list order) whose mask has its bit, leaving out
// the whole-CPU layouts and masks that do not parse; "Unknown" for a processor in none.
export function processorTopology(layouts: readonly CpuLayout[], processors: readonly number[]): Map<number, string> {
  const named = layouts
    .filter((l) => !wholeCpuLayouts.includes(l.name) && maskValue(l.mask) !== null)
    .map((l) => ({ name: l.name, bits: maskBits(l.mask, processors) }));
  const out = new Map<number, string>();
  for (const id of processors) out.set(id, named.find((l) => l.bits.has(id))?.name ?? unknownLayout);
  return out;
}

export type LayoutCategory = "primary" | "secondary" | "fullSystem" | "unknown";

export function layoutCategory(name: string): LayoutCategory {
  if (name.includes("P-Core") || name.includes("Cache CCD")) return "primary";
  if (name.includes("E-Core") || name.includes("Frequency CCD")) return "secondary";
  if (wholeCpuLayouts.includes(name)) return "fullSystem";
  return "unknown";
}

export type MarkerShape = "circle" | "square" | "triangle";

const categoryColours: Partial<Record<LayoutCategory, string>> = {
  primary: "#7590F9",
  secondary: "#FECC55",
  fullSystem: "#01CF38",
};
const categoryShapes: Partial<Record<LayoutCategory, MarkerShape>> = {
  primary: "circle",
  secondary: "square",
  fullSystem: "triangle",
};
const extraColours = ["#17C0FD", "#D166FA", "#FF9964", "#B07AFA", "#F854BE", "#01CB90", "#01C7C3", "#FF5F53"];
const extraShapes: readonly MarkerShape[] = ["triangle", "circle", "square"];

// Colours and marker shapes of layout names for one view: a name keeps what it got first.
export class LayoutPalette {
  private readonly colours = new Map<string, string>();
  private readonly shapes = new Map<string, MarkerShape>();
  private readonly taken = new Set<string>();
  private golden = 0;

  colourOf(name: string): string {
    const fixed = categoryColours[layoutCategory(name)];
    if (fixed) return fixed;
    let colour = this.colours.get(name);
    if (colour) return colour;
    colour = extraColours.find((c) => !this.taken.has(c));
    while (colour === undefined) {
      const hue = Math.round((137.5 * this.golden++) % 360);
      const candidate = `hsl(${hue}, 70%, 60%)`;
      if (!this.taken.has(candidate)) colour = candidate;
    }
    this.taken.add(colour);
    this.colours.set(name, colour);
    return colour;
  }

  shapeOf(name: string): MarkerShape {
    const fixed = categoryShapes[layoutCategory(name)];
    if (fixed) return fixed;
    let shape = this.shapes.get(name);
    if (!shape) {
      shape = extraShapes[this.shapes.size % extraShapes.length]!;
      this.shapes.set(name, shape);
    }
    return shape;
  }
}

export const markerCornerRadius = (size: number): number => Math.max(1, Math.round(0.2 * size));

// Columns of a thread picker: as square a grid as fits, preferring more columns.
export function gridColumns(threads: number, width: number, minCell = 68, gap = 8, maxColumns = 12): number {
  if (threads <= 0 || width <= 0) return 1;
  const cap = Math.max(1, Math.min(maxColumns, Math.floor((width + gap) / (minCell + gap))));
  let best = 1;
  let bestScore = Infinity;
  // c rises, so an equal score goes to the larger c.
  for (let c = 1; c <= Math.min(threads, cap); c++) {
    const score = Math.abs(c - Math.ceil(threads / c));
    if (score <= bestScore) {
      best = c;
      bestScore = score;
    }
  }
  return best;
}
