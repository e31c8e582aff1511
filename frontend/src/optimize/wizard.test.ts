import { expect, test } from "vitest";
import { activate, type LanguageCode } from "../shell/i18n/catalogue";
import { emptyConfig, isCaseOneCpu, presetConfig } from "./config";
import {
  debloatCandidates,
  filterCandidates,
  freedText,
  groupBadge,
  optimizedRecently,
  prioritySeparationInput,
  prioritySeparationText,
  toggleSelectAll,
} from "./wizard";

const five = [
  "Microsoft.BingNews",
  "Microsoft.BingSports",
  "Microsoft.BingFinance",
  "Microsoft.ZuneMusic",
  "Microsoft.People",
];

test("Select all with a search toggles exactly the matching candidates", () => {
  const filtered = filterCandidates(five, "bing");
  expect(filtered).toHaveLength(3);
  const selected = toggleSelectAll(["Microsoft.People"], filtered);
  expect(selected).toEqual(["Microsoft.People", ...filtered]);
  expect(toggleSelectAll(selected, filtered)).toEqual(["Microsoft.People"]);
  expect(filterCandidates(five, "zune music")).toEqual(["Microsoft.ZuneMusic"]);
});

test("candidates are the installed programs in the catalogue", () => {
  expect(debloatCandidates(["Microsoft.BingNews", "Notepad++", "Microsoft.BingNews"])).toEqual(["Microsoft.BingNews"]);
});

test.each([
  [5, "0.6 GB"],
  [0, "0.0 GB"],
  [40, "4.9 GB"],
])("%i selected frees %s", (count, text) => expect(freedText(count)).toBe(text));

test.each<[LanguageCode, string]>([
  ["de", "1,1 GB"],
  ["fr", "1,1 GB"],
  ["en", "1.1 GB"],
])("in %s the freed space has the language's decimal sign: %s", async (code, text) => {
  await activate(code);
  expect(freedText(9)).toBe(text);
});

test.each([
  [4294967296.7, 4294967295],
  [38.9, 38],
  [-3, 0],
  ["", null],
  ["abc", null],
])("priority separation input %j reads %j", (input, value) => expect(prioritySeparationInput(input)).toBe(value));

test("priority separation shows its hexadecimal form", () => {
  expect(prioritySeparationText(38)).toBe("38 (0x26)");
  expect(prioritySeparationText(4294967295)).toBe("4294967295 (0xFFFFFFFF)");
});

test("group badges count tweaks at their recommended value, Game Bar following the CPU", () => {
  const caseOne = isCaseOneCpu("AMD Ryzen 9 7950X3D 16-Core Processor");
  const gaming = [
    { key: "game_mode_dvr_enabled" as const, recommended: caseOne },
    { key: "custom_power_plan_enabled" as const, recommended: !caseOne },
  ];
  expect(groupBadge(presetConfig(1, caseOne), gaming)).toEqual({ optimized: 2, total: 2, tone: "success" });
  expect(groupBadge({ ...emptyConfig(), game_mode_dvr_enabled: true }, gaming).tone).toBe("warning");
  expect(groupBadge(emptyConfig(), gaming).tone).toBe("neutral");
});

test("optimized recently means within 7 days", () => {
  expect(optimizedRecently(1000 - 604_799, 1000)).toBe(true);
  expect(optimizedRecently(1000 - 604_800, 1000)).toBe(false);
  expect(optimizedRecently(null, 1000)).toBe(false);
});
