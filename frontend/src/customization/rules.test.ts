import { describe, expect, it } from "vitest";
import { carouselEnds, displayName, focusAfterRemoval } from "./rules";

describe("display name of a chosen file", () => {
  it.each([
    ["C:\\x\\my_cool-photo.final.png", "My Cool Photo Final"],
    ["D:\\a\\.png", null],
    ["/a/über_bild.jpg", "Über Bild"],
    ["C:\\fonts\\Inter  Display__Bold.ttf", "Inter Display Bold"],
    ["mixed/dirs\\no-extension", "No Extension"],
    ["C:\\x\\___.ttf", null],
    ["C:\\x\\𝒶stral.otf", "𝒶stral"],
  ])("%s → %s", (path, expected) => {
    expect(displayName(path)).toBe(expected);
  });

  it("upper-cases by the locale's rules", () => {
    expect(displayName("/fonts/istanbul_sans.ttf", "tr")).toBe("İstanbul Sans");
    expect(displayName("/fonts/istanbul_sans.ttf", "en")).toBe("Istanbul Sans");
  });
});

describe("focus after a removal", () => {
  it.each([
    ["in the middle: the next card", ["a", "b", "c"], "b", "c"],
    ["the last: the one before", ["a", "b", "c"], "c", "b"],
    ["the only one: the add button", ["a"], "a", null],
    ["an unknown card: the add button", ["a"], "x", null],
  ])("%s", (_, cards, removed, expected) => {
    expect(focusAfterRemoval(cards, removed)).toBe(expected);
  });
});

describe("carousel ends", () => {
  it.each([
    ["at 0", 0, { overflows: true, atStart: true, atEnd: false }],
    ["in between", 200, { overflows: true, atStart: false, atEnd: false }],
    ["within 1 px of the end", 599.2, { overflows: true, atStart: false, atEnd: true }],
    ["at the end", 600, { overflows: true, atStart: false, atEnd: true }],
    ["right to left, in between", -200, { overflows: true, atStart: false, atEnd: false }],
    ["right to left, at the end", -600, { overflows: true, atStart: false, atEnd: true }],
  ])("%s", (_, left, expected) => {
    expect(carouselEnds(left, 1000, 400)).toEqual(expected);
  });

  it("a row that fits does not overflow and is at both ends", () => {
    expect(carouselEnds(0, 400.5, 400)).toEqual({ overflows: false, atStart: true, atEnd: true });
  });
});
