// The optimize page's rules that are not layout: debloat candidates, search and "Select all",
// the freed-space counter, the priority-separation field and the tweak group badges.
import { formatFixed } from "../shell/i18n/format";
import {
  debloatDisplayName,
  isDebloatCandidate,
  maxPrioritySeparation,
  type BooleanTweakKey,
  type OptimizerConfig,
} from "./config";

export const recentlyOptimizedSeconds = 604_800;
export const defaultPrioritySeparation = 42;

export const debloatCandidates = (programs: readonly string[]) => [...new Set(programs.filter(isDebloatCandidate))];

export function filterCandidates(candidates: readonly string[], search: string): string[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return [...candidates];
  return candidates.filter(
    (n) => n.toLowerCase().includes(needle) || debloatDisplayName(n).toLowerCase().includes(needle),
  );
}

// Deselects the filtered candidates when all of them are selected, else adds them all.
export function toggleSelectAll(selected: readonly string[], filtered: readonly string[]): string[] {
  const chosen = new Set(selected);
  if (filtered.length > 0 && filtered.every((n) => chosen.has(n))) return selected.filter((n) => !filtered.includes(n));
  return [...selected, ...filtered.filter((n) => !chosen.has(n))];
}

export const selectedCandidates = (selected: readonly string[], candidates: readonly string[]) =>
  selected.filter((n) => candidates.includes(n));

// With the active language's decimal sign: "0.0 GB" in English, "0,0 GB" in German.
export const freedText = (count: number) => `${formatFixed((125 * count) / 1024, 1)} GB`;

// Input truncated to an integer and clamped to the unsigned 32-bit range; null for no number.
export function prioritySeparationInput(value: number | string): number | null {
  const n = typeof value === "number" ? value : Number(value);
  if (!Number.isFinite(n) || (typeof value === "string" && value.trim() === "")) return null;
  return Math.min(maxPrioritySeparation, Math.max(0, Math.trunc(n)));
}

export const hexText = (value: number) => `0x${value.toString(16).toUpperCase()}`;
export const prioritySeparationText = (value: number) => `${value} (${hexText(value)})`;

export const isWindows11 = (caption: string | null | undefined) => (caption ?? "").includes("11");

export const optimizedRecently = (lastOptimized: number | null, nowSeconds: number) =>
  lastOptimized !== null && lastOptimized > nowSeconds - recentlyOptimizedSeconds;

export type BadgeTone = "success" | "warning" | "neutral";
export function groupBadge(
  config: OptimizerConfig,
  tweaks: readonly { key: BooleanTweakKey; recommended: boolean }[],
): { optimized: number; total: number; tone: BadgeTone } {
  const optimized = tweaks.filter((t) => config[t.key] === t.recommended).length;
  const tone = optimized === tweaks.length ? "success" : optimized > 0 ? "warning" : "neutral";
  return { optimized, total: tweaks.length, tone };
}
