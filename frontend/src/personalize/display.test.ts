import { describe, expect, test } from "vitest";
import type { DisplayInfo } from "../contract/personalize";
import { bestMode, canSwap, fasterRate, modeForSize, parseStrength, ratesAt, sizesOf } from "./display";
import { sampleMonitors } from "./simulated";
import { shownSize, sizeChoices, smallerIconsEnabled } from "./taskbar";

const monitor = (over: Partial<DisplayInfo>): DisplayInfo => ({ ...sampleMonitors()[0]!, ...over });

describe("display block", () => {
  test("sizes in mode order, rates at a size highest first", () => {
    const m = sampleMonitors()[0]!;
    expect(sizesOf(m).map((s) => `${s.width}x${s.height}`)).toEqual(["2560x1440", "1920x1080", "1280x720"]);
    expect(ratesAt(m, { width: 2560, height: 1440 })).toEqual([165, 144, 120, 60]);
  });

  test("a size keeps the current rate where it has it, else takes its highest", () => {
    expect(modeForSize(monitor({ refresh: 120 }), { width: 1280, height: 720 })).toEqual({
      width: 1280,
      height: 720,
      refresh: 120,
    });
    expect(modeForSize(monitor({ refresh: 165 }), { width: 1280, height: 720 })).toEqual({
      width: 1280,
      height: 720,
      refresh: 144,
    });
  });

  test("the faster-rate warning names the highest rate and is absent at it", () => {
    expect(fasterRate(monitor({ refresh: 144 }))).toBe(165);
    expect(fasterRate(monitor({ refresh: 165 }))).toBeNull();
    expect(fasterRate(monitor({ width: 1920, height: 1080, refresh: 144 }))).toBeNull();
  });

  test("swapping needs each display to show the other's size; the closest rate will do", () => {
    const [a, b] = sampleMonitors();
    expect(canSwap([a!])).toBeNull();
    expect(canSwap([a!, b!])).toBe(false);
    const bAt720 = { ...b!, width: 1280, height: 720, refresh: 75 };
    const aAt720 = { ...a!, width: 1280, height: 720, refresh: 144 };
    expect(canSwap([aAt720, bAt720])).toBe(true);
    expect(bestMode(a!.modes, bAt720)).toEqual({ width: 1280, height: 720, refresh: 60 });
  });
});

test.each([
  ["42", 42],
  [" 7 ", 7],
  ["-3", -3],
  ["140", 140],
  ["4.5", null],
  ["4a", null],
  ["", null],
])("night-light strength text %j reads %j", (text, want) => expect(parseStrength(text)).toBe(want));

describe("taskbar layout panel", () => {
  test.each([
    // location, stored size, shown size, size choices, smaller icons enabled
    [0, 0, 1, [1], true],
    [2, 2, 1, [1], true],
    [3, 0, 0, [0, 1], false],
    [1, 2, 1, [0, 1], true],
  ])("bar at %d with size %d shows %d", (location, stored, shown, choices, enabled) => {
    expect(shownSize(location, stored)).toBe(shown);
    expect(sizeChoices(location)).toEqual(choices);
    expect(smallerIconsEnabled(location, stored)).toBe(enabled);
  });
});
