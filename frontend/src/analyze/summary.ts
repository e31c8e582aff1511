// What the recording selector and the Compare tab show of a recording: its duration in seconds,
// its date in the display language, and the live-boost coverage chip of its capture.
import { dateFormat, i18n } from "../shell/i18n/catalogue";
import { textOf } from "../shell/kit/texts";
import type { BoostSummary, RecordingRecord } from "./recordings";

export const defaultTicksPerSecond = 10_000_000;

// Stop minus start when both are known and in order, else the record's `duration`; both are
// counter ticks. Without a frequency the record's unit is unknown: only 0 < d < 10,000 s is shown.
export function durationSeconds(r: RecordingRecord): number | null {
  const ticks = r.started !== null && r.stopped !== null && r.stopped >= r.started ? r.stopped - r.started : r.duration;
  if (ticks === null) return null;
  if (r.qpc_frequency === null) {
    const seconds = ticks / defaultTicksPerSecond;
    return seconds > 0 && seconds < 10_000 ? seconds : null;
  }
  return ticks / (r.qpc_frequency > 0 ? r.qpc_frequency : defaultTicksPerSecond);
}

// Unix seconds as numeric day, month and year with two-digit hour and minute.
export function dateText(timestamp: number | null, locale: string = i18n.locale || "en"): string | null {
  if (timestamp === null) return null;
  return dateFormat(
    { day: "numeric", month: "numeric", year: "numeric", hour: "2-digit", minute: "2-digit" },
    locale,
  ).format(new Date(timestamp * 1000));
}

export type SummaryKind = "boosted" | "partial" | "not_boosted";
export type ShareKind = "full" | "partial" | "unknown" | "none";

export interface SummaryShare {
  kind: ShareKind;
  label: string;
  percent: number;
}

export interface SummaryChip {
  kind: SummaryKind;
  coverage: number;
  label: string;
  tone: "success" | "warning" | "neutral";
  notes: string[];
  shares: SummaryShare[];
  facts: { name: string; value: string }[];
}

// Whole percentages of fractions summing to 1: floors, the remainder one by one to the largest
// fractional parts (the first on equal ones), then every 0 % share takes 1 % from the largest.
export function sharePercents(fractions: readonly number[]): number[] {
  const exact = fractions.map((f) => f * 100);
  const percents = exact.map(Math.floor);
  let remainder = 100 - percents.reduce((a, b) => a + b, 0);
  const order = exact.map((e, i) => [e - Math.floor(e), i] as const).sort((a, b) => b[0] - a[0]);
  for (let k = 0; remainder > 0 && order.length > 0; k = (k + 1) % order.length, remainder--)
    percents[order[k]![1]]! += 1;
  for (let i = 0; i < percents.length; i++) {
    if (percents[i] !== 0) continue;
    let largest = 0;
    for (let j = 1; j < percents.length; j++) if (percents[j]! > percents[largest]!) largest = j;
    if (percents[largest]! <= 1) break;
    percents[largest]! -= 1;
    percents[i] = 1;
  }
  return percents;
}

const shareLabels: Record<ShareKind, string> = {
  full: "faShareFull",
  partial: "faSharePartial",
  unknown: "faShareUnknown",
  none: "faShareNone",
};

export function summaryChip(s: BoostSummary | null | undefined): SummaryChip | null {
  if (!s || !(s.total_frames > 0)) return null;
  const total = s.total_frames;
  const boosted = Math.max(0, s.boosted_frames);
  const degraded = Math.max(0, s.degraded_frames);
  const unknown = Math.max(0, s.unknown_frames);
  if (total - unknown <= 0) return null;
  const kind: SummaryKind = boosted === 0 ? "not_boosted" : boosted >= total && degraded === 0 ? "boosted" : "partial";
  const coverage =
    boosted === 0 ? 0 : boosted >= total ? 100 : Math.min(99, Math.max(1, Math.floor((boosted / total) * 100)));
  const label =
    kind === "not_boosted"
      ? textOf("faChipNotBoosted")
      : kind === "boosted"
        ? textOf("faChipBoosted")
        : coverage === 100
          ? textOf("faChipPartial")
          : textOf("faSummaryPercentBoosted", { percent: `${coverage}%` });
  const notes: string[] = [];
  if (kind === "not_boosted") notes.push(textOf("faSummaryNoteNotBoosted"));
  if (s.mixed_profiles) notes.push(textOf("faSummaryNoteMixed"));
  const counts: [ShareKind, number][] = [
    ["full", boosted - degraded],
    ["partial", degraded],
    ["unknown", unknown],
    ["none", total - boosted - unknown],
  ];
  const present = counts.filter(([, n]) => n > 0);
  const percents = sharePercents(present.map(([, n]) => n / total));
  const shares = present.map(([k], i) => ({ kind: k, label: textOf(shareLabels[k]), percent: percents[i]! }));
  const facts: SummaryChip["facts"] = [];
  if (s.profile) {
    facts.push({
      name: textOf("faChipProfile"),
      value: textOf(s.profile.source === "user_override" ? "faChipCustomOverride" : "faChipRecommended"),
    });
    facts.push({
      name: textOf("faChipMethod"),
      value: textOf(s.profile.mask_kind === "affinity" ? "faChipAffinity" : "faChipCpuSets"),
    });
  }
  return {
    kind,
    coverage,
    label,
    tone: kind === "boosted" ? "success" : kind === "partial" ? "warning" : "neutral",
    notes,
    shares,
    facts,
  };
}
