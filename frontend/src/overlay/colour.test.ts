import { expect, test } from "vitest";
import { argbParts, formatArgb, parseCssColour, swatchCss } from "./colour";

test.each([
  ["rgba(255, 0, 0, 50%)", 0x80ff0000],
  ["rgb(300 -5 10 / 0.5)", 0x80ff000a],
  ["rgba(0,0,0,200)", 0xc8000000],
  ["rgb(1, 2, 3)", 0xff010203],
  ["RGBA( 10 20 30 / 1 )", 0xff0a141e],
  ["rgba(0, 0, 0, 0)", 0x00000000],
  ["rgba(1.4, 1.5, 254.6, 300)", 0xff0102ff],
  ["rgba(0, 0, 0, 150%)", 0xff000000],
])("%s parses as %i", (text, argb) => {
  expect(parseCssColour(text)).toBe(argb);
});

test("the parts of rgb(300 -5 10 / 0.5)", () => {
  expect(argbParts(parseCssColour("rgb(300 -5 10 / 0.5)")!)).toEqual({ alpha: 128, red: 255, green: 0, blue: 10 });
});

test.each([
  "#fff",
  "rgb(1,2)",
  "rgb(1,2,3,4,5)",
  "rgb(a, 2, 3)",
  "rgb(1 2 / 3 4)",
  "rgb(1, 2, 3",
  "hsl(0, 0%, 0%)",
  "",
  "rgb(1 / 2 / 3 4)",
])("%o is ignored", (text) => {
  expect(parseCssColour(text)).toBeNull();
});

test.each([
  [0x7d000000, "rgba(0, 0, 0, 0.490)"],
  [0xffffffff, "rgba(255, 255, 255, 1.000)"],
  [3707764735, "rgba(255, 255, 255, 0.863)"],
  [0, "rgba(0, 0, 0, 0.000)"],
])("%i is shown as %s", (argb, text) => {
  expect(formatArgb(argb)).toBe(text);
});

test("a swatch's #AARRGGBB text becomes CSS #RRGGBBAA", () => {
  expect(["#7D000000", "#FF00FFFF", "#DCFFFFFF"].map(swatchCss)).toEqual(["#0000007D", "#00FFFFFF", "#FFFFFFDC"]);
});
