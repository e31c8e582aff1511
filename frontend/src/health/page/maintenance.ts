// The "Recent maintenance" rows: the latest optimizer run and the scheduled scans, the more
// recent first (the scans first when their last scan is newer than the latest report).
import type { ReportsState } from "../../optimize/stores";
import { textOf } from "../../shell/kit/texts";
import { relativeTime } from "../disk-usage/format";
import { entryCounts, formatTime, serviceEntries, taskEntries, tweakCounts } from "../history/report";
import { intervalLabel } from "../scheduler/scheduler";

export interface MaintenanceRow {
  key: "run" | "scans";
  title: string;
  status: string;
  subtitle: string | null;
  tone: "success" | "danger" | "warning" | null;
  href: string;
}

const results: Record<string, string> = {
  DriftDetected: "hpScanDrift",
  NoDriftDetected: "hpScanNoDrift",
  Inconclusive: "hpScanInconclusive",
};

type State = Pick<ReportsState, "reports" | "verificationContract" | "scheduler" | "hydrationStatus">;

export function maintenanceRows(s: State, now: number): MaintenanceRow[] {
  const loading = s.hydrationStatus === "idle" || s.hydrationStatus === "loading";
  const failed = s.hydrationStatus === "error";
  const report = s.reports[0] ?? null;
  const reportAt = report ? Date.parse(report.runtimeMetadata.timestamp) : NaN;
  let run: MaintenanceRow;
  if (loading || failed || !report) {
    run = {
      key: "run",
      title: textOf("hpLatestRun"),
      status: textOf(loading ? "hpLoading" : failed ? "hpUnableToLoad" : "hpNoRuns"),
      subtitle: null,
      tone: null,
      href: "/optimize",
    };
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
  if (loading || failed)
    scans = {
      key: "scans",
      title: textOf("hpScans"),
      status: textOf(loading ? "hpLoading" : "hpUnableToLoad"),
      subtitle: null,
      tone: null,
      href,
    };
  else if (s.verificationContract.expectations.length === 0)
    scans = {
      key: "scans",
      title: textOf("hpScans"),
      status: textOf("hpScansUnavailable"),
      subtitle: null,
      tone: "warning",
      href,
    };
  else if (!s.scheduler.enabled)
    scans = { key: "scans", title: textOf("hpScans"), status: textOf("hpScansOff"), subtitle: null, tone: null, href };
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

export interface DialogFact {
  label: string;
  value: string;
}

export interface RunDialog {
  tag: { text: string; tone: "success" | "danger" } | null;
  time: string | null;
  facts: DialogFact[];
  // A heading and text in place of the facts (no run, a failed load, a cancelled run).
  heading: string | null;
  text: string | null;
  footer: { text: string; href: string };
}

// "{done}/{total}", or "—" when there is nothing to count.
const ratio = (done: number, total: number) => (total === 0 ? "—" : textOf("hpRunCount", { done, total }));

export function runDialog(s: State, locale: string): RunDialog {
  const report = s.reports[0] ?? null;
  const history = { text: textOf("hpHistory"), href: "/health/optimizer-history" };
  const run = { text: textOf("hpRunOptimizer"), href: "/optimize" };
  if (s.hydrationStatus === "error")
    return {
      tag: null,
      time: null,
      facts: [],
      heading: textOf("hpReportsFailedTitle"),
      text: textOf("hpReportsFailedText"),
      footer: run,
    };
  if (!report || s.hydrationStatus !== "ready")
    return {
      tag: null,
      time: null,
      facts: [],
      heading: textOf("hpNoRunsTitle"),
      text: textOf("hpNoRunsText"),
      footer: run,
    };
  const time = formatTime(report.runtimeMetadata.timestamp, locale);
  const tweaks = tweakCounts(report);
  if (!tweaks)
    return {
      tag: { text: textOf("hpRunCancelled"), tone: "danger" },
      time,
      facts: [],
      heading: null,
      text: textOf("hpRunCancelledText"),
      footer: history,
    };
  const services = entryCounts(serviceEntries(report));
  const tasks = entryCounts(taskEntries(report));
  return {
    tag: { text: textOf("hpRunVerified"), tone: "success" },
    time,
    facts: [
      { label: textOf("hpRunTweaks"), value: ratio(tweaks.applied, report.tweakResults.length) },
      { label: textOf("hpRunServices"), value: ratio(services.verified, report.serviceResults.length) },
      { label: textOf("hpRunTasks"), value: ratio(tasks.verified, report.taskResults.length) },
      { label: textOf("hpRunApps"), value: String(report.debloatResults.length) },
    ],
    heading: null,
    text: null,
    footer: history,
  };
}

export interface ScansDialog {
  facts: DialogFact[];
  text: string | null;
}

export function scansDialog(s: State, locale: string): ScansDialog {
  if (s.verificationContract.expectations.length === 0) return { facts: [], text: textOf("hpScansNeedRun") };
  const meta = s.scheduler.metadata;
  const [frequency, values] = intervalLabel(s.scheduler.cycleHours);
  return {
    facts: [
      { label: textOf("hpLastScan"), value: formatTime(meta.lastRanAt, locale) ?? textOf("hpScanNotChecked") },
      {
        label: textOf("hpNextScan"),
        value: s.scheduler.enabled
          ? (formatTime(meta.nextDueAt, locale) ?? textOf("hpNotScheduled"))
          : textOf("hpNotScheduled"),
      },
      {
        label: textOf("hpLastResult"),
        value: textOf(meta.lastResult ? (results[meta.lastResult] ?? "hpScanNotChecked") : "hpScanNotChecked"),
      },
      { label: textOf("hpFrequency"), value: textOf(frequency, values) },
    ],
    text: null,
  };
}
