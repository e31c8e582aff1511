import { expect, test } from "vitest";
import { dedupeInstalledGames, gameKey, normaliseProcessList, normaliseServiceList, processKey } from "./keys";

test.each([
  ["Discord.exe", "discord"],
  ['  "C:\\Program Files\\Discord\\Discord.EXE"  ', "discord"],
  ["'D:/Games/Foo Bar.exe'", "foo bar"],
  ["obs64", "obs64"],
  ["trail...", "trail"],
  ["nul\u0000.exe", "nul"],
  ["C:\\Games\\", ""],
])("process key of %j is %j", (text, key) => {
  expect(processKey(text)).toBe(key);
});

test("a process list keeps one entry per process key, in the first form written", () => {
  expect(
    normaliseProcessList([
      "Discord.exe",
      "discord",
      '"C:\\Users\\me\\AppData\\Local\\Discord\\Discord.EXE"',
      "  ",
      " Steam.exe ",
    ]),
  ).toEqual(["Discord.exe", "Steam.exe"]);
});

test("a service list drops empties and exact repeats only", () => {
  expect(normaliseServiceList([" WSearch", "WSearch", "wsearch", ""])).toEqual(["WSearch", "wsearch"]);
});

test("installed games are one per game key, a bracketed name giving way to a later plain one", () => {
  const games = [
    { name: "Black Desert (Steam)", full_path: "C:\\Games\\BlackDesert64.exe" },
    { name: "Black Desert", full_path: "c:\\other\\blackdesert64.EXE" },
    { name: "Black Desert Remastered", full_path: "C:\\Games\\BlackDesert64.exe" },
    { name: "No Path Game" },
    { name: "Plain", full_path: "C:\\Plain.exe" },
    { name: "Plain (Beta)", full_path: "C:\\Plain.exe" },
  ];
  expect(dedupeInstalledGames(games).map((g) => g.name)).toEqual(["Black Desert", "No Path Game", "Plain"]);
  expect(gameKey(games[3]!)).toBe("no path game");
});
