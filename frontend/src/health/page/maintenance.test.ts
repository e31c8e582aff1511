import { beforeAll, describe, expect, test } from "vitest";
import { activate } from "../../shell/i18n/catalogue";
import type { OptimizerReport } from "../../contract/optimizer";
import { defaultScheduler } from "../../optimize/stores";
import { maintenanceRows } from "./maintenance";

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
    const scheduler = { enabled: true, cycleHours: 24, metadata: { lastRanAt: "2026-12-19T11:00:00Z", nextDueAt: "2026-12-19T11:30:00Z", lastResult: "NoDriftDetected" as const, pendingDrift: false } };
    const rows = maintenanceRows(state({ reports: [report("2026-12-19T10:00:00.000Z")], verificationContract: contract, scheduler }), now);
    expect(rows.map((r) => r.key)).toEqual(["scans", "run"]);
    expect(rows[0]).toMatchObject({ status: "On", subtitle: "No drift detected · Next scan due now", tone: "success" });
    expect(rows[1]).toMatchObject({ subtitle: "Verification complete", tone: "success", href: "/health/optimizer-history" });
    const older = { ...scheduler, metadata: { ...scheduler.metadata, lastRanAt: "2026-12-19T09:00:00Z" } };
    expect(maintenanceRows(state({ reports: [report("2026-12-19T10:00:00.000Z")], verificationContract: contract, scheduler: older }), now).map((r) => r.key)).toEqual(["run", "scans"]);
  });

  test.each([
    ["loading", state({ hydrationStatus: "loading" }), "Loading…"],
    ["failed", state({ hydrationStatus: "error" }), "Unable to load"],
  ])("%s", (_name, s, text) => {
    expect(maintenanceRows(s, now).map((r) => r.status)).toEqual([text, text]);
  });

  test("a cancelled run, scans off", () => {
    const rows = maintenanceRows(state({ reports: [report("2026-12-19T10:00:00.000Z", "Aborted")], verificationContract: contract }), now);
    expect(rows[0]).toMatchObject({ subtitle: "Run cancelled", tone: "danger" });
    expect(rows[1]?.status).toBe("Off");
  });
});
