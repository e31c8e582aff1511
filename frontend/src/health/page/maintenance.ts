// The "Recent maintenance" rows: the latest optimizer run and the scheduled scans, the more
// recent first (the scans first when their last scan is newer than the latest report).
import type { ReportsState } from "../../optimize/stores";
import { textOf } from "../../shell/frame/texts";
import { relativeTime } from "../disk-usage/format";

export interface MaintenanceRow {
  key: "run" | "scans";
  title: string;
  status: string;
  subtitle: string | null;
  tone: "success" | "danger" | "warning" | null;
  href: string;
}

const results: Record<string, string> = { DriftDetected: "hpScanDrift", NoDriftDetected: "hpScanNoDrift", Inconclusive: "hpScanInconclusive" };

type State = Pick<ReportsState, "reports" | "verificationContract" | "scheduler" | "hydrationStatus">;

export function maintenanceRows(s: State, now: number): MaintenanceRow[] {
  const loading = s.hydrationStatus === "idle" || s.hydrationStatus === "loading";
  const failed = s.hydrationStatus === "error";
  const report = s.reports[0] ?? null;
  const reportAt = report ? Date.parse(report.runtimeMetadata.timestamp) : NaN;
  let run: MaintenanceRow;
  if (loading || failed || !report) {
    run = { key: "run", title: textOf("hpLatestRun"), status: textOf(loading ? "hpLoading" : failed ? "hpUnableToLoad" : "hpNoRuns"), subtitle: null, tone: null, href: "/optimize" };
  } else {
    const completed = report.status === "Completed";
    run = {
      key: "run",
      title: textOf("hpLatestRun"),
      status: Number.isFinite(reportAt) ? relativeTime(reportAt, now) : "",
      subtitle: textOf(completed ? "hpRunVerified" : "hpRunCancelled"),
      tone: completed ? "success" : "danger",
      href: "/health/optimizer-history",
    };
  }
  const meta = s.scheduler.metadata;
  const result = textOf(meta.lastResult ? (results[meta.lastResult] ?? "hpScanNotChecked") : "hpScanNotChecked");
  let scans: MaintenanceRow;
  const href = "/health/optimizer-scheduler";
  if (loading || failed) scans = { key: "scans", title: textOf("hpScans"), status: textOf(loading ? "hpLoading" : "hpUnableToLoad"), subtitle: null, tone: null, href };
  else if (s.verificationContract.expectations.length === 0)
    scans = { key: "scans", title: textOf("hpScans"), status: textOf("hpScansUnavailable"), subtitle: null, tone: "warning", href };
  else if (!s.scheduler.enabled) scans = { key: "scans", title: textOf("hpScans"), status: textOf("hpScansOff"), subtitle: null, tone: null, href };
  else {
    const due = meta.nextDueAt ? Date.parse(meta.nextDueAt) : NaN;
    const subtitle = !Number.isFinite(due)
      ? result
      : due <= now
        ? textOf("hpScanDueNow", { result })
        : textOf("hpScanNext", { result, nextScan: relativeTime(due, now) });
    scans = { key: "scans", title: textOf("hpScans"), status: textOf("hpScansOn"), subtitle, tone: "success", href };
  }
  const lastScan = meta.lastRanAt ? Date.parse(meta.lastRanAt) : NaN;
  const scansFirst = Number.isFinite(lastScan) && (!Number.isFinite(reportAt) || lastScan > reportAt);
  return scansFirst ? [scans, run] : [run, scans];
}
