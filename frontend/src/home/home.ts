// The home page's rules: the greeting, the health bar's ticks and gradient, the game of the
// now-playing strip and the Optimizer chip.
import type { GameBoostState } from "../live-boost/runtime/activeGames";
import type { ComponentCard } from "../health/cards";
import type { HealthStatus } from "../health/issues";

// The first word of the user's name, or none: no name, the streamer mode on, or an e-mail address.
export function greetingName(name: string | null | undefined, streamerMode: boolean): string | null {
  if (streamerMode || !name || name.includes("@")) return null;
  const first = name.trim().split(/\s+/)[0];
  return first ? first : null;
}

// A component tile's figure: its rounded value and unit. With the reading missing the tile says
// so as a gauge card does, "Unknown" over the card's label ("Temperature"), and keeps the card's
// first reading that is known beside it (a CPU without a temperature sensor still shows its load).
export interface TileFigure {
  value: number | null;
  unit: string;
  missingLabel: string | null;
  aside: { label: string; value: number; unit: string } | null;
}

export function tileFigure(card: ComponentCard): TileFigure {
  if (card.value !== null && Number.isFinite(card.value))
    return { value: Math.round(card.value), unit: card.unit, missingLabel: null, aside: null };
  const left = card.meta.left;
  const aside =
    left.label && left.value !== null && Number.isFinite(left.value)
      ? { label: left.label, value: Math.round(left.value), unit: left.unit }
      : null;
  return { value: null, unit: "", missingLabel: card.label || null, aside };
}

export const displayedScore = (score: number) => Math.round(Math.min(100, Math.max(0, score)));

export const barTicks = 40;
// The tick of the score: never the first or last position, which are not drawn.
export function activeTick(score: number): number {
  return Math.min(barTicks - 2, Math.max(1, Math.round((displayedScore(score) / 100) * (barTicks - 1))));
}

export type TickHeight = "tall" | "middle" | "short";
export const tickHeight = (i: number, active: number): TickHeight =>
  i === active ? "tall" : i % 8 === 0 ? "middle" : "short";

interface Hsl {
  h: number;
  s: number;
  l: number;
}
const barStops: [number, Hsl][] = [
  [0, { h: 15, s: 85, l: 52 }],
  [0.5, { h: 285, s: 70, l: 50 }],
  [1, { h: 218, s: 85, l: 55 }],
];

// The colour at p (0..1) between the bar's stops, the hue taking the shorter way round.
export function barColor(p: number): Hsl {
  const x = Math.min(1, Math.max(0, p));
  let i = 0;
  while (i < barStops.length - 2 && x > barStops[i + 1]![0]) i++;
  const [p0, a] = barStops[i]!;
  const [p1, b] = barStops[i + 1]!;
  const t = (x - p0) / (p1 - p0);
  let dh = b.h - a.h;
  if (dh > 180) dh -= 360;
  if (dh < -180) dh += 360;
  const h = (((a.h + dh * t) % 360) + 360) % 360;
  const round = (v: number) => Math.round(v * 100) / 100;
  return { h: round(h), s: round(a.s + (b.s - a.s) * t), l: round(a.l + (b.l - a.l) * t) };
}

export function barGradient(): string {
  const stops = Array.from({ length: 21 }, (_, i) => {
    const { h, s, l } = barColor(i / 20);
    return `hsl(${h} ${s}% ${l}%) ${i * 5}%`;
  });
  return `linear-gradient(90deg, ${stops.join(", ")})`;
}

export interface RunningGame {
  key: string;
  title: string;
}

// The first boosted game, else the first; with the number of the other running games.
export function nowPlaying(
  games: RunningGame[],
  boost: Record<string, GameBoostState>,
): { game: RunningGame; boosted: boolean; more: number } | null {
  if (games.length === 0) return null;
  const game = games.find((g) => boost[g.key]?.isBoosted) ?? games[0]!;
  return { game, boosted: boost[game.key]?.isBoosted === true, more: games.length - 1 };
}

export type OptimizerChip = "running" | "upToDate" | "notRunYet";
export function optimizerChip(running: boolean, finished: boolean, lastOptimized: number | null): OptimizerChip {
  if (running) return "running";
  return finished || lastOptimized !== null ? "upToDate" : "notRunYet";
}

export const tileColors: Record<HealthStatus, string> = {
  good: "var(--brand-on-background-strong)",
  normal: "hsl(38 90% 62%)",
  bad: "hsl(15 85% 52%)",
};
