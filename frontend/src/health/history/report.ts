// How the history page reads a report: the display names, the counts per section, the
// "Needs attention" filter, the observed cell of a service or task row, and table paging.
import type { OptimizerReport, OptimizerScanStatus } from "../../contract/optimizer";
import { dateFormat } from "../../shell/i18n/catalogue";
import { formatFixed } from "../../shell/i18n/format";

export type Tone = "success" | "danger" | "warning" | "neutral";
export type Filter = "all" | "attention";
export const pageSizes = [10, 25, 50] as const;

export const runStatusLabels = {
  Completed: { text: "ohScanComplete", tone: "success" },
  Aborted: { text: "ohRunCancelled", tone: "danger" },
} as const;

export const resultLabels: Record<OptimizerScanStatus, { text: string; tone: Tone }> = {
  Applied: { text: "ohApplied", tone: "success" },
  Failed: { text: "ohFailed", tone: "danger" },
  Uncertain: { text: "ohUncertain", tone: "warning" },
};

export const tweakNames: Record<string, string> = {
  PrioritySeparation: "Priority separation",
  Homegroup: "Homegroup",
  ClipboardHistory: "Clipboard history",
  Hibernation: "Hibernation",
  LocationTracking: "Location tracking",
  Telemetry: "Telemetry",
  StorageSense: "Storage Sense",
  WifiSense: "Wi-Fi Sense",
  Copilot: "Copilot",
  ClassicRightClick: "Classic right-click",
  EndTaskWithRightClick: "End task with right-click",
  FolderTypeDiscovery: "Folder type discovery",
  NewsAndInterests: "News and interests",
  Widgets: "Widgets",
  FullscreenOptimizations: "Fullscreen optimizations",
  ConsumerExperiences: "Consumer experiences",
  MemoryIntegrity: "Memory integrity",
  GameModeDvr: "Game Mode DVR",
  Hags: "Hardware-accelerated GPU scheduling",
  Vrr: "Variable refresh rate",
  WindowedOptimizations: "Windowed optimizations",
  InputLagOptimizations: "Input lag optimizations",
  CustomPowerPlan: "Power Plan",
};
// Catalogue names: "ohTweak" + the tweak, "ohUnknownTweak" for anything else.
export const tweakText = (tweak: string) => (Object.hasOwn(tweakNames, tweak) ? `ohTweak${tweak}` : "ohUnknownTweak");

const startupNames: Record<string, string> = {
  Auto: "ohStartAuto",
  Manual: "ohStartManual",
  AutoDelayed: "ohStartAutoDelayed",
  Disabled: "ohStartDisabled",
};
export const startupText = (type: string) => startupNames[type] ?? "ohStartUnknown";

export interface TweakCounts {
  applied: number;
  failed: number;
  uncertain: number;
}
export interface EntryCounts {
  verified: number;
  notFound: number;
  mismatch: number;
  unverified: number;
}

export function tweakCounts(report: OptimizerReport): TweakCounts | null {
  if (report.status !== "Completed") return null;
  const counts = { applied: 0, failed: 0, uncertain: 0 };
  for (const r of report.tweakResults) {
    if (r.status === "Applied") counts.applied++;
    else if (r.status === "Failed") counts.failed++;
    else counts.uncertain++;
  }
  return counts;
}

export type EntryResult = { status: OptimizerScanStatus; observed: unknown };
export type EntryKind = "verified" | "notFound" | "mismatch" | "unverified";

export function entryKind(r: EntryResult): EntryKind {
  if (r.status === "Applied") return "verified";
  if (r.status === "Uncertain") return "unverified";
  return r.observed === null || r.observed === undefined ? "notFound" : "mismatch";
}

export function entryCounts(results: readonly EntryResult[]): EntryCounts {
  const counts = { verified: 0, notFound: 0, mismatch: 0, unverified: 0 };
  for (const r of results) counts[entryKind(r)]++;
  return counts;
}

export const serviceEntries = (report: OptimizerReport): EntryResult[] =>
  report.serviceResults.map((r) => ({ status: r.status, observed: r.actualStartupType }));
export const taskEntries = (report: OptimizerReport): EntryResult[] =>
  report.taskResults.map((r) => ({ status: r.status, observed: r.actualEnabled }));

export const entryTones: Record<keyof EntryCounts, Tone> = {
  verified: "success",
  notFound: "warning",
  mismatch: "danger",
  unverified: "warning",
};

// The observed cell: the value, or why there is none, and its colour.
export function observedCell(r: EntryResult): { text: string | null; tone: Tone } {
  const kind = entryKind(r);
  const tone: Tone = kind === "notFound" ? "warning" : (resultLabels[r.status]?.tone ?? "neutral");
  if (r.observed === null || r.observed === undefined)
    return { text: kind === "notFound" ? "ohNotFound" : "ohUnableToRead", tone };
  return { text: null, tone };
}

export const applyFilter = <T extends { status: OptimizerScanStatus }>(rows: readonly T[], filter: Filter): T[] =>
  filter === "all" ? [...rows] : rows.filter((r) => r.status !== "Applied");

// The count beside a section's title: "{shown} of {total}" when the filter hides some.
export function sectionCount(
  shown: number,
  total: number,
  filter: Filter,
): { text: string; values: Record<string, number> } {
  return filter === "attention" && shown < total
    ? { text: "ohShownOf", values: { shown, total } }
    : { text: "ohCount", values: { count: total } };
}

export interface Paging {
  page: number;
  pageCount: number;
  start: number;
  end: number;
}

export function paging(rows: number, size: number, page: number): Paging {
  const pageCount = Math.max(1, Math.ceil(rows / size));
  const p = Math.min(Math.max(1, page), pageCount);
  return { page: p, pageCount, start: (p - 1) * size, end: Math.min(rows, p * size) };
}

export const runtimeText = (seconds: number | null) => `${formatFixed(seconds ?? 0, 2)}s`;

export function formatTime(iso: string | null, locale: string): string | null {
  if (!iso) return null;
  const ms = Date.parse(iso);
  if (Number.isNaN(ms)) return null;
  return dateFormat({ dateStyle: "medium", timeStyle: "short" }, locale).format(ms);
}

// The picker's neighbours: "Newer report" is the previous index, "Older report" the next.
export const neighbours = (count: number, index: number) => ({ newer: index > 0, older: index < count - 1 });
