// The space map's tiles: the children of the current folder as squarified rectangles on a
// 1200 × 400 canvas, with "Files directly in …" and "Smaller folders" beside them. Children
// under 0.2 % of the folder, and any folder tile that comes out narrower or lower than 40
// units, go into "Smaller folders"; when only the two summary tiles are too small they go.
import type { FolderEntry } from "../../contract/disk_usage";

export const canvasWidth = 1200;
export const canvasHeight = 400;
export const minTileSide = 40;
export const smallShare = 0.002;

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// Squarified layout of sizes sorted from largest: each row runs along the shorter side of the
// space left, and a size joins the row while the row's worst aspect ratio does not get worse.
export function squarify(sizes: readonly number[], width = canvasWidth, height = canvasHeight): Rect[] {
  const total = sizes.reduce((a, b) => a + b, 0);
  const rects: Rect[] = [];
  if (!(total > 0)) return sizes.map(() => ({ x: 0, y: 0, w: 0, h: 0 }));
  const scale = (width * height) / total;
  let x = 0;
  let y = 0;
  let w = width;
  let h = height;
  let i = 0;
  const worst = (sum: number, min: number, max: number, side: number) =>
    Math.max((side * side * max) / (sum * sum), (sum * sum) / (side * side * min));
  while (i < sizes.length) {
    const side = Math.min(w, h);
    const start = i;
    let sum = sizes[i]! * scale;
    let min = sum;
    let max = sum;
    i += 1;
    while (i < sizes.length) {
      const a = sizes[i]! * scale;
      const next = worst(sum + a, Math.min(min, a), Math.max(max, a), side);
      if (next > worst(sum, min, max, side)) break;
      sum += a;
      min = Math.min(min, a);
      max = Math.max(max, a);
      i += 1;
    }
    const last = i === sizes.length;
    if (w >= h) {
      // A column at the left, as wide as the row's area over the height.
      const rowW = last ? w : sum / h;
      let at = y;
      for (let k = start; k < i; k++) {
        const tileH = k === i - 1 ? y + h - at : (sizes[k]! * scale) / rowW;
        rects.push({ x, y: at, w: rowW, h: tileH });
        at += tileH;
      }
      x += rowW;
      w -= rowW;
    } else {
      const rowH = last ? h : sum / w;
      let at = x;
      for (let k = start; k < i; k++) {
        const tileW = k === i - 1 ? x + w - at : (sizes[k]! * scale) / rowH;
        rects.push({ x: at, y, w: tileW, h: rowH });
        at += tileW;
      }
      y += rowH;
      h -= rowH;
    }
  }
  return rects;
}

export type TileKind = "folder" | "files" | "smaller";
export interface Tile extends Rect {
  kind: TileKind;
  index: number | null; // the folder of a folder tile
  bytes: number;
}

const bySizeThenName = (folders: readonly FolderEntry[]) => (a: number, b: number) => {
  const d = folders[b]!.totalBytes - folders[a]!.totalBytes;
  if (d !== 0) return d;
  const na = folders[a]!.name;
  const nb = folders[b]!.name;
  return na < nb ? -1 : na > nb ? 1 : 0;
};

const tooSmall = (r: Rect) => r.w < minTileSide || r.h < minTileSide;

export function spaceMapTiles(folders: readonly FolderEntry[], children: readonly number[], current: number): Tile[] {
  const folder = folders[current];
  if (!folder) return [];
  const total = folder.totalBytes;
  const sorted = [...children].sort(bySizeThenName(folders));
  const childSum = sorted.reduce((a, i) => a + folders[i]!.totalBytes, 0);
  let shown = sorted.filter((i) => folders[i]!.totalBytes > 0 && folders[i]!.totalBytes >= total * smallShare);
  let smallBytes = childSum - shown.reduce((a, i) => a + folders[i]!.totalBytes, 0);
  const rest = Math.max(0, total - folder.ownBytes - childSum);
  const dropped = new Set<TileKind>();
  for (;;) {
    const items: Omit<Tile, keyof Rect>[] = shown.map((i) => ({
      kind: "folder",
      index: i,
      bytes: folders[i]!.totalBytes,
    }));
    if (!dropped.has("files") && folder.ownBytes > 0)
      items.push({ kind: "files", index: null, bytes: folder.ownBytes });
    if (!dropped.has("smaller") && rest + smallBytes > 0)
      items.push({ kind: "smaller", index: null, bytes: rest + smallBytes });
    // Stable: equal sizes keep folders (by name) before the summary tiles.
    items.sort((a, b) => b.bytes - a.bytes);
    const rects = squarify(items.map((t) => t.bytes));
    const tiles = items.map((t, k) => ({ ...t, ...rects[k]! }));
    const small = tiles.filter((t) => t.kind === "folder" && tooSmall(t));
    if (small.length > 0) {
      const gone = new Set(small.map((t) => t.index));
      shown = shown.filter((i) => !gone.has(i));
      smallBytes += small.reduce((a, t) => a + t.bytes, 0);
      continue;
    }
    const smallSummaries = tiles.filter((t) => t.kind !== "folder" && tooSmall(t));
    if (smallSummaries.length > 0) {
      for (const t of smallSummaries) dropped.add(t.kind);
      continue;
    }
    return tiles;
  }
}
