import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { families, styles } from "./catalogue";
import { styleProperties } from "./mapping";
import { brandColours, neutralColours, scalings, shapes, transitions } from "./tokens";

const sheet = readFileSync(join(__dirname, "tokens.css"), "utf8");
const declared = new Set([...sheet.matchAll(/(--[a-z0-9-]+)\s*:/g)].map((m) => m[1]!));

describe("token sheet", () => {
  test("every shared variable a style writes is one the sheet declares", () => {
    const written = new Set<string>();
    for (const s of Object.values(styles))
      for (const l of families.find((f) => f.id === s.family)!.letterings)
        for (const name of Object.keys(styleProperties(s, l, () => ""))) written.add(name);
    const shared = [...written].filter((n) =>
      /^--(neutral|brand|accent)-|^--page-background$|^--surface-|^--default-border$|^--backdrop$|^--font-/.test(n),
    );
    expect(shared.length).toBeGreaterThan(60);
    expect(shared.filter((n) => !declared.has(n))).toEqual([]);
    // And the other way round: the sheet's scale variables are all covered by a style.
    const scales = [...declared].filter((n) =>
      /^--(neutral|brand|accent)-(on-background|background|solid|on-solid|border|alpha)-/.test(n),
    );
    expect(scales.filter((n) => !written.has(n))).toEqual([]);
  });

  test.each([
    ["data-brand", brandColours.filter((c) => c !== "custom")],
    ["data-accent", brandColours.filter((c) => c !== "custom")],
    ["data-neutral", neutralColours.filter((c) => c !== "custom")],
    ["data-border", shapes],
    ["data-scaling", scalings],
    ["data-transition", transitions],
  ] as const)("every value of %s has a rule", (attribute, values) => {
    for (const value of values) expect(sheet, `${attribute}="${value}"`).toContain(`[${attribute}="${value}"]`);
  });

  // White text on a solid fill (primary buttons, tags) reads at 4.5:1, and the fill is no darker
  // than that needs: one percent less black falls short.
  test("every brand and accent base is shaded just enough for white text on its solid fill", () => {
    const luminance = (rgb: number[]) =>
      rgb
        .map((c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4))
        .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i]!, 0);
    const onWhite = (base: string, black: number) => {
      const rgb = [1, 3, 5].map((i) => parseInt(base.slice(i, i + 2), 16) * (1 - black / 100));
      return 1.05 / (luminance(rgb) + 0.05);
    };
    const pairs = [...sheet.matchAll(/--([ab])-base: (#[0-9a-f]{6}); --\1-shade: (\d+)%;/g)].map(
      (m) => [m[2]!, Number(m[3])] as const,
    );
    expect(pairs.length).toBe(2 + 2 * (brandColours.length - 1));
    for (const [base, shade] of pairs) {
      expect(onWhite(base, shade), base).toBeGreaterThanOrEqual(4.5);
      if (shade > 0) expect(onWhite(base, shade - 1), base).toBeLessThan(4.5);
    }
    expect(sheet).toContain("--brand-solid-strong: color-mix(in srgb, var(--b-base), black var(--b-shade));");
    expect(sheet).toContain("--accent-solid-strong: color-mix(in srgb, var(--a-base), black var(--a-shade));");
  });
});
