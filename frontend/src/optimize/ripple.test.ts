import { describe, expect, test } from "vitest";
import { brightened, rgbChannels, rippleDots, ripplePeriodMs, rippleState } from "./ripple";

describe("dot ripple", () => {
  test("the grid is 15 by 15 with the brightest dot at the centre and the faintest at 0.15", () => {
    const dots = rippleDots();
    expect(dots).toHaveLength(225);
    expect(dots[112]).toEqual({ x: 0.5, y: 0.5, distance: 0, opacity: 1 });
    expect(dots[0]!.x).toBeCloseTo(1 / 30);
    expect(Math.min(...dots.map((d) => d.opacity))).toBe(0.15);
  });

  test.each([
    [0, 0, 0.6, 0.7],
    [0, ripplePeriodMs / 2, 1.4, 1.3],
    [0, ripplePeriodMs, 0.6, 0.7],
    [0, ripplePeriodMs / 4, 1.0, 1.0],
    // A dot two cells out runs 240 ms behind the centre, also before its first period.
    [2, 240, 0.6, 0.7],
    [2, 240 + ripplePeriodMs / 2, 1.4, 1.3],
    [2, 0, undefined, undefined],
  ])("distance %d at %d ms: scale %s, brightness %s", (distance, time, scale, brightness) => {
    const state = rippleState(distance, time);
    if (scale === undefined) {
      expect(state).toEqual(rippleState(distance, time + ripplePeriodMs));
      return;
    }
    expect(state.scale).toBeCloseTo(scale);
    expect(state.brightness).toBeCloseTo(brightness!);
  });

  test.each([
    ["rgb(34, 139, 230)", [34, 139, 230]],
    ["rgba(34, 139, 230, 0.5)", [34, 139, 230]],
    ["rgb(34 139 230)", [34, 139, 230]],
    ["#228be6", null],
  ])("channels of %s", (colour, want) => {
    expect(rgbChannels(colour)).toEqual(want);
  });

  test("brightening multiplies each channel and caps it at 255", () => {
    expect(brightened([100, 200, 250], 1.3)).toBe("rgb(130, 255, 255)");
    expect(brightened([100, 200, 250], 0.7)).toBe("rgb(70, 140, 175)");
  });
});
