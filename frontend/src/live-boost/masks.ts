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

// The value of stored or typed mask text, or null when it is not hexadecimal.
export function maskValue(mask: string | null | undefined): bigint | null {
  if (typeof mask !== "string") return null;
  let s = mask.trim().toLowerCase();
  if (s.startsWith("0x")) s = s.slice(2);
  if (!hexDigits.test(s)) return null;
  return BigInt(`0x${s}`);
}

export const isNonZeroMask = (mask: string | null | undefined): boolean => (maskValue(mask) ?? 0n) > 0n;

export function masksEqual(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return false;
  const x = maskValue(a);
  const y = maskValue(b);
  return x !== null && y !== null && x === y;
}

// Lower-case hexadecimal without leading zeros; unparsable text is only lower-cased.
export function canonicalMask(mask: string): string {
  const v = maskValue(mask);
  return v === null ? mask.toLowerCase() : v.toString(16);
}

// The processors of `processors` (a count n meaning 0 … n-1, or a list of ids) whose bit is set.
export function maskBits(mask: string | null | undefined, processors: number | readonly number[]): Set<number> {
  const bits = new Set<number>();
  const v = maskValue(mask);
  if (v === null || v === 0n) return bits;
  // One pass over the binary digits instead of a BigInt shift per processor.
  const binary = v.toString(2);
  const has = (id: number) => Number.isInteger(id) && id >= 0 && id < binary.length && binary.charCodeAt(binary.length - 1 - id) === 49;
  if (typeof processors === "number") {
    for (let id = 0; id < Math.min(processors, binary.length); id++) if (has(id)) bits.add(id);
  } else {
    for (const id of processors) if (has(id)) bits.add(id);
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
  let text = "";
  for (let i = end - 1; i >= 0; i--) text += nibbles[i]!.toString(16);
  return text;
}

export function isFullMask(mask: string | null | undefined, processorCount: number): boolean {
  const v = maskValue(mask);
  if (v === null || v === 0n || processorCount <= 0) return false;
  if (processorCount > 63) return maskBits(mask, processorCount).size === processorCount;
  return v === (1n << BigInt(processorCount)) - 1n;
}

export interface CpuLayout {
  name: string;
  mask: string;
  threadCount: number;
}

export const wholeCpuLayouts: readonly string[] = ["All", "All no SMT", "All no HT"];

// Each processor's layout name: the first layout (list order) whose mask has its bit, leaving out
// the whole-CPU layouts and masks that do not parse; "Unknown" for a processor in none.
export function processorTopology(layouts: readonly CpuLayout[], processors: readonly number[]): Map<number, string> {
  const named = layouts
    .filter((l) => !wholeCpuLayouts.includes(l.name) && maskValue(l.mask) !== null)
    .map((l) => ({ name: l.name, bits: maskBits(l.mask, processors) }));
  const out = new Map<number, string>();
  for (const id of processors) out.set(id, named.find((l) => l.bits.has(id))?.name ?? "Unknown");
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

const categoryColours: Partial<Record<LayoutCategory, string>> = { primary: "#7590F9", secondary: "#FECC55", fullSystem: "#01CF38" };
const categoryShapes: Partial<Record<LayoutCategory, MarkerShape>> = { primary: "circle", secondary: "square", fullSystem: "triangle" };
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
