import { expect, test } from "vitest";
import type { GameBoostState } from "../live-boost/runtime/activeGames";
import { liveBoostChip, type ChipInputs } from "./chip";

const boosted: GameBoostState = {
  gameId: "quake3.exe",
  gameName: "Quake III",
  isBoosted: true,
  appliedProfileId: "vexa-recommended",
  profileSource: "vexa_recommended",
  maskKind: "cpu_set",
  mask: "ff",
  childProcesses: [],
};
const profile = {
  profilesByGameKey: {
    quake3: {
      masks: [{ label: "", maskKind: "cpu_set" as const, mask: "f", threadCount: 4, isDefault: true, description: "" }],
    },
  },
  isLoading: false,
  error: null,
};
const noProfile = { profilesByGameKey: {}, isLoading: false, error: null };

const base: ChipInputs = {
  gameKey: "quake3.exe",
  gameTitle: "Quake III",
  enabled: true,
  coreDirectorMode: "auto",
  customProfilesByGameId: {},
  recommendations: profile,
  boostState: null,
};
const info = (kind: string) => ({
  ...boosted,
  warning: "Another tool set the mask",
  warningSeverity: "info" as const,
  warningKind: kind,
});

test.each<[string, Partial<ChipInputs>, string, string, string[], string]>([
  [
    "live_boost_off",
    { enabled: false },
    "neutral",
    "Zuzi Vizur off",
    ["Turn on Zuzi Vizur to boost this game."],
    "Zuzi Vizur: Off. Turn on Zuzi Vizur to boost this game.",
  ],
  [
    "no_profile",
    { recommendations: noProfile },
    "neutral",
    "Not boosted",
    ["VEXA doesn't have a Core Director profile for this game on your CPU yet."],
    "",
  ],
  ["waiting", {}, "neutral", "Not boosted", ["Waiting for Core Director"], ""],
  [
    "core_director_off",
    { coreDirectorMode: "disabled", boostState: { ...boosted, isBoosted: false } },
    "neutral",
    "Not boosted",
    ["Core Director is off"],
    "",
  ],
  [
    "no_override",
    { coreDirectorMode: "manual", boostState: { ...boosted, isBoosted: false } },
    "neutral",
    "Not boosted",
    ["No custom override set"],
    "",
  ],
  [
    "not_boosted",
    { boostState: { ...boosted, isBoosted: false } },
    "neutral",
    "Not boosted",
    ["Core Director has not applied a profile to this game."],
    "",
  ],
  [
    "lost",
    { boostState: { ...boosted, warning: "The mask was reset", warningSeverity: "warning" } },
    "danger",
    "Boost lost",
    ["The mask was reset"],
    "",
  ],
  [
    "conflict_resolved",
    { boostState: info("conflict_resolved") },
    "success",
    "Boosted",
    ["Heads up: Another tool set the mask"],
    "",
  ],
  ["partial", { boostState: info("partial") }, "warning", "Partial boost", ["Another tool set the mask"], ""],
  [
    "boosted",
    { boostState: { ...boosted, profileSource: "user_override", maskKind: "affinity" } },
    "success",
    "Boosted",
    [],
    "Zuzi Vizur: Boosted. Profile: Custom override. Method: Affinity mask",
  ],
])("%s", (kind, inputs, tone, text, notes, accessibleName) => {
  const chip = liveBoostChip({ ...base, ...inputs });
  expect(chip).toMatchObject({ kind, tone, text, notes });
  if (accessibleName) expect(chip.accessibleName).toBe(accessibleName);
});

test("a custom profile or a boost outranks a missing recommendation; an exited target's warning is ignored", () => {
  expect(
    liveBoostChip({
      ...base,
      recommendations: noProfile,
      customProfilesByGameId: { quake3: { id: "vexa-recommended" } },
    }).kind,
  ).toBe("waiting");
  expect(liveBoostChip({ ...base, recommendations: noProfile, boostState: boosted }).kind).toBe("boosted");
  expect(liveBoostChip({ ...base, recommendations: { ...noProfile, isLoading: true } }).kind).toBe("waiting");
  const exited = {
    ...boosted,
    warning: "gone",
    warningSeverity: "warning" as const,
    warningMessageId: "LIVE_BOOST_TARGET_EXITED",
  };
  expect(liveBoostChip({ ...base, boostState: exited }).kind).toBe("boosted");
  expect(liveBoostChip({ ...base, boostState: boosted }).facts).toEqual([
    { name: "Profile", value: "VEXA Recommended" },
    { name: "Method", value: "CPU sets" },
  ]);
});
