import { describe, expect, test } from "vitest";
import { families, styles } from "./catalogue";
import { atmosphereLayers, statusColour, styleProperties } from "./mapping";
import { artworkPrepaintScript } from "./prepaint";
import { standardFontStacks } from "./tokens";

const tactical = families.find((f) => f.id === "tactical")!;
const tierOne = styles["tier-one"]!;

describe("tier-one's mapping", () => {
  const v = styleProperties(tierOne, tactical.letterings[0]!, (name) =>
    name === "--font-body" ? ' "VEXA Interface", sans-serif' : "",
  );

  test("page, surface and border variables", () => {
    expect(v["--page-background"]).toBe("#1b1d1e");
    expect(v["--surface-background"]).toBe("#26292b");
    expect(v["--default-border"]).toBe("#52575a");
    expect(v["--surface-border"]).toBe("#52575a");
    expect(v["--backdrop"]).toBe("color-mix(in srgb, #1b1d1e 72%, transparent)");
  });

  test("brand and accent alpha at 50, 30 and 15 %; solid and on-solid from the palette", () => {
    for (const scale of ["brand", "accent"]) {
      expect(v[`--${scale}-alpha-strong`]).toBe("color-mix(in srgb, #79d9ff 50%, transparent)");
      expect(v[`--${scale}-alpha-medium`]).toBe("color-mix(in srgb, #79d9ff 30%, transparent)");
      expect(v[`--${scale}-alpha-weak`]).toBe("color-mix(in srgb, #79d9ff 15%, transparent)");
      expect(v[`--${scale}-solid-medium`]).toBe("#2f6688");
      expect(v[`--${scale}-on-solid-weak`]).toBe("#eef6fb");
      expect(v[`--${scale}-background-strong`]).toBe("#2c5674");
    }
    expect(v["--neutral-alpha-strong"]).toBe("color-mix(in srgb, #52575a 50%, transparent)");
    expect(v["--neutral-on-background-medium"]).toBe("#a8aeae");
    expect(v["--neutral-background-weak"]).toBe("#1b1d1e");
  });

  test("dark data colours, dial and series", () => {
    expect(v["--data-red"]).toBe("#ff5f53");
    expect(v["--data-orange"]).toBe("#fd6325");
    expect(v["--data-yellow"]).toBe("#fe9c0b");
    expect(v["--data-dial-critical"]).toBe("#ff5f53");
    expect(v["--data-cyan"]).toBe("#79d9ff");
    expect(v["--data-indigo"]).toBe("#e6e0d2");
  });

  test("fonts: the lettering's, then the value before (else sans-serif); the code font too", () => {
    expect(v["--font-body"]).toBe('"VEXA Titillium", "VEXA Interface", sans-serif');
    expect(v["--font-heading"]).toBe('"VEXA Titillium", sans-serif');
    expect(v["--font-code"]).toBe('"VEXA Share Tech Mono", sans-serif');
    expect(v["--artwork-label-tracking"]).toBe("0.04em");
  });

  test("five atmosphere layers: vignette, no scanlines, grain, two grid directions", () => {
    const layers = atmosphereLayers(tierOne);
    expect(layers).toHaveLength(5);
    expect(layers[0]).toMatch(/^radial-gradient/);
    expect(layers[1]).toBe("linear-gradient(transparent, transparent)");
    expect(layers[2]).toMatch(/feTurbulence type='fractalNoise' baseFrequency='0.85' numOctaves='2'/);
    expect(layers[2]).toContain("0 0 0 0.06 0");
    expect(layers[3]).toContain("rgb(255 255 255 / 0.035) 0 1px, transparent 1px 48px");
    expect(layers[4]).toMatch(/^repeating-linear-gradient\(90deg/);
    expect(v["--artwork-atmosphere"]).toBe(layers.join(", "));
  });

  test("a style without atmosphere still has five (transparent) layers; light styles keep the data colours", () => {
    const linen = styleProperties(styles.linen!, families[3]!.letterings[0]!, () => "");
    expect(atmosphereLayers(styles.linen!)).toEqual(Array(5).fill("linear-gradient(transparent, transparent)"));
    expect(linen["--data-red"]).toBeUndefined();
    expect(linen["--font-body"]).toBeUndefined();
    expect(linen["--artwork-text-glow"]).toBe("none");
  });
});

test("status colours: the style's dial, else the standard data colours", () => {
  expect(statusColour(tierOne, "caution")).toBe("#f2c14e");
  expect(statusColour(null, "critical")).toBe("var(--data-red)");
});

describe("the head script's start-up artwork", () => {
  // Runs the script against a root stand-in at a given date.
  function run(bootstrap: unknown, now: Date, theme = "dark") {
    const attributes: Record<string, string> = { "data-theme": theme };
    const props: Record<string, string> = {};
    const window: Record<string, unknown> = { __VEXA_ARTWORK_BOOTSTRAP__: bootstrap };
    const document = {
      documentElement: {
        getAttribute: (n: string) => attributes[n] ?? null,
        setAttribute: (n: string, v: string) => (attributes[n] = v),
        style: { setProperty: (n: string, v: string) => (props[n] = v) },
      },
    };
    const RealDate = Date;
    class FixedDate extends RealDate {
      constructor() {
        super(now.getTime());
      }
    }
    new Function("window", "document", "Date", "console", artworkPrepaintScript())(window, document, FixedDate, {
      error: () => {},
    });
    return { attributes, props, names: window.__VEXA_ARTWORK_PREPAINTED__ as string[] | undefined };
  }

  test("smoke-breach: tier-one's attributes and properties, the lettering's fonts", () => {
    const { attributes, props, names } = run({ themeArtworkId: "smoke-breach" }, new Date(2026, 5, 1), "light");
    expect(attributes).toMatchObject({
      "data-artwork-style": "smoke-breach/tier-one",
      "data-artwork-language": "tactical",
      "data-artwork-lettering": "titillium",
      "data-theme": "dark",
    });
    const expected = styleProperties(
      tierOne,
      tactical.letterings[0]!,
      (n) => standardFontStacks[n.slice(7) as "body"] ?? "",
    );
    expect(props).toEqual(expected);
    expect(names!.sort()).toEqual(Object.keys(expected).sort());
  });

  test("a remembered style and lettering, as text", () => {
    const { attributes } = run(
      JSON.stringify({
        themeArtworkId: "sunset-spires",
        styleByArtwork: { "sunset-spires": "canyon-comic" },
        letteringByLanguage: { illustrated: "shantell" },
      }),
      new Date(2026, 5, 1),
    );
    expect(attributes["data-artwork-style"]).toBe("sunset-spires/canyon-comic");
    expect(attributes["data-artwork-lettering"]).toBe("shantell");
    expect(attributes["data-theme"]).toBe("light");
  });

  test.each([
    ["an unknown background", { themeArtworkId: "nope" }, new Date(2026, 11, 20)],
    ["a knit background out of season", { themeArtworkId: "knit-sweater" }, new Date(2027, 0, 2)],
    ["no bootstrap", null, new Date(2026, 11, 20)],
  ])("%s leaves the root alone", (_, bootstrap, now) => {
    const { attributes, props } = run(bootstrap, now);
    expect(attributes).toEqual({ "data-theme": "dark" });
    expect(props).toEqual({});
  });

  test("a knit background in season", () => {
    expect(run({ themeArtworkId: "knit-sweater" }, new Date(2027, 0, 1, 23, 59)).attributes["data-artwork-style"]).toBe(
      "knit-sweater/midnight",
    );
  });
});

test("the head script gives sunken-statue's afterglow its own veil", () => {
  const attributes: Record<string, string> = { "data-theme": "dark" };
  const props: Record<string, string> = {};
  const document = {
    documentElement: {
      getAttribute: (n: string) => attributes[n] ?? null,
      setAttribute: (n: string, v: string) => (attributes[n] = v),
      style: { setProperty: (n: string, v: string) => (props[n] = v) },
    },
  };
  new Function("window", "document", artworkPrepaintScript())(
    { __VEXA_ARTWORK_BOOTSTRAP__: { themeArtworkId: "sunken-statue" } },
    document,
  );
  expect(attributes["data-artwork-style"]).toBe("sunken-statue/afterglow");
  expect(props["--artwork-veil"]).toBe("rgb(35 24 53 / 24%)");
});
