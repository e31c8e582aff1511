import { expect, test } from "vitest";
import type { OptimizerReport } from "../../contract/optimizer";
import {
  applyFilter,
  entryCounts,
  neighbours,
  observedCell,
  paging,
  sectionCount,
  serviceEntries,
  tweakCounts,
  tweakText,
} from "./report";

const report = (r: Partial<OptimizerReport>): OptimizerReport => ({
  sid: "S-1",
  status: "Completed",
  tweakResults: [],
  serviceResults: [],
  taskResults: [],
  debloatResults: [],
  applicationDiagnostics: [],
  runtimeMetadata: { reportID: "r", timestamp: "2026-03-01T10:00:00.000Z", runtime: 1.5 },
  ...r,
});

test("a failed service with nothing observed is not found (warning); with a value it is a mismatch (danger)", () => {
  const r = report({
    serviceResults: [
      { name: "A", status: "Failed", expectedStartupType: "Disabled", actualStartupType: null },
      { name: "B", status: "Failed", expectedStartupType: "Disabled", actualStartupType: "Auto" },
      { name: "C", status: "Applied", expectedStartupType: "Manual", actualStartupType: "Manual" },
      { name: "D", status: "Uncertain", expectedStartupType: "Manual", actualStartupType: null },
    ],
  });
  expect(entryCounts(serviceEntries(r))).toEqual({ verified: 1, notFound: 1, mismatch: 1, unverified: 1 });
  expect(serviceEntries(r).map(observedCell)).toEqual([
    { text: "ohNotFound", tone: "warning" },
    { text: null, tone: "danger" },
    { text: null, tone: "success" },
    { text: "ohUnableToRead", tone: "warning" },
  ]);
});

test("needs attention on an all-applied report shows none of three", () => {
  const tweaks = (["Hags", "Telemetry", "Vrr"] as const).map((tweak) => ({ tweak, status: "Applied" as const }));
  const shown = applyFilter(tweaks, "attention");
  expect(shown).toEqual([]);
  expect(sectionCount(shown.length, tweaks.length, "attention")).toEqual({
    text: "ohShownOf",
    values: { shown: 0, total: 3 },
  });
  expect(sectionCount(3, 3, "all")).toEqual({ text: "ohCount", values: { count: 3 } });
});

test("a cancelled run has no tweak counts; a completed one counts each status", () => {
  const results = [
    { tweak: "Hags", status: "Applied" },
    { tweak: "Vrr", status: "Failed" },
    { tweak: "Copilot", status: "Uncertain" },
    { tweak: "Widgets", status: "Applied" },
  ] as OptimizerReport["tweakResults"];
  expect(tweakCounts(report({ tweakResults: results }))).toEqual({ applied: 2, failed: 1, uncertain: 1 });
  expect(tweakCounts(report({ status: "Aborted", tweakResults: results }))).toBeNull();
  expect([tweakText("Hags"), tweakText("Teleportation")]).toEqual(["ohTweakHags", "ohUnknownTweak"]);
});

test("three reports with the second selected enable both arrows; the ends disable one", () => {
  expect(neighbours(3, 1)).toEqual({ newer: true, older: true });
  expect(neighbours(3, 2)).toEqual({ newer: true, older: false });
  expect(neighbours(1, 0)).toEqual({ newer: false, older: false });
});

test.each([
  [26, 25, 2, { page: 2, pageCount: 2, start: 25, end: 26 }],
  [26, 50, 2, { page: 1, pageCount: 1, start: 0, end: 26 }],
  [0, 10, 1, { page: 1, pageCount: 1, start: 0, end: 0 }],
  [30, 10, 9, { page: 3, pageCount: 3, start: 20, end: 30 }],
])("%i rows at %i per page, page %i", (rows, size, page, expected) => {
  expect(paging(rows, size, page)).toEqual(expected);
});
