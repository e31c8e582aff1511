// The artwork-theme catalogue: built-in backgrounds, the knit season, families with their
// letterings and icon sets, and the styles each background offers. A style changes colours,
// surfaces, lettering, icons and chart strokes, never the layout.
import type { Mode } from "../shell/startup/lookScheme";

export type { Mode };
export type FamilyId = "illustrated" | "tactical" | "motorsport" | "knit";
export type IconSet = "standard" | "sketch" | "tactical";

export interface Season {
  first: { month: number; day: number };
  last: { month: number; day: number };
}

export const knitSeason: Season = { first: { month: 12, day: 7 }, last: { month: 1, day: 1 } };

export interface Background {
  id: string;
  title: string;
  family: FamilyId;
  season: Season | null;
  image: string;
  thumbnail: string;
}

const background = (id: string, title: string, family: FamilyId, season: Season | null = null): Background => ({
  id,
  title,
  family,
  season,
  image: `/premium-backgrounds/${id}.webp`,
  thumbnail: `/premium-backgrounds/thumbnails/${id}.webp`,
});

export const backgrounds: readonly Background[] = [
  background("sunset-spires", "Sunset Spires", "illustrated"),
  background("sunken-statue", "Sunken Statue", "illustrated"),
  background("cliffside-ruins", "Cliffside Ruins", "illustrated"),
  background("smoke-breach", "Smoke Breach", "tactical"),
  background("storm-sortie", "Storm Sortie", "tactical"),
  background("night-vision", "Night Vision", "tactical"),
  background("golden-coast", "Golden Coast", "motorsport"),
  background("knit-sweater", "Holly Knit", "knit", knitSeason),
  background("nordic-sweater", "Snowfall Knit", "knit", knitSeason),
];

const backgroundById = new Map(backgrounds.map((b) => [b.id, b]));
export const findBackground = (id: unknown): Background | null =>
  typeof id === "string" ? (backgroundById.get(id) ?? null) : null;

// A built-in background's picture path, else null.
export function builtInBackgroundOfPath(path: unknown): Background | null {
  if (typeof path !== "string") return null;
  const m = /^\/premium-backgrounds\/([a-z0-9-]+)\.webp$/.exec(path);
  return m ? findBackground(m[1]) : null;
}

// --- Season ------------------------------------------------------------------------------------

// The season that starts in `year`: from first 00:00 local up to but excluding the day after last.
export function seasonSpan(season: Season, year: number): { start: Date; end: Date } {
  const start = new Date(year, season.first.month - 1, season.first.day);
  const lastYear =
    season.last.month < season.first.month ||
    (season.last.month === season.first.month && season.last.day < season.first.day)
      ? year + 1
      : year;
  const end = new Date(lastYear, season.last.month - 1, season.last.day + 1);
  return { start, end };
}

export function inSeason(season: Season, now: Date): boolean {
  const year = now.getFullYear();
  return [year - 1, year].some((y) => {
    const { start, end } = seasonSpan(season, y);
    return now >= start && now < end;
  });
}

export const isAvailable = (b: Background, now: Date): boolean => b.season === null || inSeason(b.season, now);

// The earliest season start or end after `now`, over the previous, current and next year.
export function nextSeasonBoundary(season: Season, now: Date): Date | null {
  const year = now.getFullYear();
  let next: Date | null = null;
  for (const y of [year - 1, year, year + 1]) {
    const { start, end } = seasonSpan(season, y);
    for (const t of [start, end]) if (t > now && (next === null || t < next)) next = t;
  }
  return next;
}

// The next boundary of any seasonal background.
export function nextCatalogueBoundary(now: Date): Date | null {
  let next: Date | null = null;
  for (const b of backgrounds) {
    if (!b.season) continue;
    const t = nextSeasonBoundary(b.season, now);
    if (t && (next === null || t < next)) next = t;
  }
  return next;
}

// --- Families ----------------------------------------------------------------------------------

export interface Lettering {
  id: string;
  name: string;
  fonts: Partial<Record<"heading" | "body" | "label" | "code", string>>;
  tracking: string;
  wordSpacing: string;
}

export interface KnitArt {
  border: string;
  thread: string;
  meter: string;
}

export interface Family {
  id: FamilyId;
  name: string;
  styleCountText: string;
  letterings: Lettering[];
  iconSet: IconSet;
  traits: {
    letterCase: "mixed" | "upper";
    scoreWeight: number;
    ornament: "tape" | "brackets" | "stripes" | "embroidery";
    meter: "spectrum" | "dial" | "segmented" | "stitch";
    surface: "inked" | "hairline";
    displayFont?: string;
    art?: Record<Mode, KnitArt>;
  };
}

const all = (font: string) => ({ heading: font, body: font, label: font });

export const families: readonly Family[] = [
  {
    id: "illustrated",
    name: "Illustrated",
    styleCountText: "{styleCount, plural, one {# illustrated style} other {# illustrated styles}}",
    letterings: [
      { id: "kalam", name: "Slanted", fonts: all('"VEXA Kalam"'), tracking: "0.005em", wordSpacing: "0.02em" },
      { id: "shantell", name: "Upright", fonts: all('"VEXA Shantell"'), tracking: "normal", wordSpacing: "normal" },
    ],
    iconSet: "sketch",
    traits: { letterCase: "mixed", scoreWeight: 700, ornament: "tape", meter: "spectrum", surface: "inked" },
  },
  {
    id: "tactical",
    name: "Tactical",
    styleCountText: "{styleCount, plural, one {# tactical style} other {# tactical styles}}",
    letterings: [
      {
        id: "titillium",
        name: "Tactical",
        fonts: { ...all('"VEXA Titillium"'), code: '"VEXA Share Tech Mono"' },
        tracking: "0.04em",
        wordSpacing: "normal",
      },
    ],
    iconSet: "tactical",
    traits: { letterCase: "upper", scoreWeight: 300, ornament: "brackets", meter: "dial", surface: "hairline" },
  },
  {
    id: "motorsport",
    name: "Motorsport",
    styleCountText: "{styleCount, plural, one {# motorsport style} other {# motorsport styles}}",
    letterings: [
      { id: "archivo", name: "Motorsport", fonts: all('"VEXA Archivo"'), tracking: "0.03em", wordSpacing: "normal" },
    ],
    iconSet: "standard",
    traits: { letterCase: "upper", scoreWeight: 700, ornament: "stripes", meter: "segmented", surface: "hairline" },
  },
  {
    id: "knit",
    name: "Knitted",
    styleCountText: "{styleCount, plural, one {# knitted style} other {# knitted styles}}",
    letterings: [{ id: "cross-stitch", name: "Cross-stitch", fonts: {}, tracking: "0.01em", wordSpacing: "normal" }],
    iconSet: "standard",
    traits: {
      letterCase: "mixed",
      scoreWeight: 700,
      ornament: "embroidery",
      meter: "stitch",
      surface: "inked",
      displayFont: '"VEXA Cross Stitch"',
      art: {
        light: {
          border: "/artwork-styles/knit/xrow-red.svg",
          thread: "#2f6b45",
          meter: "/artwork-styles/knit/xfill-green.svg",
        },
        dark: {
          border: "/artwork-styles/knit/xrow-cream.svg",
          thread: "#9fdcb2",
          meter: "/artwork-styles/knit/xfill-mint.svg",
        },
      },
    },
  },
];

const familyById = new Map(families.map((f) => [f.id as string, f]));
export const findFamily = (id: unknown): Family | null =>
  typeof id === "string" ? (familyById.get(id) ?? null) : null;

// --- Styles ------------------------------------------------------------------------------------

export interface Style {
  id: string;
  name: string;
  family: FamilyId;
  mode: Mode;
  veil: string;
  surface: { radius: string; borderWidth: string; shadow: string; texture: string; panel: string };
  palette: {
    paper: string;
    inset: string;
    ink: string;
    muted: string;
    accent: string;
    accentFill: string;
    onAccent: string;
    line: string;
    solid?: string;
    onSolid?: string;
  };
  dial?: { good: string; caution: string; critical: string };
  atmosphere?: { grain: number; scanlines: number; grid: number; vignette: string; glow: string };
  chart: {
    lineWidth: number;
    gridDash: string;
    series: [string, string];
    ink?: { inkOutline: boolean; wobble: number; roughness: number };
    hatch?: { angle: number; spacing: number; width: number };
  };
}

const paperTexture = "linear-gradient(180deg, rgb(255 255 255 / 4%), transparent 48px)";

export const styles: Record<string, Style> = {
  "canyon-comic": {
    id: "canyon-comic",
    name: "Canyon comic",
    family: "illustrated",
    mode: "light",
    veil: "rgb(255 240 220 / 18%)",
    surface: {
      radius: "14px 18px 12px 16px / 16px 12px 18px 14px",
      borderWidth: "2px",
      shadow: "3px 4px 0 rgb(58 36 28 / 85%)",
      texture: "radial-gradient(rgb(58 36 28 / 5%) 1px, transparent 1px) 0 0 / 6px 6px",
      panel: "rgb(255 248 236 / 86%)",
    },
    palette: {
      paper: "#fbf1e1",
      inset: "#fff8ec",
      ink: "#3a241c",
      muted: "#7d5f4d",
      accent: "#d9542c",
      accentFill: "#f7c9a8",
      onAccent: "#3a241c",
      line: "#3a241c",
      solid: "#d9542c",
      onSolid: "#fff8ec",
    },
    dial: { good: "#3f9a5b", caution: "#e0a12b", critical: "#d9412c" },
    chart: {
      lineWidth: 2.5,
      gridDash: "4 6",
      series: ["#d9542c", "#3a7ca5"],
      ink: { inkOutline: true, wobble: 2.2, roughness: 0.018 },
      hatch: { angle: 45, spacing: 5, width: 1.5 },
    },
  },
  afterglow: {
    id: "afterglow",
    name: "Afterglow",
    family: "illustrated",
    mode: "dark",
    veil: "rgb(35 24 53 / 30%)",
    surface: {
      radius: "16px 12px 18px 14px / 12px 18px 14px 16px",
      borderWidth: "2px",
      shadow: "3px 4px 0 rgb(10 6 20 / 80%)",
      texture: "radial-gradient(rgb(255 220 200 / 4%) 1px, transparent 1px) 0 0 / 6px 6px",
      panel: "rgb(38 27 56 / 84%)",
    },
    palette: {
      paper: "#1f1630",
      inset: "#2b2040",
      ink: "#f5e6d8",
      muted: "#bca6b8",
      accent: "#ff9f6b",
      accentFill: "#5a3248",
      onAccent: "#f5e6d8",
      line: "#8a6f8f",
      solid: "#ff9f6b",
      onSolid: "#1f1630",
    },
    dial: { good: "#8fe0a8", caution: "#ffd27a", critical: "#ff6b6b" },
    atmosphere: {
      grain: 0.05,
      scanlines: 0,
      grid: 0,
      vignette: "radial-gradient(ellipse at 50% 40%, transparent 55%, rgb(10 6 20 / 55%))",
      glow: "0 0 12px rgb(255 159 107 / 35%)",
    },
    chart: {
      lineWidth: 2.5,
      gridDash: "4 6",
      series: ["#ff9f6b", "#9fc7ff"],
      ink: { inkOutline: true, wobble: 2, roughness: 0.02 },
      hatch: { angle: 45, spacing: 5, width: 1.5 },
    },
  },
  "castle-sketchbook": {
    id: "castle-sketchbook",
    name: "Castle sketchbook",
    family: "illustrated",
    mode: "light",
    veil: "rgb(240 236 226 / 22%)",
    surface: {
      radius: "10px 14px 9px 13px / 13px 9px 14px 10px",
      borderWidth: "1.5px",
      shadow: "2px 3px 0 rgb(40 44 52 / 70%)",
      texture: "repeating-linear-gradient(0deg, rgb(60 80 120 / 6%) 0 1px, transparent 1px 22px)",
      panel: "rgb(247 244 236 / 88%)",
    },
    palette: {
      paper: "#f4f1e8",
      inset: "#fbf9f3",
      ink: "#282c34",
      muted: "#5f6672",
      accent: "#4468a8",
      accentFill: "#cfdaf0",
      onAccent: "#1d2740",
      line: "#3b4150",
    },
    dial: { good: "#3f8f5f", caution: "#c98a1d", critical: "#c2413a" },
    chart: {
      lineWidth: 2,
      gridDash: "3 5",
      series: ["#4468a8", "#b0563b"],
      ink: { inkOutline: false, wobble: 1.6, roughness: 0.022 },
      hatch: { angle: 60, spacing: 4, width: 1 },
    },
  },
  skyward: {
    id: "skyward",
    name: "Skyward field notes",
    family: "illustrated",
    mode: "light",
    veil: "rgb(230 244 255 / 20%)",
    surface: {
      radius: "12px 16px 12px 16px / 16px 12px 16px 12px",
      borderWidth: "1.5px",
      shadow: "2px 3px 0 rgb(24 52 74 / 60%)",
      texture: "repeating-linear-gradient(90deg, rgb(40 110 160 / 5%) 0 1px, transparent 1px 20px)",
      panel: "rgb(242 249 255 / 88%)",
    },
    palette: {
      paper: "#eef6fb",
      inset: "#f9fcfe",
      ink: "#18344a",
      muted: "#557086",
      accent: "#1f8a8a",
      accentFill: "#c4ecea",
      onAccent: "#0f3030",
      line: "#2d4d63",
    },
    dial: { good: "#2f9a6a", caution: "#d19a24", critical: "#cc4b3c" },
    chart: {
      lineWidth: 2,
      gridDash: "3 5",
      series: ["#1f8a8a", "#e07a3f"],
      ink: { inkOutline: false, wobble: 1.4, roughness: 0.02 },
    },
  },
  "tier-one": {
    id: "tier-one",
    name: "Tier One",
    family: "tactical",
    mode: "dark",
    veil: "rgb(8 12 16 / 38%)",
    surface: {
      radius: "2px",
      borderWidth: "1px",
      shadow: "0 18px 40px rgb(0 0 0 / 35%)",
      texture: paperTexture,
      panel: "rgb(20 22 23 / 74%)",
    },
    palette: {
      paper: "#1b1d1e",
      inset: "#26292b",
      ink: "#e3e2de",
      muted: "#a8aeae",
      accent: "#79d9ff",
      accentFill: "#2c5674",
      onAccent: "#e3e2de",
      line: "#52575a",
      solid: "#2f6688",
      onSolid: "#eef6fb",
    },
    dial: { good: "#79d9ff", caution: "#f2c14e", critical: "#ff5f53" },
    atmosphere: {
      grain: 0.06,
      scanlines: 0,
      grid: 0.035,
      vignette: "radial-gradient(ellipse at 50% 45%, transparent 50%, rgb(0 0 0 / 45%))",
      glow: "none",
    },
    chart: {
      lineWidth: 2,
      gridDash: "2 4",
      series: ["#79d9ff", "#e6e0d2"],
      hatch: { angle: 90, spacing: 3, width: 1.25 },
    },
  },
  ember: {
    id: "ember",
    name: "Ember",
    family: "tactical",
    mode: "dark",
    veil: "rgb(20 8 4 / 42%)",
    surface: {
      radius: "2px",
      borderWidth: "1px",
      shadow: "0 18px 40px rgb(0 0 0 / 40%)",
      texture: paperTexture,
      panel: "rgb(28 20 17 / 76%)",
    },
    palette: {
      paper: "#1d1714",
      inset: "#2a211c",
      ink: "#efe3d6",
      muted: "#b5a394",
      accent: "#ff8a3d",
      accentFill: "#6b3418",
      onAccent: "#fff1e4",
      line: "#5c4a3f",
      solid: "#a8491b",
      onSolid: "#fff1e4",
    },
    dial: { good: "#9bd46a", caution: "#ffb547", critical: "#ff4f3f" },
    atmosphere: {
      grain: 0.07,
      scanlines: 0.05,
      grid: 0.025,
      vignette: "radial-gradient(ellipse at 50% 60%, transparent 45%, rgb(30 6 0 / 55%))",
      glow: "0 0 10px rgb(255 138 61 / 30%)",
    },
    chart: {
      lineWidth: 2,
      gridDash: "2 4",
      series: ["#ff8a3d", "#e6d7c4"],
      hatch: { angle: 90, spacing: 3, width: 1.25 },
    },
  },
  "night-ops": {
    id: "night-ops",
    name: "Night ops",
    family: "tactical",
    mode: "dark",
    veil: "rgb(2 14 6 / 45%)",
    surface: {
      radius: "2px",
      borderWidth: "1px",
      shadow: "0 18px 40px rgb(0 0 0 / 45%)",
      texture: paperTexture,
      panel: "rgb(10 20 12 / 78%)",
    },
    palette: {
      paper: "#0c140e",
      inset: "#142018",
      ink: "#c9f5cf",
      muted: "#7fa886",
      accent: "#6dff8a",
      accentFill: "#1f5a2c",
      onAccent: "#e6ffe9",
      line: "#2f4a35",
      solid: "#2b7a3c",
      onSolid: "#eaffec",
    },
    dial: { good: "#6dff8a", caution: "#e6f25a", critical: "#ff5f53" },
    atmosphere: {
      grain: 0.08,
      scanlines: 0.12,
      grid: 0.04,
      vignette: "radial-gradient(ellipse at 50% 50%, transparent 40%, rgb(0 8 2 / 70%))",
      glow: "0 0 8px rgb(109 255 138 / 40%)",
    },
    chart: {
      lineWidth: 1.5,
      gridDash: "1 3",
      series: ["#6dff8a", "#c9f5cf"],
      hatch: { angle: 90, spacing: 3, width: 1 },
    },
  },
  festival: {
    id: "festival",
    name: "Festival",
    family: "motorsport",
    mode: "dark",
    veil: "rgb(24 12 4 / 36%)",
    surface: {
      radius: "4px",
      borderWidth: "1px",
      shadow: "0 14px 32px rgb(0 0 0 / 38%)",
      texture: "linear-gradient(100deg, rgb(255 200 60 / 6%) 0 12px, transparent 12px)",
      panel: "rgb(30 22 16 / 78%)",
    },
    palette: {
      paper: "#17120e",
      inset: "#241c15",
      ink: "#fff3e0",
      muted: "#c8b49a",
      accent: "#ffc629",
      accentFill: "#6a4a10",
      onAccent: "#fff3e0",
      line: "#5e4a36",
      solid: "#ffc629",
      onSolid: "#17120e",
    },
    dial: { good: "#7ee081", caution: "#ffc629", critical: "#ff4a3d" },
    atmosphere: {
      grain: 0.04,
      scanlines: 0,
      grid: 0,
      vignette: "radial-gradient(ellipse at 50% 30%, transparent 50%, rgb(20 8 0 / 50%))",
      glow: "none",
    },
    chart: { lineWidth: 2.5, gridDash: "6 4", series: ["#ffc629", "#ff6b3d"] },
  },
  linen: {
    id: "linen",
    name: "Linen",
    family: "knit",
    mode: "light",
    veil: "rgb(250 244 232 / 24%)",
    surface: {
      radius: "10px",
      borderWidth: "2px",
      shadow: "0 6px 18px rgb(80 40 30 / 18%)",
      texture: "repeating-linear-gradient(45deg, rgb(120 70 50 / 5%) 0 2px, transparent 2px 6px)",
      panel: "rgb(250 244 232 / 88%)",
    },
    palette: {
      paper: "#f6eee0",
      inset: "#fcf7ee",
      ink: "#3c2a22",
      muted: "#7a6458",
      accent: "#b8322b",
      accentFill: "#f3d0c8",
      onAccent: "#3c2a22",
      line: "#8c6f62",
      solid: "#b8322b",
      onSolid: "#fcf7ee",
    },
    dial: { good: "#2f6b45", caution: "#c98a1d", critical: "#b8322b" },
    chart: { lineWidth: 2.5, gridDash: "4 4", series: ["#b8322b", "#2f6b45"] },
  },
  midnight: {
    id: "midnight",
    name: "Midnight",
    family: "knit",
    mode: "dark",
    veil: "rgb(10 18 30 / 40%)",
    surface: {
      radius: "10px",
      borderWidth: "2px",
      shadow: "0 10px 26px rgb(0 0 0 / 40%)",
      texture: "repeating-linear-gradient(45deg, rgb(220 240 255 / 4%) 0 2px, transparent 2px 6px)",
      panel: "rgb(18 28 42 / 84%)",
    },
    palette: {
      paper: "#121c2a",
      inset: "#1b2838",
      ink: "#eef3f8",
      muted: "#a6b6c6",
      accent: "#9fdcb2",
      accentFill: "#24503a",
      onAccent: "#eef3f8",
      line: "#4a5d72",
      solid: "#9fdcb2",
      onSolid: "#121c2a",
    },
    dial: { good: "#9fdcb2", caution: "#f2d27a", critical: "#ff6f61" },
    atmosphere: {
      grain: 0.04,
      scanlines: 0,
      grid: 0,
      vignette: "radial-gradient(ellipse at 50% 40%, transparent 55%, rgb(4 8 16 / 55%))",
      glow: "none",
    },
    chart: { lineWidth: 2.5, gridDash: "4 4", series: ["#9fdcb2", "#f2b8b0"] },
  },
};

// Styles of each background, in order; an entry may carry its own veil.
const stylesOfBackground: Record<string, { style: string; veil?: string }[]> = {
  "sunset-spires": [{ style: "canyon-comic" }, { style: "afterglow" }],
  "sunken-statue": [{ style: "canyon-comic" }, { style: "afterglow", veil: "rgb(35 24 53 / 24%)" }],
  "cliffside-ruins": [{ style: "castle-sketchbook" }, { style: "skyward" }],
  "smoke-breach": [{ style: "tier-one" }, { style: "ember" }, { style: "night-ops" }],
  "storm-sortie": [{ style: "ember" }, { style: "tier-one" }, { style: "night-ops" }],
  "night-vision": [{ style: "night-ops" }, { style: "tier-one" }, { style: "ember" }],
  "golden-coast": [{ style: "festival" }],
  "knit-sweater": [{ style: "linen" }, { style: "midnight" }],
  "nordic-sweater": [{ style: "linen" }, { style: "midnight" }],
};

// Made once per background, so a style keeps its identity between calls (previews compare by it).
const stylesByBackground = new Map<string, readonly Style[]>();
export function backgroundStyles(backgroundId: string): readonly Style[] {
  let list = stylesByBackground.get(backgroundId);
  if (!list) {
    list = (stylesOfBackground[backgroundId] ?? []).map(({ style, veil }) => {
      const s = styles[style]!;
      return veil ? { ...s, veil } : s;
    });
    stylesByBackground.set(backgroundId, list);
  }
  return list;
}

export const isStyleOf = (backgroundId: string, styleId: unknown): boolean =>
  (stylesOfBackground[backgroundId] ?? []).some((e) => e.style === styleId);

export const backgroundsOfFamily = (family: FamilyId): Background[] => backgrounds.filter((b) => b.family === family);

// The remembered style when valid, else the first style in the current appearance, else the first.
export function activeStyle(backgroundId: string, remembered: string | undefined, appearance: Mode): Style | null {
  const list = backgroundStyles(backgroundId);
  return list.find((s) => s.id === remembered) ?? list.find((s) => s.mode === appearance) ?? list[0] ?? null;
}

export function activeLettering(family: Family, remembered: string | undefined): Lettering {
  return family.letterings.find((l) => l.id === remembered) ?? family.letterings[0]!;
}
