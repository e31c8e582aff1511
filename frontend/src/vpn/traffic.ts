// Traffic samples from `interface_data`: the first peer's byte counters become the totals and,
// against the previous reading, a rate sample (bytes per second). A counter that went down (the
// tunnel was rebuilt) clears the samples instead of giving a negative rate.
export const maxSamples = 48;

export interface TrafficSample {
  atMs: number;
  download: number;
  upload: number;
}

export interface Traffic {
  samples: TrafficSample[];
  totals: { rx: number; tx: number } | null;
  last: { atMs: number; rx: number; tx: number } | null;
}

export const emptyTraffic: Traffic = { samples: [], totals: null, last: null };

// The first peer's counters of an `interface_data` payload, or null.
export function peerCounters(payload: unknown): { rx: number; tx: number } | null {
  const peers = (payload as { peers?: unknown } | null)?.peers;
  if (typeof peers !== "object" || peers === null) return null;
  const first = Object.values(peers as Record<string, unknown>)[0] as
    { rx_bytes?: unknown; tx_bytes?: unknown } | undefined;
  if (!first || typeof first.rx_bytes !== "number" || typeof first.tx_bytes !== "number") return null;
  return { rx: first.rx_bytes, tx: first.tx_bytes };
}

export function addReading(t: Traffic, rx: number, tx: number, atMs: number): Traffic {
  const totals = { rx, tx };
  const last = { atMs, rx, tx };
  if (t.last === null) return { samples: t.samples, totals, last };
  if (rx < t.last.rx || tx < t.last.tx) return { samples: [], totals, last };
  const seconds = (atMs - t.last.atMs) / 1000;
  if (seconds <= 0) return { samples: t.samples, totals, last: t.last };
  const sample = { atMs, download: (rx - t.last.rx) / seconds, upload: (tx - t.last.tx) / seconds };
  return { samples: [...t.samples, sample].slice(-maxSamples), totals, last };
}

// Bar heights in percent for the 48 slots, oldest left: empty slots (all of them while nothing
// is shown) count as 0; every bar is at least 2 % high, scaled to the largest rate (at least 1).
export const minBarPercent = 2;
export function barHeights(samples: readonly TrafficSample[], show: boolean): number[] {
  const slots = new Array<number>(maxSamples).fill(minBarPercent);
  if (!show) return slots;
  const recent = samples.slice(-maxSamples);
  const top = Math.max(1, ...recent.map((s) => s.download));
  const offset = maxSamples - recent.length;
  recent.forEach((s, i) => (slots[offset + i] = Math.max(minBarPercent, (s.download / top) * 100)));
  return slots;
}
