// The arithmetic of the My PC gauges and the formats of their values: pure, so the pages only
// draw what these return.
import { formatDecimal } from "../shell/i18n/format";
import type { HealthStatus } from "../health/issues";

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// A meta value's arc beside the overview dial: 180° for the whole range; a missing value counts
// as the range's minimum.
export function metaArcDegrees(value: number | null, min: number, max: number): number {
  if (!(max > min)) return 0;
  return 180 * clamp01(((finite(value) ? value : min) - min) / (max - min));
}

// Full scale of a dial by its unit: percentages by value, temperatures against 105 °C (221 °F).
export function dialFill(value: number | null, unit: string): number {
  if (!finite(value)) return 0;
  const full = unit === "°C" ? 105 : unit === "°F" ? 221 : 100;
  return clamp01(value / full);
}

export const linearGaugeTicks = (width: number) => Math.max(4, Math.round((Math.min(width, 128) - 16) / 6) + 1);
export const barGaugeTicks = (width: number | null) =>
  width === null ? 48 : Math.max(8, Math.round((width - 16) / 12) + 1);

// A bar gauge's colour: a named tone, or a hue range drawn as a gradient along the bar.
export type GaugeTone = "success" | "neutral" | "danger" | "blue" | "orange";
export const toneHues: Partial<Record<GaugeTone, [number, number]>> = { blue: [200, 240], orange: [20, 60] };

export const cpuClockTone = (p: number): GaugeTone => (p > 75 ? "blue" : p > 50 ? "orange" : "danger");
const below =
  (success: number, neutral: number) =>
  (p: number): GaugeTone =>
    p < success ? "success" : p < neutral ? "neutral" : "danger";
export const gpuGaugeTone = below(50, 75);
export const ramCachedTone = below(20, 40);
export const storageActivityTone = below(40, 70);

export const healthColor: Record<HealthStatus, string> = {
  good: "var(--brand-solid-strong)",
  normal: "var(--mantine-color-orange-5)",
  bad: "var(--mantine-color-red-6)",
};
export const healthDot: Record<HealthStatus, string> = {
  good: "var(--mantine-color-teal-5)",
  normal: "var(--mantine-color-orange-5)",
  bad: "var(--mantine-color-red-5)",
};

// Fixed decimals in the active language's digits.
export const fixed = (v: number, decimals: number) => formatDecimal(v, decimals, decimals);

export const GiB = 2 ** 30;

// Drive sizes: TB from 1024 GB up (two decimals), GB from 1 GB up (one), else whole MB.
export function driveSize(bytes: number | null | undefined): string | null {
  if (!finite(bytes)) return null;
  const g = bytes / GiB;
  if (g >= 1024) return `${fixed(g / 1024, 2)} TB`;
  if (g >= 1) return `${fixed(g, 1)} GB`;
  return `${fixed(bytes / 1048576, 0)} MB`;
}

// Transferred data in MB: GB with two decimals from 1024 MB up, else MB with one.
export function transferred(mb: number | null | undefined): string | null {
  if (!finite(mb)) return null;
  return mb >= 1024 ? `${fixed(mb / 1024, 2)} GB` : `${fixed(mb, 1)} MB`;
}

export function maximumLinkSpeed(mbps: number | null | undefined): string | null {
  if (!finite(mbps)) return null;
  return mbps < 1000 ? `${fixed(mbps, 0)} Mbps` : `${fixed(mbps / 1000, 1)} Gbps`;
}

// The negotiated receive and transmit rates (bits per second) in whole Mbps.
export function negotiatedLinkSpeed(pair: readonly (number | null)[] | null | undefined): string | null {
  if (!pair || pair.length < 2 || !finite(pair[0]) || !finite(pair[1])) return null;
  return `${fixed(pair[0] / 1e6, 0)} / ${fixed(pair[1] / 1e6, 0)} Mbps`;
}

// A live speed in Mbps: below 1 Mbps in Kbps.
export function liveSpeed(mbps: number | null | undefined): { value: string; unit: "Kbps" | "Mbps" } | null {
  if (!finite(mbps)) return null;
  return mbps < 1 ? { value: fixed(mbps * 1000, 1), unit: "Kbps" } : { value: fixed(mbps, 1), unit: "Mbps" };
}

// The used share of a drive and its text "{used} / {capacity}" in drive sizes.
export function capacityBar(
  capacity: number | null | undefined,
  used: number | null | undefined,
  cardValue: number | null,
): { percent: number | null; text: string | null } {
  const known = finite(capacity) && capacity > 0;
  const percent = known ? ((finite(used) ? used : 0) / capacity) * 100 : cardValue;
  const usedText = driveSize(used);
  const capacityText = known ? driveSize(capacity) : null;
  return { percent, text: usedText && capacityText ? `${usedText} / ${capacityText}` : null };
}

// The clock gauge's share: the clock against the full scale (4 GHz when the CPU reports none).
export function clockPercent(ghz: number | null, maximumGhz: number): number {
  const full = maximumGhz > 0 ? maximumGhz : 4;
  return finite(ghz) ? Math.min(100, Math.max(0, (ghz / full) * 100)) : 0;
}
