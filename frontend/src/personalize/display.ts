// The display block's rules: the sizes and rates a monitor offers, the mode a menu choice takes,
// and whether the first two displays can swap resolutions.
import type { DisplayInfo, DisplayMode } from "../contract/personalize";

export interface Size {
  width: number;
  height: number;
}

// Distinct sizes in the order of the monitor's modes.
export function sizesOf(monitor: DisplayInfo): Size[] {
  const sizes: Size[] = [];
  for (const m of monitor.modes)
    if (!sizes.some((s) => s.width === m.width && s.height === m.height))
      sizes.push({ width: m.width, height: m.height });
  return sizes;
}

// Distinct rates at a size, highest first.
export function ratesAt(monitor: DisplayInfo, size: Size): number[] {
  const rates = new Set(
    monitor.modes.filter((m) => m.width === size.width && m.height === size.height).map((m) => m.refresh),
  );
  return [...rates].sort((a, b) => b - a);
}

// The mode a size choice takes: that size at the current rate, else at its highest rate.
export function modeForSize(monitor: DisplayInfo, size: Size): DisplayMode | null {
  const rates = ratesAt(monitor, size);
  if (rates.length === 0) return null;
  return { ...size, refresh: rates.includes(monitor.refresh) ? monitor.refresh : rates[0]! };
}

// The highest rate at the current size when it beats the current one.
export function fasterRate(monitor: DisplayInfo): number | null {
  const top = ratesAt(monitor, monitor)[0];
  return top !== undefined && top > monitor.refresh ? top : null;
}

// The mode of `modes` that best shows `target`: the exact size and rate, else the same size at
// the closest rate.
export function bestMode(modes: readonly DisplayMode[], target: DisplayMode): DisplayMode | null {
  const sameSize = modes.filter((m) => m.width === target.width && m.height === target.height);
  const exact = sameSize.find((m) => m.refresh === target.refresh);
  if (exact) return exact;
  let best: DisplayMode | null = null;
  for (const m of sameSize)
    if (!best || Math.abs(m.refresh - target.refresh) < Math.abs(best.refresh - target.refresh)) best = m;
  return best;
}

export const byNumber = (monitors: readonly DisplayInfo[]): DisplayInfo[] =>
  [...monitors].sort((a, b) => a.number - b.number);

// Whether the first two displays by number can take each other's mode (null: fewer than two).
export function canSwap(monitors: readonly DisplayInfo[]): boolean | null {
  const [a, b] = byNumber(monitors);
  if (!a || !b) return null;
  return bestMode(a.modes, b) !== null && bestMode(b.modes, a) !== null;
}

// Typed night-light strength counts when it reads as a whole number (the store clamps it);
// leaving the field shows the accepted value again.
export function parseStrength(text: string): number | null {
  return /^\s*[+-]?\d+\s*$/.test(text) ? Number.parseInt(text, 10) : null;
}
