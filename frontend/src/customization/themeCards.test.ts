import { describe, expect, it } from "vitest";
import { findBackground, findFamily } from "../look/catalogue";
import { carouselFamilies, familyCard, type ThemeContext } from "./themeCards";

const january = new Date(2027, 0, 20);
const december = new Date(2026, 11, 19);
const ctx = (over: Partial<ThemeContext> = {}): ThemeContext => ({
  prefs: { styleByArtwork: {} },
  active: null,
  appearance: "dark",
  now: january,
  ...over,
});
const family = (id: string) => findFamily(id)!;

describe("family cards", () => {
  it("Motorsport (one background, lettering and style) chooses Golden Coast at once and names its style", () => {
    const card = familyCard(family("motorsport"), ctx());
    expect(card.options).toBe(false);
    expect(card.click).toEqual({ kind: "choose", backgroundId: "golden-coast" });
    expect(card.subtitle).toEqual({ kind: "style", styleName: "Festival" });
  });

  it("Illustrated opens a region and counts its backgrounds until one of them is active", () => {
    const idle = familyCard(family("illustrated"), ctx());
    expect(idle.click).toEqual({ kind: "region" });
    expect(idle.subtitle).toEqual({ kind: "count", backgroundCount: 3 });
    expect(idle.selected).toBe(false);
    expect(idle.preview.background.id).toBe("sunset-spires");
    // Dark appearance: the first dark style of the first background.
    expect(idle.preview.style?.id).toBe("afterglow");

    const active = familyCard(
      family("illustrated"),
      ctx({ active: findBackground("cliffside-ruins"), prefs: { styleByArtwork: { "cliffside-ruins": "skyward" } } }),
    );
    expect(active.selected).toBe(true);
    expect(active.subtitle).toEqual({
      kind: "active",
      artworkTitle: "Cliffside Ruins",
      styleName: "Skyward field notes",
    });
    expect(active.preview).toMatchObject({ background: { id: "cliffside-ruins" }, style: { id: "skyward" } });
  });

  it("a family whose theme is not active is not selected, even with a remembered style", () => {
    const card = familyCard(
      family("tactical"),
      ctx({ active: findBackground("golden-coast"), prefs: { styleByArtwork: { "storm-sortie": "night-ops" } } }),
    );
    expect(card.selected).toBe(false);
    expect(card.subtitle).toEqual({ kind: "count", backgroundCount: 3 });
  });

  it("knit comes before the standard card in season and is gone out of it", () => {
    expect(carouselFamilies(december).before.map((f) => f.id)).toEqual(["knit"]);
    expect(carouselFamilies(december).after.map((f) => f.id)).toEqual(["illustrated", "tactical", "motorsport"]);
    expect(carouselFamilies(january).before).toEqual([]);
    expect(carouselFamilies(january).after.map((f) => f.id)).toEqual(["illustrated", "tactical", "motorsport"]);
  });
});
