import { describe, expect, test } from "vitest";
import type { FolderEntry } from "../../contract/disk_usage";
import { canvasHeight, canvasWidth, minTileSide, spaceMapTiles, squarify } from "./spaceMap";
import { childLists } from "./tree";

const folder = (parent: number | null, name: string, totalBytes: number, ownBytes = 0): FolderEntry => ({
  parent,
  name,
  totalBytes,
  ownBytes,
  label: null,
  previousBytes: null,
});

const area = (r: { w: number; h: number }) => r.w * r.h;

describe("squarify", () => {
  test("fills the canvas exactly, each rectangle in proportion to its size", () => {
    const sizes = [6, 6, 4, 3, 2, 2, 1];
    const rects = squarify(sizes);
    const total = sizes.reduce((a, b) => a + b, 0);
    rects.forEach((r, i) => expect(area(r)).toBeCloseTo((sizes[i]! / total) * canvasWidth * canvasHeight, 6));
    for (const r of rects) {
      expect(r.x).toBeGreaterThanOrEqual(-1e-9);
      expect(r.y).toBeGreaterThanOrEqual(-1e-9);
      expect(r.x + r.w).toBeLessThanOrEqual(canvasWidth + 1e-9);
      expect(r.y + r.h).toBeLessThanOrEqual(canvasHeight + 1e-9);
    }
  });
  test("rows run along the shorter side: the first row on a wide canvas is a column at the left", () => {
    const [first] = squarify([1, 1]);
    expect(first).toEqual({ x: 0, y: 0, w: 600, h: 400 });
  });
});

describe("space map tiles", () => {
  test("a folder of 1,000 children, 990 under 0.2 %: ten folder tiles and the summaries, none under 40 × 40", () => {
    const folders = [folder(null, "D:", 0, 5000)];
    for (let i = 0; i < 10; i++) folders.push(folder(0, `big${i}`, 90_000 - i * 5000));
    for (let i = 0; i < 990; i++) folders.push(folder(0, `small${String(i).padStart(3, "0")}`, 100));
    folders[0]!.totalBytes = folders.slice(1).reduce((a, f) => a + f.totalBytes, 0) + 5000 + 20_000;
    const tiles = spaceMapTiles(folders, childLists(folders)[0]!, 0);
    const folderTiles = tiles.filter((t) => t.kind === "folder");
    expect(folderTiles.map((t) => folders[t.index!]!.name).sort()).toEqual(
      [...Array(10).keys()].map((i) => `big${i}`).sort(),
    );
    expect(tiles.length).toBeLessThanOrEqual(12);
    for (const t of tiles) {
      expect(t.w).toBeGreaterThanOrEqual(minTileSide);
      expect(t.h).toBeGreaterThanOrEqual(minTileSide);
    }
    const smaller = tiles.find((t) => t.kind === "smaller");
    if (smaller) expect(smaller.bytes).toBe(990 * 100 + 20_000);
  });

  test("folder tiles too thin to show go into Smaller folders and the layout is made again", () => {
    // 0.5 % of the folder is above the 0.2 % cut but a 1200 × 400 share of 2400 square units.
    const folders = [folder(null, "D:", 1000), folder(0, "huge", 990), folder(0, "sliver", 5), folder(0, "other", 5)];
    const tiles = spaceMapTiles(folders, childLists(folders)[0]!, 0);
    expect(tiles.map((t) => t.kind)).toEqual(["folder"]);
    expect(tiles[0]).toMatchObject({ index: 1, x: 0, y: 0, w: canvasWidth, h: canvasHeight });
  });

  test("sizes then names order the children; the files tile holds the folder's own bytes", () => {
    const folders = [folder(null, "D:", 1000, 300), folder(0, "b", 350), folder(0, "a", 350)];
    const tiles = spaceMapTiles(folders, childLists(folders)[0]!, 0);
    expect(tiles.map((t) => (t.kind === "folder" ? folders[t.index!]!.name : t.kind))).toEqual(["a", "b", "files"]);
    expect(tiles[2]!.bytes).toBe(300);
  });

  test("an empty folder has no tiles", () => {
    const folders = [folder(null, "D:", 0)];
    expect(spaceMapTiles(folders, [], 0)).toEqual([]);
  });
});
