import { describe, expect, test } from "vitest";
import { usedSpaceAxis } from "./UsedSpaceChart";

const GiB = 1024 ** 3;
const at = (...gib: number[]) => gib.map((g, i) => ({ scannedAtMs: i, volumeUsedBytes: g * GiB }));

describe("used space axis", () => {
  test.each([
    ["GB below 1 TiB, one decimal", at(85.62, 85.68), { unit: "GB", decimals: 1 }],
    ["TB once a value reaches 1 TiB, two decimals", at(1000, 1024), { unit: "TB", decimals: 2 }],
  ])("%s", (_name, summaries, want) => {
    expect(usedSpaceAxis(summaries)).toMatchObject(want);
  });

  test.each([
    ["a tiny change", at(85.62, 85.68)],
    ["no change", at(85.6, 85.6)],
    ["a wide range", at(120, 410.5)],
    ["terabytes", at(1500, 1510)],
  ])("four distinct ticks covering the values: %s", (_name, summaries) => {
    const axis = usedSpaceAxis(summaries);
    const shown = axis.ticks.map((t) => t.toFixed(axis.decimals));
    expect(new Set(shown).size).toBe(4);
    const values = summaries.map((s) => s.volumeUsedBytes / axis.divisor);
    expect(axis.ticks[0]).toBeLessThanOrEqual(Math.min(...values));
    expect(axis.ticks[3]).toBeGreaterThanOrEqual(Math.max(...values) - 1e-9);
  });
});
