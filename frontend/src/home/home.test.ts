import { describe, expect, test } from "vitest";
import type { GameBoostState } from "../live-boost/runtime/activeGames";
import type { Snapshot } from "../health/evaluate";
import { StatusHold } from "../health/hold";
import { deriveHealth } from "../health/model";
import {
  activeTick,
  barColor,
  barGradient,
  greetingName,
  nowPlaying,
  optimizerChip,
  tickHeight,
  tileFigure,
} from "./home";

const cards = (system: Snapshot) =>
  deriveHealth(
    {
      system,
      ignoredIssues: [],
      dismissalsLoading: false,
      capabilitiesLoading: false,
      platform: "linux",
      windowsUpdate: { result: null, error: null, loaded: false, loading: false },
      temperatureUnit: "c",
      selections: { gpu: null, storage: null, network: null },
    },
    new StatusHold(),
    0,
  ).metrics;

describe("home page rules", () => {
  test.each([
    ["Ada Lovelace", false, "Ada"],
    ["ada@x.io", false, null],
    ["Ada Lovelace", true, null],
    [null, false, null],
    ["  Grace  ", false, "Grace"],
  ] as const)("the name %o with streamer mode %o greets %o", (name, streamer, shown) => {
    expect(greetingName(name, streamer)).toBe(shown);
  });

  test.each([
    [100, 38],
    [0, 1],
    [50, 20],
    [1, 1],
    [99, 38],
    [140, 38],
  ])("score %i lights tick %i", (score, tick) => {
    expect(activeTick(score)).toBe(tick);
  });

  test("tick heights: the active one tall, every eighth middle", () => {
    expect([tickHeight(20, 20), tickHeight(16, 20), tickHeight(17, 20)]).toEqual(["tall", "middle", "short"]);
  });

  test("the bar's colours run the shorter way round the hue circle", () => {
    expect(barColor(0)).toEqual({ h: 15, s: 85, l: 52 });
    expect(barColor(0.5)).toEqual({ h: 285, s: 70, l: 50 });
    expect(barColor(1)).toEqual({ h: 218, s: 85, l: 55 });
    // 15 -> 285 goes down through red (-90 degrees), not up through green.
    expect(barColor(0.25).h).toBe(330);
    expect(barColor(0.75).h).toBe(251.5);
    expect(barGradient().match(/hsl\(/g)).toHaveLength(21);
  });

  test("now playing: the boosted game first, with the count of the others", () => {
    const games = [
      { key: "a.exe", title: "A" },
      { key: "b.exe", title: "B" },
      { key: "c.exe", title: "C" },
    ];
    const boost = { "b.exe": { gameId: "b.exe", isBoosted: true } as GameBoostState };
    expect(nowPlaying(games, boost)).toEqual({ game: games[1], boosted: true, more: 2 });
    expect(nowPlaying(games, {})).toEqual({ game: games[0], boosted: false, more: 2 });
    expect(nowPlaying([], boost)).toBeNull();
  });

  test.each([
    [false, false, null, "notRunYet"],
    [false, false, 1766000000, "upToDate"],
    [false, true, null, "upToDate"],
    [true, true, 1766000000, "running"],
  ] as const)("optimizer running %o finished %o last %o reads %s", (running, finished, last, chip) => {
    expect(optimizerChip(running, finished, last)).toBe(chip);
  });

  // A machine without a temperature sensor: the CPU tile says which reading is unknown, as a gauge
  // card does, and still shows the load it knows.
  test("a tile whose reading is missing names it and keeps the known load", () => {
    const m = cards({
      cpu: { name: "CPU [#0]: AMD EPYC", current_temperature: null, current_load: 12.4 },
      ram: { usage: 41 },
      gpus: [],
    });
    expect(tileFigure(m.cpu)).toEqual({
      value: null,
      unit: "",
      missingLabel: "Temperature",
      aside: { label: "Utilization", value: 12, unit: "%" },
    });
    expect(tileFigure(m.ram)).toEqual({ value: 41, unit: "%", missingLabel: null, aside: null });
    const warm = cards({ cpu: { current_temperature: 56.6, current_load: 12 } });
    expect(tileFigure(warm.cpu)).toMatchObject({ value: 57, unit: "°C", aside: null });
    // No GPU: nothing to put beside the missing figure.
    expect(tileFigure(m.gpu)).toMatchObject({ value: null, aside: null });
  });
});
