import { describe, expect, test } from "vitest";
import { trayRule, type TrayControl, type TrayOptions, type TrayRuleResult } from "./trayRules";

const states: TrayOptions[] = [];
for (const trayIcon of [false, true])
  for (const startMinimized of [false, true])
    for (const minimizeToTray of [false, true]) states.push({ trayIcon, startMinimized, minimizeToTray });

// Each row: the switch, the value it is set to, and the result for a given state.
const rules: [TrayControl, boolean, (s: TrayOptions) => TrayRuleResult][] = [
  ["trayIcon", true, () => ({ writes: { trayIcon: true }, action: "start" })],
  [
    "trayIcon",
    false,
    (s) => ({
      writes: s.startMinimized ? { trayIcon: false, startMinimized: false } : { trayIcon: false },
      action: "stop",
    }),
  ],
  [
    "minimizeToTray",
    true,
    (s) =>
      s.trayIcon
        ? { writes: { minimizeToTray: true }, action: null }
        : { writes: { minimizeToTray: true, trayIcon: true }, action: "start" },
  ],
  ["minimizeToTray", false, () => ({ writes: { minimizeToTray: false }, action: null })],
  [
    "startMinimized",
    true,
    (s) =>
      s.trayIcon
        ? { writes: { startMinimized: true }, action: null }
        : { writes: { startMinimized: true, trayIcon: true }, action: "start" },
  ],
  ["startMinimized", false, () => ({ writes: { startMinimized: false }, action: null })],
];

describe("tray-option rule", () => {
  for (const [control, value, want] of rules)
    for (const state of states)
      test(`${control} = ${value} with ${JSON.stringify(state)}`, () =>
        expect(trayRule(state, control, value)).toEqual(want(state)));

  test("turning the icon off while starting minimised turns both off and stops the tray", () => {
    expect(trayRule({ trayIcon: true, startMinimized: true, minimizeToTray: false }, "trayIcon", false)).toEqual({
      writes: { trayIcon: false, startMinimized: false },
      action: "stop",
    });
  });
});
