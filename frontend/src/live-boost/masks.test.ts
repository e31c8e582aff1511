import { expect, test } from "vitest";
import {
  canonicalMask,
  gridColumns,
  isFullMask,
  LayoutPalette,
  layoutCategory,
  markerCornerRadius,
  maskBits,
  maskOfSet,
  masksEqual,
  parseMaskText,
  processorTopology,
} from "./masks";

test.each([
  ["", null],
  ["0", null],
  ["0x", null],
  ["0X", null],
  [" 0x00F0 ", "00f0"],
  ["ff", "ff"],
  ["0xfg", null],
  ["-1", null],
  ["00", "00"],
])("user text %j parses to %j", (text, mask) => {
  expect(parseMaskText(text)).toBe(mask);
});

test("canonical form drops leading zeros and only lower-cases what does not parse", () => {
  expect(canonicalMask(parseMaskText("0x00F0")!)).toBe("f0");
  expect(canonicalMask("000")).toBe("0");
  expect(canonicalMask("XYZ")).toBe("xyz");
});

test.each([
  ["00ff", "ff", true],
  ["ff", "1ff", false],
  ["", "", false],
  ["zz", "zz", false],
  ["1" + "0".repeat(40), "01" + "0".repeat(40), true],
])("%j equals %j: %j", (a, b, equal) => {
  expect(masksEqual(a, b)).toBe(equal);
});

test("bits and masks of processor sets round-trip beyond 64 processors", () => {
  const ids = [0, 3, 64, 127, 2047];
  const mask = maskOfSet(ids);
  expect(mask.length).toBe(512);
  expect([...maskBits(mask, 2048)]).toEqual(ids);
  expect([...maskBits(mask, [3, 5, 2047, 4000])]).toEqual([3, 2047]);
  expect(maskBits("", 8).size).toBe(0);
  expect(maskOfSet([])).toBe("0");
  expect(maskOfSet([1, 1, 4])).toBe("12");
});

test.each([
  ["ff", 8, true],
  ["1ff", 8, false],
  ["7f", 8, false],
  ["f".repeat(16), 64, true],
  ["1" + "f".repeat(16), 65, true],
  ["f".repeat(16), 65, false],
  ["f".repeat(32), 128, true],
  ["f".repeat(32), 127, true],
  ["", 8, false],
  ["ff", 0, false],
])("mask %j is full for %i processors: %j", (mask, n, full) => {
  expect(isFullMask(mask, n)).toBe(full);
});

test("topology naming skips whole-CPU layouts and masks that do not parse", () => {
  const layouts = [
    { name: "All", mask: "ffff", threadCount: 16 },
    { name: "Broken", mask: "0xzz", threadCount: 2 },
    { name: "Cache CCD", mask: "00ff", threadCount: 8 },
    { name: "Frequency CCD", mask: "ff00", threadCount: 8 },
    { name: "Second", mask: "0f", threadCount: 4 },
  ];
  const names = processorTopology(layouts, [0, 7, 8, 15, 16]);
  expect([...names.values()]).toEqual(["Cache CCD", "Cache CCD", "Frequency CCD", "Frequency CCD", "Unknown"]);
});

test("layout categories, colours and shapes; other names keep what they got first", () => {
  expect(["P-Cores", "Cache CCD", "E-Cores", "Frequency CCD", "All no SMT", "Custom"].map(layoutCategory)).toEqual([
    "primary",
    "primary",
    "secondary",
    "secondary",
    "fullSystem",
    "unknown",
  ]);
  const palette = new LayoutPalette();
  expect(palette.colourOf("P-Cores")).toBe("#7590F9");
  expect(palette.colourOf("All")).toBe("#01CF38");
  const others = Array.from({ length: 10 }, (_, i) => palette.colourOf(`layout ${i}`));
  expect(others.slice(0, 8)).toEqual([
    "#17C0FD",
    "#D166FA",
    "#FF9964",
    "#B07AFA",
    "#F854BE",
    "#01CB90",
    "#01C7C3",
    "#FF5F53",
  ]);
  expect(others.slice(8)).toEqual(["hsl(0, 70%, 60%)", "hsl(138, 70%, 60%)"]);
  expect(palette.colourOf("layout 1")).toBe("#D166FA");
  expect(["x", "y", "z", "w", "x"].map((n) => palette.shapeOf(n))).toEqual([
    "triangle",
    "circle",
    "square",
    "triangle",
    "triangle",
  ]);
  expect(palette.shapeOf("E-Cores")).toBe("square");
  expect([markerCornerRadius(2), markerCornerRadius(10), markerCornerRadius(14)]).toEqual([1, 2, 3]);
});

test.each([
  [16, 600, 4],
  [0, 600, 1],
  [16, 0, 1],
  [8, 60, 1],
  [10, 2000, 4],
  [64, 2000, 8],
  [128, 2000, 12],
  [3, 2000, 2],
])("%i threads in %i px take %i columns", (n, w, columns) => {
  expect(gridColumns(n, w)).toBe(columns);
});

test("markers draw their shape at their size", async () => {
  const { renderToStaticMarkup } = await import("react-dom/server");
  const { createElement } = await import("react");
  const { LayoutMarker } = await import("./LayoutMarker");
  const html = (shape: "circle" | "square" | "triangle") =>
    renderToStaticMarkup(createElement(LayoutMarker, { shape, colour: "#7590F9", size: 14 }));
  expect(html("square")).toContain('<rect width="14" height="14" rx="3" fill="#7590F9"');
  expect(html("triangle")).toContain('points="7,0 14,14 0,14"');
  expect(html("circle")).toContain('<circle cx="7" cy="7" r="7"');
});
