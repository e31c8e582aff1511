import { describe, expect, test } from "vitest";
import { formatDriveTotal, formatShare, formatSizeChange } from "./format";

const GiB = 1024 ** 3;

describe("drive totals", () => {
  test.each([
    [2 * 1024 * GiB, "2.00 TB"],
    [1024 * GiB, "1.00 TB"],
    [1023.9 * GiB, "1023.9 GB"],
    [476.94 * GiB, "476.9 GB"],
    [GiB, "1 GB"],
    [GiB - 1, "1024 MB"],
    [300 * 1024 ** 2 + 400 * 1024, "300 MB"],
  ])("%s → %s", (bytes, text) => {
    expect(formatDriveTotal(bytes)).toBe(text);
  });
});

describe("changes and shares", () => {
  test("a loss carries a minus sign, a gain a plus, no change neither", () => {
    expect(formatSizeChange(-50 * 1024 ** 2)).toBe("\u221250 MB");
    expect(formatSizeChange(1536)).toBe("+1.5 KB");
    expect(formatSizeChange(0)).toBe("0 B");
  });
  test.each([
    [4, 1000, "<1%"],
    [5, 1000, "1%"],
    [0, 1000, "0%"],
    [333, 1000, "33%"],
    [1000, 1000, "100%"],
    [1, 0, "—"],
  ])("%s of %s → %s", (part, total, text) => {
    expect(formatShare(part, total)).toBe(text);
  });
});
