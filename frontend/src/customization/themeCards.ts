// The theme carousel's cards: which families show, what a family card says and previews, and what
// a click on it does.
import {
  activeStyle,
  backgroundStyles,
  backgroundsOfFamily,
  families,
  isAvailable,
  type Background,
  type Family,
  type Mode,
  type Style,
} from "../look/catalogue";
import type { ArtworkPreferences } from "../look/themeStore";

export interface ThemeContext {
  prefs: Pick<ArtworkPreferences, "styleByArtwork">;
  active: Background | null;
  appearance: Mode;
  now: Date;
}

export const availableBackgrounds = (family: Family, now: Date): Background[] =>
  backgroundsOfFamily(family.id).filter((b) => isAvailable(b, now));

// A family has options when it has more than one background now, more than one lettering, or its
// first background has more than one style.
export function hasOptions(family: Family, now: Date): boolean {
  const list = availableBackgrounds(family, now);
  return (
    list.length > 1 ||
    family.letterings.length > 1 ||
    (list[0] !== undefined && backgroundStyles(list[0].id).length > 1)
  );
}

// The families of the carousel, in order: knit first when in season (before the standard card),
// then the others; a family without a background now is left out.
export function carouselFamilies(now: Date): { before: Family[]; after: Family[] } {
  const shown = families.filter((f) => availableBackgrounds(f, now).length > 0);
  return { before: shown.filter((f) => f.id === "knit"), after: shown.filter((f) => f.id !== "knit") };
}

export const wouldApply = (background: Background, ctx: ThemeContext): Style | null =>
  activeStyle(background.id, ctx.prefs.styleByArtwork[background.id], ctx.appearance);

export type FamilySubtitle =
  | { kind: "active"; artworkTitle: string; styleName: string }
  | { kind: "count"; backgroundCount: number }
  | { kind: "style"; styleName: string };

export interface FamilyCard {
  family: Family;
  options: boolean;
  selected: boolean;
  subtitle: FamilySubtitle;
  // The preview: the family's active background, else its first, with the style that would apply.
  preview: { background: Background; style: Style | null };
  // A click: open or close the region, or choose this background.
  click: { kind: "region" } | { kind: "choose"; backgroundId: string };
}

export function familyCard(family: Family, ctx: ThemeContext): FamilyCard {
  const list = availableBackgrounds(family, ctx.now);
  const first = list[0]!;
  const selected = ctx.active !== null && ctx.active.family === family.id;
  const background = selected ? ctx.active! : first;
  const style = wouldApply(background, ctx);
  const options = hasOptions(family, ctx.now);
  let subtitle: FamilySubtitle;
  if (!options) subtitle = { kind: "style", styleName: wouldApply(first, ctx)?.name ?? "" };
  else if (selected) subtitle = { kind: "active", artworkTitle: background.title, styleName: style?.name ?? "" };
  else subtitle = { kind: "count", backgroundCount: list.length };
  return {
    family,
    options,
    selected,
    subtitle,
    preview: { background, style },
    click: options ? { kind: "region" } : { kind: "choose", backgroundId: first.id },
  };
}
