// The four tiles above the process table: one sample per new process list (the last 6 minutes,
// at most 60), one-minute trends against the sample nearest a minute back, and the processes
// started and exited over the last 5 minutes. A gap of more than 15 s between samples breaks the
// trend and the sparkline.
import { hiddenPids } from "./processTable";
import type { ProcessEntry } from "./processSnapshot";

export const sampleWindowMs = 360_000;
export const maxSamples = 60;
export const trendSpanMs = 60_000;
export const gapMs = 15_000;
export const churnWindowMs = 300_000;
export const minSparkPoints = 3;

export interface RamFigures {
  usedBytes: number;
  percent: number;
  totalBytes: number;
}

export interface TopApp {
  name: string;
  cpu: number;
  instances: number;
}

export interface ProcessSample {
  at: number;
  cpu: number | null;
  measured: number;
  count: number;
  ram: RamFigures | null;
  ids: Set<string>;
  top: TopApp | null;
}

const mb = 1024 * 1024;
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// The system snapshot's RAM record (megabytes and a usage percent), when it has one.
export function ramOf(system: unknown): RamFigures | null {
  const ram = (system as { ram?: { used?: unknown; usage?: unknown; total?: unknown } } | null)?.ram;
  if (!ram || !finite(ram.used) || !finite(ram.usage) || !finite(ram.total)) return null;
  return { usedBytes: ram.used * mb, percent: ram.usage, totalBytes: ram.total * mb };
}

export function sampleOf(at: number, all: readonly ProcessEntry[], ram: RamFigures | null): ProcessSample {
  const processes = all.filter((p) => !hiddenPids.has(p.pid));
  let sum = 0;
  let measured = 0;
  const byName = new Map<string, { cpu: number; measured: boolean; instances: number }>();
  for (const p of processes) {
    const entry = byName.get(p.name) ?? { cpu: 0, measured: false, instances: 0 };
    entry.instances++;
    if (p.average_cpu_percent !== null) {
      sum += p.average_cpu_percent;
      measured++;
      entry.cpu += p.average_cpu_percent;
      entry.measured = true;
    }
    byName.set(p.name, entry);
  }
  let top: TopApp | null = null;
  for (const [name, e] of byName) {
    if (!e.measured) continue;
    const cpu = Math.min(100, e.cpu);
    if (!top || cpu > top.cpu) top = { name, cpu, instances: e.instances };
  }
  return {
    at,
    cpu: measured > 0 ? Math.min(100, sum) : null,
    measured,
    count: processes.length,
    ram,
    ids: new Set(processes.map((p) => `${p.pid}:${p.name}`)),
    top,
  };
}

export function addSample(samples: readonly ProcessSample[], sample: ProcessSample): ProcessSample[] {
  const kept = samples.filter((s) => s.at >= sample.at - sampleWindowMs);
  kept.push(sample);
  return kept.slice(-maxSamples);
}

export type Trend = { direction: "up" | "down" | "steady"; delta: number } | null;

export function trendOf(
  samples: readonly ProcessSample[],
  value: (s: ProcessSample) => number | null,
  threshold: number,
): Trend {
  if (samples.length < 2) return null;
  const latest = samples[samples.length - 1]!;
  const now = value(latest);
  if (now === null) return null;
  const target = latest.at - trendSpanMs;
  let ref = -1;
  for (let i = 0; i < samples.length - 1; i++) {
    if (Math.abs(samples[i]!.at - target) > gapMs) continue;
    if (ref < 0 || Math.abs(samples[i]!.at - target) < Math.abs(samples[ref]!.at - target)) ref = i;
  }
  if (ref < 0) return null;
  const then = value(samples[ref]!);
  if (then === null) return null;
  for (let i = ref + 1; i < samples.length; i++) if (samples[i]!.at - samples[i - 1]!.at > gapMs) return null;
  const delta = now - then;
  return { direction: Math.abs(delta) < threshold ? "steady" : delta > 0 ? "up" : "down", delta };
}

// Started and exited over consecutive pairs of the last 5 minutes; a pair further apart than
// 15 s starts the count again.
export function churn(samples: readonly ProcessSample[]): { started: number; exited: number } {
  let started = 0;
  let exited = 0;
  if (samples.length === 0) return { started, exited };
  const since = samples[samples.length - 1]!.at - churnWindowMs;
  for (let i = 1; i < samples.length; i++) {
    const before = samples[i - 1]!;
    const after = samples[i]!;
    if (before.at < since) continue;
    if (after.at - before.at > gapMs) {
      started = 0;
      exited = 0;
      continue;
    }
    for (const id of after.ids) if (!before.ids.has(id)) started++;
    for (const id of before.ids) if (!after.ids.has(id)) exited++;
  }
  return { started, exited };
}

// A sparkline's points: null between two samples more than 15 s apart. Fewer than 3 values: none.
export function sparkline(
  samples: readonly ProcessSample[],
  value: (s: ProcessSample) => number | null,
): (number | null)[] | null {
  const points: (number | null)[] = [];
  let values = 0;
  samples.forEach((s, i) => {
    if (i > 0 && s.at - samples[i - 1]!.at > gapMs) points.push(null);
    const v = value(s);
    points.push(v);
    if (v !== null) values++;
  });
  return values >= minSparkPoints ? points : null;
}

export const metrics = {
  cpu: (s: ProcessSample) => s.cpu,
  memory: (s: ProcessSample) => s.ram?.percent ?? null,
  count: (s: ProcessSample) => s.count,
};
export const thresholds = { cpu: 1, memory: 0.5, count: 1 };
