// The seven disk usage categories with their names, hints and colours, the colour of space that
// no category claims, and the colour arithmetic the bar, legend and space map share.
import type { DiskUsageCategory, DiskUsageScan } from "../../contract/disk_usage";
import type { Mode } from "../../look/catalogue";

export interface CategoryInfo {
  name: string; // catalogue names (src/locales/texts.json)
  hint: string;
  colour: string;
}

export const categoryInfo: Record<DiskUsageCategory, CategoryInfo> = {
  windows: { name: "duCatWindows", hint: "duHintWindows", colour: "#5A93FC" },
  programs: { name: "duCatPrograms", hint: "duHintPrograms", colour: "#B07AFA" },
  appData: { name: "duCatAppData", hint: "duHintAppData", colour: "#01C7C3" },
  personal: { name: "duCatPersonal", hint: "duHintPersonal", colour: "#08AC3A" },
  games: { name: "duCatGames", hint: "duHintGames", colour: "#FD6325" },
  shaderCache: { name: "duCatShaderCache", hint: "duHintShaderCache", colour: "#F854BE" },
  temp: { name: "duCatTemp", hint: "duHintTemp", colour: "#FECC55" },
};
export const uncategorisedColour = "#9697A5";

type Rgb = [number, number, number];

function parse(hex: string): Rgb {
  const h = hex.replace("#", "");
  const full = h.length === 3 ? [...h].map((c) => c + c).join("") : h.slice(0, 6);
  return [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16)) as Rgb;
}
const hex = (rgb: Rgb) =>
  `#${rgb
    .map((c) =>
      Math.round(Math.min(255, Math.max(0, c)))
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")
    .toUpperCase()}`;

// Each channel moved `amount` of the way toward `target`, rounded.
export function mixColour(colour: string, target: string, amount: number): string {
  const a = parse(colour);
  const b = parse(target);
  return hex(a.map((c, i) => c + (b[i]! - c) * amount) as Rgb);
}

// Under an artwork style the colours are mixed toward its paper: 0.55 in light mode, 0.7 in dark.
export function styledColour(colour: string, style: { paper: string; mode: Mode } | null): string {
  if (!style) return colour.toUpperCase();
  return mixColour(colour, style.paper, style.mode === "light" ? 0.55 : 0.7);
}

// Successive tiles of one colour: as is, 0.28 toward white, 0.12 toward black, 0.14 toward white.
const shades = [0, 0.28, -0.12, 0.14] as const;
export function shadeColour(colour: string, nth: number): string {
  const s = shades[nth % shades.length]!;
  if (s === 0) return colour.toUpperCase();
  return s > 0 ? mixColour(colour, "#FFFFFF", s) : mixColour(colour, "#000000", -s);
}

export const categoryColour = (category: DiskUsageCategory | null): string =>
  category ? categoryInfo[category].colour : uncategorisedColour;

// The bar's segments: each category of the scan, then what was counted beyond them ("Other"),
// what the volume uses beyond what was counted ("Unreadable or system", hatched), the free space
// (what the user can write) and what the file system keeps back from it (where used and free
// fall short of the size); empty segments are left out. A scan that does not know its free space
// counts all that is not used as free.
export interface Segment {
  key: string; // a category, "other", "unreadable", "free" or "reserved"
  bytes: number;
  colour: string | null; // null: free or reserved space
  hatched: boolean;
}

export function categorySegments(scan: DiskUsageScan): Segment[] {
  const segments: Segment[] = scan.categories.map((c) => ({
    key: c.category,
    bytes: c.bytes,
    colour: categoryInfo[c.category].colour,
    hatched: false,
  }));
  const categorised = scan.categories.reduce((a, c) => a + c.bytes, 0);
  segments.push({ key: "other", bytes: scan.countedBytes - categorised, colour: uncategorisedColour, hatched: false });
  segments.push({
    key: "unreadable",
    bytes: scan.volumeUsedBytes - scan.countedBytes,
    colour: uncategorisedColour,
    hatched: true,
  });
  const unused = scan.volumeTotalBytes - scan.volumeUsedBytes;
  const free = scan.volumeFreeBytes === null ? unused : Math.min(scan.volumeFreeBytes, unused);
  segments.push({ key: "free", bytes: free, colour: null, hatched: false });
  segments.push({ key: "reserved", bytes: unused - free, colour: null, hatched: true });
  return segments.filter((s) => s.bytes > 0);
}
