import { describe, expect, test } from "vitest";
import { formatSize } from "./format";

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
