import { describe, expect, test } from "vitest";
import scans from "../../contract/fixtures/received/disk_usage_scan.json";
import type { DiskUsageScan } from "../../contract/disk_usage";
import { categorySegments, mixColour, shadeColour, styledColour } from "./categories";

describe("category colours", () => {
  test("under a dark style a colour moves 0.7 of the way to the paper, channel by channel, rounded", () => {
    // red 90 + (27 - 90) * 0.7 = 45.9 → 46; green 147 + (29 - 147) * 0.7 = 64.4 → 64; blue 96.6 → 97
    expect(styledColour("#5A93FC", { paper: "#1b1d1e", mode: "dark" })).toBe("#2E4061");
    // 0.55 in light mode: 174.7 → 175, 198.7 → 199, 241
    expect(styledColour("#5A93FC", { paper: "#f4f1e8", mode: "light" })).toBe("#AFC7F1");
    expect(styledColour("#5a93fc", null)).toBe("#5A93FC");
  });
  test("successive tiles of a colour: as is, lighter, darker, lighter again, then round", () => {
    const c = "#808080";
    expect([0, 1, 2, 3, 4].map((n) => shadeColour(c, n))).toEqual([
      "#808080",
      mixColour(c, "#FFFFFF", 0.28),
      mixColour(c, "#000000", 0.12),
      mixColour(c, "#FFFFFF", 0.14),
      "#808080",
    ]);
    expect(mixColour(c, "#FFFFFF", 0.28)).toBe("#A4A4A4");
    expect(mixColour(c, "#000000", 0.12)).toBe("#717171");
  });
});

describe("space by category", () => {
  const scan = (over: Partial<DiskUsageScan>): DiskUsageScan => ({ ...(scans[1] as DiskUsageScan), ...over });
  test("categories, then Other, Unreadable or system and Free; empty ones left out", () => {
    const segments = categorySegments(
      scan({
        categories: [
          { category: "games", bytes: 60 },
          { category: "temp", bytes: 0 },
        ],
        countedBytes: 70,
        volumeUsedBytes: 90,
        volumeTotalBytes: 100,
      }),
    );
    expect(segments.map((s) => [s.key, s.bytes, s.hatched])).toEqual([
      ["games", 60, false],
      ["other", 10, false],
      ["unreadable", 20, true],
      ["free", 10, false],
    ]);
  });
  // df: 256 G disk, 44 G used, 55 G the user can write: the rest the file system keeps back.
  test("free is what the user can write; what the file system keeps back is its own segment", () => {
    const GiB = 1024 ** 3;
    const cases: { name: string; free: number | null; want: [string, number][] }[] = [
      {
        name: "blocks kept back",
        free: 55 * GiB,
        want: [
          ["other", 44 * GiB],
          ["free", 55 * GiB],
          ["reserved", 157 * GiB],
        ],
      },
      {
        name: "nothing kept back",
        free: 212 * GiB,
        want: [
          ["other", 44 * GiB],
          ["free", 212 * GiB],
        ],
      },
      {
        name: "free not known (an older scan)",
        free: null,
        want: [
          ["other", 44 * GiB],
          ["free", 212 * GiB],
        ],
      },
      {
        name: "free over what is unused",
        free: 300 * GiB,
        want: [
          ["other", 44 * GiB],
          ["free", 212 * GiB],
        ],
      },
    ];
    for (const c of cases) {
      const segments = categorySegments(
        scan({
          categories: [],
          countedBytes: 44 * GiB,
          volumeUsedBytes: 44 * GiB,
          volumeTotalBytes: 256 * GiB,
          volumeFreeBytes: c.free,
        }),
      );
      expect(
        segments.map((s) => [s.key, s.bytes]),
        c.name,
      ).toEqual(c.want);
    }
  });
  test("a scan that counted more than the volume reports used leaves no negative segment", () => {
    const segments = categorySegments(
      scan({
        categories: [{ category: "personal", bytes: 80 }],
        countedBytes: 80,
        volumeUsedBytes: 70,
        volumeTotalBytes: 100,
      }),
    );
    expect(segments.map((s) => s.key)).toEqual(["personal", "free"]);
  });
});
