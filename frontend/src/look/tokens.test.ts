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
    const shared = [...written].filter((n) => /^--(neutral|brand|accent)-|^--page-background$|^--surface-|^--default-border$|^--backdrop$|^--font-/.test(n));
    expect(shared.length).toBeGreaterThan(60);
    expect(shared.filter((n) => !declared.has(n))).toEqual([]);
    // And the other way round: the sheet's scale variables are all covered by a style.
    const scales = [...declared].filter((n) => /^--(neutral|brand|accent)-(on-background|background|solid|on-solid|border|alpha)-/.test(n));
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
});
