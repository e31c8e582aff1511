// Recording records as `recording_update` carries them, the ordered list the page keeps, the
// active recording, the "Other process" field's reading and the capture card's clock.
import { isDoc } from "../live-boost/runtime/bridge";

export interface BoostSummary {
  total_frames: number;
  boosted_frames: number;
  degraded_frames: number;
  unknown_frames: number;
  mixed_profiles: boolean;
  profile: { source: "vexa_recommended" | "user_override"; mask_kind: "cpu_set" | "affinity" } | null;
}

export interface RecordingRecord {
  started: number | null;
  stopped: number | null;
  qpc_frequency: number | null;
  finished: boolean | null;
  details_only: boolean;
  duration: number | null;
  length: number;
  averaged_cpu_fps: number | null;
  title: string | null;
  executable: string | null;
  pid: number | null;
  process_filter: unknown;
  timestamp: number | null;
  icon: string | null;
  boost_summary: BoostSummary | null;
  time_away_seconds: number | null;
  away_ranges: [number, number][];
}

export type Recordings = ReadonlyMap<string, RecordingRecord>;

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

export const placeholderRecord = (): RecordingRecord => ({
  started: null,
  stopped: null,
  qpc_frequency: null,
  finished: null,
  details_only: false,
  duration: null,
  length: 0,
  averaged_cpu_fps: null,
  title: null,
  executable: null,
  pid: null,
  process_filter: null,
  timestamp: null,
  icon: null,
  boost_summary: null,
  time_away_seconds: null,
  away_ranges: [],
});

function recordOf(v: Record<string, unknown>): RecordingRecord {
  const ranges = Array.isArray(v.away_ranges)
    ? v.away_ranges.filter(
        (r): r is [number, number] => Array.isArray(r) && r.length === 2 && num(r[0]) !== null && num(r[1]) !== null,
      )
    : [];
  return {
    started: num(v.started),
    stopped: num(v.stopped),
    qpc_frequency: num(v.qpc_frequency),
    finished: typeof v.finished === "boolean" ? v.finished : null,
    details_only: v.details_only === true,
    duration: num(v.duration),
    length: num(v.length) ?? 0,
    averaged_cpu_fps: num(v.averaged_cpu_fps),
    title: text(v.title),
    executable: text(v.executable),
    pid: num(v.pid),
    process_filter: v.process_filter ?? null,
    timestamp: num(v.timestamp),
    icon: text(v.icon),
    boost_summary: isDoc(v.boost_summary) ? (v.boost_summary as unknown as BoostSummary) : null,
    time_away_seconds: num(v.time_away_seconds),
    away_ranges: ranges,
  };
}

// The payload's records in payload order (entries that are not records are left out).
export function payloadRecords(payload: unknown): [string, RecordingRecord][] {
  if (!isDoc(payload)) return [];
  return Object.entries(payload).flatMap(([id, v]) =>
    isDoc(v) ? [[id, recordOf(v)] as [string, RecordingRecord]] : [],
  );
}

// Ordered by creation time, oldest first; a missing time counts as 0 (the sort is stable).
export function sortedRecordings(entries: [string, RecordingRecord][]): Recordings {
  return new Map([...entries].sort((a, b) => (a[1].timestamp ?? 0) - (b[1].timestamp ?? 0)));
}

// The running record with the largest timestamp; the first in the payload on equal ones.
export function activeIdOf(entries: [string, RecordingRecord][]): string | null {
  let best: [string, number] | null = null;
  for (const [id, r] of entries) {
    if (r.stopped !== null) continue;
    const t = r.timestamp ?? 0;
    if (best === null || t > best[1]) best = [id, t];
  }
  return best?.[0] ?? null;
}

export type ProcessTarget = { processName: string } | { pid: number };

// The "Other process" text: all decimal digits (trimmed) is a process id; anything else is an
// executable name, with ".exe" added unless it already ends so in any letter case.
export function processTargetOf(manual: string): ProcessTarget {
  const t = manual.trim();
  if (/^[0-9]+$/.test(t)) return { pid: Number(t) };
  return { processName: /\.exe$/i.test(t) ? t : `${t}.exe` };
}

export const clockText = (seconds: number): string => {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
};

export type Progress =
  | { phase: "countdown"; remaining: number; fraction: number }
  | { phase: "recording"; recorded: number; total: number; fraction: number | null };

// The card's state at `now` for a capture that began at `startedAt` (local milliseconds).
export function captureProgress(now: number, startedAt: number, delay: number, time: number): Progress {
  const elapsed = Math.max(0, (Math.max(now, startedAt) - startedAt) / 1000);
  if (elapsed < delay) return { phase: "countdown", remaining: Math.ceil(delay - elapsed), fraction: elapsed / delay };
  let recorded = Math.floor(elapsed - delay);
  if (time > 0) recorded = Math.min(recorded, time);
  return { phase: "recording", recorded, total: time, fraction: time > 0 ? recorded / time : null };
}

// The game's uptime as hh:mm:ss (hours may grow past two digits), or null when the start time is
// not a date or lies ahead.
export function uptimeText(creationTime: string | null | undefined, now: number): string | null {
  if (!creationTime) return null;
  const start = Date.parse(creationTime);
  if (!Number.isFinite(start) || start > now) return null;
  const s = Math.floor((now - start) / 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}
