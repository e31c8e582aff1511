import { describe, expect, test } from "vitest";
import {
  activeLettering,
  activeStyle,
  backgrounds,
  backgroundStyles,
  builtInBackgroundOfPath,
  families,
  findBackground,
  isAvailable,
  knitSeason,
  nextCatalogueBoundary,
  nextSeasonBoundary,
  styles,
} from "./catalogue";

const at = (y: number, m: number, d: number, h = 0, min = 0, s = 0) => new Date(y, m - 1, d, h, min, s);
const knit = findBackground("knit-sweater")!;

describe("knit season", () => {
  test.each([
    ["6 December 23:59", at(2026, 12, 6, 23, 59, 59), false],
    ["7 December 00:00", at(2026, 12, 7), true],
    ["31 December noon", at(2026, 12, 31, 12), true],
    ["1 January 23:59", at(2027, 1, 1, 23, 59, 59), true],
    ["2 January 00:00", at(2027, 1, 2), false],
    ["mid-year", at(2027, 6, 15), false],
  ])("%s: available %s", (_, now, expected) => {
    expect(isAvailable(knit, now)).toBe(expected);
  });

  test.each([
    ["20 December", at(2026, 12, 20), at(2027, 1, 2)],
    ["5 January", at(2027, 1, 5), at(2027, 12, 7)],
    ["1 January 23:59", at(2027, 1, 1, 23, 59), at(2027, 1, 2)],
    ["6 December 23:59", at(2026, 12, 6, 23, 59), at(2026, 12, 7)],
    ["7 December 00:00 exactly", at(2026, 12, 7), at(2027, 1, 2)],
  ])("next boundary from %s", (_, now, expected) => {
    expect(nextSeasonBoundary(knitSeason, now)).toEqual(expected);
    expect(nextCatalogueBoundary(now)).toEqual(expected);
  });

  test("backgrounds without a season are always available", () => {
    expect(isAvailable(findBackground("smoke-breach")!, at(2027, 1, 2))).toBe(true);
  });
});

describe("catalogue", () => {
  test("nine backgrounds, four families, ten styles; every background's styles exist and keep their family", () => {
    expect(backgrounds.map((b) => b.id)).toHaveLength(9);
    expect(families.map((f) => f.id)).toEqual(["illustrated", "tactical", "motorsport", "knit"]);
    expect(Object.keys(styles)).toHaveLength(10);
    for (const b of backgrounds) {
      const list = backgroundStyles(b.id);
      expect(list.length).toBeGreaterThan(0);
      for (const s of list) expect(s.family).toBe(b.family);
    }
  });

  test("sunken-statue's afterglow carries its own veil, sunset-spires' the style's", () => {
    expect(backgroundStyles("sunken-statue")[1]!.veil).toBe("rgb(35 24 53 / 24%)");
    expect(backgroundStyles("sunset-spires")[1]!.veil).toBe(styles.afterglow!.veil);
    // The same objects on every call (previews compare their looks by identity), each with its veil.
    expect(backgroundStyles("sunken-statue")[1]).toBe(backgroundStyles("sunken-statue")[1]);
    expect(backgroundStyles("sunken-statue")[1]).not.toBe(backgroundStyles("sunset-spires")[1]);
  });

  test.each([
    ["/premium-backgrounds/golden-coast.webp", "golden-coast"],
    ["/premium-backgrounds/nope.webp", null],
    ["/premium-backgrounds/Golden-Coast.webp", null],
    ["/premium-backgrounds/golden-coast.png", null],
    ["/premium-backgrounds/thumbnails/golden-coast.webp", null],
    ["C:\\pictures\\golden-coast.webp", null],
    ["/premium-backgrounds/../golden-coast.webp", null],
  ])("built-in path %s", (path, id) => {
    expect(builtInBackgroundOfPath(path)?.id ?? null).toBe(id);
  });
});

describe("active style and lettering", () => {
  test.each([
    ["smoke-breach in light mode has no light style: the first", "smoke-breach", undefined, "light", "tier-one"],
    ["sunset-spires in dark", "sunset-spires", undefined, "dark", "afterglow"],
    ["sunset-spires in light", "sunset-spires", undefined, "light", "canyon-comic"],
    ["a remembered valid style wins", "sunset-spires", "canyon-comic", "dark", "canyon-comic"],
    ["a style of another background is ignored", "smoke-breach", "linen", "dark", "tier-one"],
    ["night-vision starts with night-ops", "night-vision", undefined, "dark", "night-ops"],
  ] as const)("%s", (_, bg, remembered, appearance, expected) => {
    expect(activeStyle(bg, remembered, appearance)?.id).toBe(expected);
  });

  test("lettering: the remembered entry, else the family's first", () => {
    const illustrated = families[0]!;
    expect(activeLettering(illustrated, "shantell").id).toBe("shantell");
    expect(activeLettering(illustrated, "archivo").id).toBe("kalam");
    expect(activeLettering(illustrated, undefined).id).toBe("kalam");
  });
});
