import { describe, expect, it } from "vitest";
import {
  dotOpacity,
  flickerBrightness,
  flickerLevel,
  groupAlphas,
  hash,
  layoutDots,
  paint,
  smoothstep,
  threshold,
} from "./dots";

describe("dot hash", () => {
  it.each([
    [0, 0, 0, 0],
    [1, 0, 0, 0.508124461],
    [0, 1, 0, 0.768274554],
    [3, 5, 7, 0.08993026],
  ])("hash(%i, %i, %i) = %f", (i, j, s, want) => {
    expect(hash(i, j, s)).toBeCloseTo(want, 8);
  });
  it("thins out to 0.034 at an edge and reaches 0.425 from 48 px in", () => {
    expect(threshold(0)).toBeCloseTo(0.034, 9);
    expect(threshold(24)).toBeCloseTo(0.425 * (0.08 + 0.46), 9);
    expect(threshold(48)).toBeCloseTo(0.425, 9);
    expect(threshold(500)).toBeCloseTo(0.425, 9);
  });
  it("keeps every opacity within 0.255 .. 0.85", () => {
    for (let i = 0; i < 200; i++) {
      const o = dotOpacity(i, i * 3 + 1, 0);
      expect(o).toBeGreaterThanOrEqual(0.3 * 0.85);
      expect(o).toBeLessThanOrEqual(0.85);
    }
  });
});

describe("flicker", () => {
  it("eases with smoothstep between dark and lit steps", () => {
    const lit = flickerLevel(1, 42);
    expect(flickerLevel(0, 42)).toBe(0);
    expect(lit).toBeGreaterThanOrEqual(0.85);
    expect(lit).toBeLessThanOrEqual(1);
    expect(smoothstep(0.5)).toBe(0.5);
    expect(flickerBrightness(0, 42)).toBe(0);
    expect(flickerBrightness(0.5, 42)).toBeCloseTo(lit / 2, 9);
    expect(flickerBrightness(1, 42)).toBeCloseTo(lit, 9);
    expect(flickerBrightness(1.5, 42)).toBeCloseTo(lit / 2, 9);
  });
});

describe("layout and paint", () => {
  it("draws no dot outside the canvas and each in its group's opacity band", () => {
    const layout = layoutDots(300, 200, 0);
    expect(layout.x.length).toBeGreaterThan(100);
    for (let n = 0; n < layout.x.length; n++) {
      expect(layout.x[n]! + 2).toBeLessThanOrEqual(300);
      expect(layout.y[n]! + 2).toBeLessThanOrEqual(200);
    }
    const alphas = groupAlphas(layout, 700);
    for (const a of alphas) expect(a).toBeLessThanOrEqual(0.85);
  });
  it("fills each dot's pixels in the colour at its opacity", () => {
    const layout = layoutDots(60, 60, 0);
    const pixels = new Uint8ClampedArray(60 * 60 * 4);
    paint(pixels, 60, layout, 1, [10, 20, 30], null);
    const x = layout.x[0]!;
    const y = layout.y[0]!;
    const at = (y * 60 + x) * 4;
    expect([pixels[at], pixels[at + 1], pixels[at + 2]]).toEqual([10, 20, 30]);
    expect(pixels[at + 3]).toBe(Math.round(255 * layout.opacity[0]!));
  });
});
