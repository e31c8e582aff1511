import { afterAll, describe, expect, test } from "vitest";
import { activate, type LanguageCode } from "./catalogue";
import { formatFixed, formatSize } from "./format";

describe("formatSize", () => {
  test.each([
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1 MB"], // 1023.999 KB rounds up a unit, never "1024 KB"
    [50 * 1024 ** 2, "50 MB"],
    [1.25 * 1024 ** 3, "1.3 GB"],
    [2 * 1024 ** 4, "2 TB"],
    [3000 * 1024 ** 4, "3000 TB"],
    [-1536, "-1.5 KB"],
    [null, "—"],
    [undefined, "—"],
    [Number.NaN, "—"],
  ])("%s → %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("formatFixed", () => {
  afterAll(() => activate("en"));

  // Rounded as toFixed rounds (6.85 is stored just below it), in the language's decimal sign.
  test.each<[LanguageCode, number, number, string]>([
    ["en", 6.85, 1, "6.8"],
    ["de", 6.85, 1, "6,8"],
    ["en", 1234.5, 2, "1234.50"],
    ["de", 1234.5, 2, "1234,50"],
    ["fr", 0, 1, "0,0"],
    ["zh", 2.25, 1, "2.3"],
  ])("in %s %d with %i decimals is %s", async (code, value, decimals, text) => {
    await activate(code);
    expect(formatFixed(value, decimals)).toBe(text);
  });
});
