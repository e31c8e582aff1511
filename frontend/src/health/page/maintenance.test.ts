import { beforeAll, describe, expect, test } from "vitest";
import { activate } from "../../shell/i18n/catalogue";
import type { OptimizerReport } from "../../contract/optimizer";
import { defaultScheduler } from "../../optimize/stores";
import { maintenanceRows, runDialog, scansDialog } from "./maintenance";

beforeAll(() => activate("en"));

const now = Date.parse("2026-12-19T12:00:00Z");
const report = (timestamp: string, status: "Completed" | "Aborted" = "Completed") =>
  ({ status, runtimeMetadata: { reportID: "r", runtime: 1, timestamp } }) as unknown as OptimizerReport;
const contract = { expectations: [{}] } as never;
const state = (over: Partial<Parameters<typeof maintenanceRows>[0]> = {}) => ({
  reports: [],
  verificationContract: { expectations: [] },
  scheduler: defaultScheduler(),
  hydrationStatus: "ready" as const,
  ...over,
});

describe("recent maintenance", () => {
  test("a fresh root: no runs, scans unavailable, the run first", () => {
    const rows = maintenanceRows(state(), now);
    expect(rows.map((r) => [r.title, r.status])).toEqual([
      ["Latest optimizer run", "No runs yet"],
      ["Scheduled optimizer scans", "Unavailable"],
    ]);
  });

  test("a scan newer than the latest report lists the scans first", () => {
    const scheduler = {
      enabled: true,
      cycleHours: 24,
      metadata: {
        lastRanAt: "2026-12-19T11:00:00Z",
        nextDueAt: "2026-12-19T11:30:00Z",
        lastResult: "NoDriftDetected" as const,
        pendingDrift: false,
      },
    };
    const rows = maintenanceRows(
      state({ reports: [report("2026-12-19T10:00:00.000Z")], verificationContract: contract, scheduler }),
      now,
    );
    expect(rows.map((r) => r.key)).toEqual(["scans", "run"]);
    expect(rows[0]).toMatchObject({ status: "On", subtitle: "No drift detected · Next scan due now", tone: "success" });
    expect(rows[1]).toMatchObject({
      subtitle: "Verification complete",
      tone: "success",
      href: "/health/optimizer-history",
    });
    const older = { ...scheduler, metadata: { ...scheduler.metadata, lastRanAt: "2026-12-19T09:00:00Z" } };
    expect(
      maintenanceRows(
        state({ reports: [report("2026-12-19T10:00:00.000Z")], verificationContract: contract, scheduler: older }),
        now,
      ).map((r) => r.key),
    ).toEqual(["run", "scans"]);
  });

  test.each([
    ["loading", state({ hydrationStatus: "loading" }), "Loading…"],
    ["failed", state({ hydrationStatus: "error" }), "Unable to load"],
  ])("%s", (_name, s, text) => {
    expect(maintenanceRows(s, now).map((r) => r.status)).toEqual([text, text]);
  });

  test("a cancelled run, scans off", () => {
    const rows = maintenanceRows(
      state({ reports: [report("2026-12-19T10:00:00.000Z", "Aborted")], verificationContract: contract }),
      now,
    );
    expect(rows[0]).toMatchObject({ subtitle: "Run cancelled", tone: "danger" });
    expect(rows[1]?.status).toBe("Off");
  });
});

describe("maintenance dialogs", () => {
  const full = {
    ...report("2026-12-19T10:00:00.000Z"),
    tweakResults: [{ status: "Applied" }, { status: "Failed" }, { status: "Applied" }],
    serviceResults: [
      { status: "Applied", actualStartupType: "Disabled" },
      { status: "Failed", actualStartupType: null },
    ],
    taskResults: [],
    debloatResults: ["Microsoft.BingNews"],
  } as unknown as OptimizerReport;

  test("a completed run counts its tweaks, services and tasks, a dash for none", () => {
    const view = runDialog(state({ reports: [full] }), "en");
    expect(view.tag).toEqual({ text: "Verification complete", tone: "success" });
    expect(view.facts.map((f) => [f.label, f.value])).toEqual([
      ["Tweaks applied", "2/3"],
      ["Services verified", "1/2"],
      ["Tasks verified", "—"],
      ["Apps removed", "1"],
    ]);
    expect(view.footer).toEqual({ text: "History", href: "/health/optimizer-history" });
  });

  test.each([
    [
      "no run",
      state(),
      "No optimizer runs yet",
      "Run the optimizer to keep a record of applied changes and verification results.",
      "/optimize",
    ],
    [
      "a failed load",
      state({ hydrationStatus: "error" }),
      "Unable to load optimizer reports",
      "Try opening this page again.",
      "/optimize",
    ],
    [
      "a cancelled run",
      state({ reports: [report("2026-12-19T10:00:00.000Z", "Aborted")] }),
      null,
      "This run was cancelled before verification could complete.",
      "/health/optimizer-history",
    ],
  ])("%s", (_name, s, heading, text, href) => {
    const view = runDialog(s, "en");
    expect([view.heading, view.text, view.footer.href, view.facts]).toEqual([heading, text, href, []]);
  });

  test("scans: without a completed run only the requirement, when off no next scan", () => {
    expect(scansDialog(state(), "en")).toEqual({
      facts: [],
      text: "A completed optimizer run is required before scheduling scans.",
    });
    const scheduler = {
      enabled: false,
      cycleHours: 168,
      metadata: {
        lastRanAt: null,
        nextDueAt: "2026-12-20T11:00:00Z",
        lastResult: "DriftDetected" as const,
        pendingDrift: false,
      },
    };
    const facts = scansDialog(state({ verificationContract: contract, scheduler }), "en").facts.map((f) => [
      f.label,
      f.value,
    ]);
    expect(facts).toEqual([
      ["Last scan", "Not checked yet"],
      ["Next scan", "Not scheduled"],
      ["Last result", "Drift detected"],
      ["Frequency", "Weekly"],
    ]);
    const on = scansDialog(
      state({ verificationContract: contract, scheduler: { ...scheduler, enabled: true, cycleHours: 12 } }),
      "en",
    ).facts;
    expect(on[1]?.value).toMatch(/Dec 20, 2026/);
    expect(on[3]?.value).toBe("Every 12 hours");
  });
});
