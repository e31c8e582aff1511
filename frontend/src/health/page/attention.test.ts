import { beforeAll, describe, expect, test } from "vitest";
import { activate } from "../../shell/i18n/catalogue";
import type { Snapshot } from "../evaluate";
import {
  attentionCandidates,
  scoreReason,
  showSystemChecksHeading,
  sortChecks,
  visibleNotifications,
} from "./attention";

beforeAll(() => activate("en"));

const GB = 1024 ** 3;
const snapshot = (diskUsed: number, cpuTemp = 50, ram = { usage: 40, total: 16 }): Snapshot => ({
  disks: [
    { capacity: 100 * GB, used_capacity: diskUsed * GB },
    { capacity: 100 * GB, used_capacity: 99 * GB },
  ],
  cpu: { current_temperature: cpuTemp },
  ram,
});

describe("needs attention", () => {
  test.each<[string, Snapshot, string[]]>([
    ["a disk at 85 % is fine", snapshot(85), []],
    ["a disk at 86 % is low", snapshot(86), ["storage.space_low"]],
    ["a disk at 96 % is critical", snapshot(96), ["storage.space_critical"]],
    ["only the first disk counts", { ...snapshot(10) }, []],
    ["CPU at 80 is fine, 81 elevated", snapshot(10, 81), ["cpu.temperature_elevated"]],
    ["CPU at 90 is critical", snapshot(10, 90), ["cpu.temperature_critical"]],
    ["memory at 86 %", snapshot(10, 50, { usage: 86, total: 16 }), ["ram.usage_elevated"]],
    ["memory at 95 %", snapshot(10, 50, { usage: 95, total: 16 }), ["ram.usage_critical"]],
    ["memory without a total", snapshot(10, 50, { usage: 99, total: 0 }), []],
    [
      "all three in order",
      snapshot(96, 95, { usage: 99, total: 8 }),
      ["storage.space_critical", "cpu.temperature_critical", "ram.usage_critical"],
    ],
  ])("%s", (_name, system, issues) => {
    expect(attentionCandidates(system, "c").map((n) => n.issue)).toEqual(issues);
  });

  test("texts, tone and the fix", () => {
    const [storage] = attentionCandidates(snapshot(86), "c");
    expect(storage).toMatchObject({
      title: "Low storage detected",
      description: "Your disk is 86% full",
      critical: false,
      action: "disk_cleanup",
    });
    expect(storage?.recommendations).toEqual(["Clean up space", "Delete temporary files", "Run Disk Cleanup"]);
    const [cpu] = attentionCandidates(snapshot(10, 92.4), "f");
    expect(cpu).toMatchObject({ description: "CPU temperature is 198°F", critical: true, action: null });
  });

  test("dismissing storage.space_low hides the low disk, not the critical one", () => {
    const ignored = ["storage.space_low"] as const;
    expect(visibleNotifications(attentionCandidates(snapshot(86), "c"), ignored)).toEqual([]);
    expect(visibleNotifications(attentionCandidates(snapshot(96), "c"), ignored).map((n) => n.issue)).toEqual([
      "storage.space_critical",
    ]);
  });
});

describe("score", () => {
  test.each<[string, [string, "good" | "normal" | "bad" | null][], string]>([
    [
      "only Windows Update below good",
      [
        ["cpu", "good"],
        ["ram", "good"],
        ["windowsUpdate", "normal"],
      ],
      "Windows Update lowered this score.",
    ],
    [
      "one component",
      [
        ["cpu", "normal"],
        ["windowsUpdate", "good"],
      ],
      "1 check below full points",
    ],
    [
      "two, one of them Windows Update",
      [
        ["cpu", "bad"],
        ["windowsUpdate", "normal"],
      ],
      "2 checks below full points",
    ],
    [
      "all good",
      [
        ["cpu", "good"],
        ["windowsUpdate", null],
      ],
      "0 checks below full points",
    ],
  ])("%s", (_name, checks, reason) => {
    expect(scoreReason(checks.map(([key, status]) => ({ key, status })))).toBe(reason);
  });

  test("the breakdown sorts bad, normal, good, none", () => {
    const checks = [
      { key: "a", status: "good" as const },
      { key: "b", status: null },
      { key: "c", status: "bad" as const },
      { key: "d", status: "normal" as const },
      { key: "e", status: "bad" as const },
    ];
    expect(sortChecks(checks).map((c) => c.key)).toEqual(["c", "e", "d", "a", "b"]);
  });

  test.each([
    [false, true, 2, true],
    [false, false, 2, false],
    [false, false, 0, true],
    [true, true, 0, false],
  ])(
    "System checks heading: update attention %s, Windows %s, %i notifications → %s",
    (attention, windows, count, shown) => {
      expect(showSystemChecksHeading(attention, windows, count)).toBe(shown);
    },
  );
});
