// The CPU activity map: which logical processors the live boost assigned to the game, to isolated
// background apps and to service hosts, laid out by shared L3 cache and core.
import type { CpuThreadStatus } from "../../contract/cpu_topology";
import { maskBits, processorTopology, type CpuLayout } from "../masks";
import type { GameBoostState } from "../runtime/activeGames";

// Masks longer than this many hexadecimal digits are not read as game masks.
export const longestGameMaskDigits = 32;

export interface Assignments {
  game: Set<number>;
  background: Set<number>;
  services: Set<number>;
}

const digitCount = (mask: string) => {
  const t = mask.trim();
  return t.length > 1 && t[0] === "0" && (t[1] === "x" || t[1] === "X") ? t.length - 2 : t.length;
};

function union(masks: readonly (string | null | undefined)[], longest = Infinity): Set<number> {
  const out = new Set<number>();
  for (const m of masks) {
    if (typeof m !== "string") continue;
    const digits = digitCount(m);
    if (digits > longest) continue;
    for (const id of maskBits(m, digits * 4)) out.add(id);
  }
  return out;
}

export function assignments(
  boostStates: Readonly<Record<string, GameBoostState>>,
  isolation: { active: boolean; cpuSetMasks: readonly string[]; serviceCpuSetMasks: readonly string[] },
): Assignments {
  const boosted = Object.values(boostStates)
    .filter((s) => s.isBoosted)
    .map((s) => s.mask);
  return {
    game: union(boosted, longestGameMaskDigits),
    background: isolation.active ? union(isolation.cpuSetMasks) : new Set(),
    services: isolation.active ? union(isolation.serviceCpuSetMasks) : new Set(),
  };
}

export const assignedCount = (a: Assignments): number => new Set([...a.game, ...a.background, ...a.services]).size;

export type Tag = "game" | "background" | "services" | "parked";
export const tagOrder: readonly Tag[] = ["game", "background", "services", "parked"];

export interface ProcessorRow {
  id: number;
  tags: Tag[];
}
export interface CoreCard {
  core: number;
  number: number;
  // The layout all its threads share, or its efficiency class on a machine with several.
  layout: { name: string } | { efficiencyClass: number } | null;
  rows: ProcessorRow[];
}
export interface CacheGroup {
  cache: number;
  number: number;
  cores: CoreCard[];
}

export function tagsOf(id: number, parked: boolean, a: Assignments): Tag[] {
  const tags: Tag[] = [];
  if (a.game.has(id)) tags.push("game");
  if (a.background.has(id)) tags.push("background");
  if (a.services.has(id)) tags.push("services");
  if (parked) tags.push("parked");
  return tags;
}

// Threads by core (ascending, numbered from 1), cores by the cache of their first thread.
export function activityMap(
  threads: readonly CpuThreadStatus[],
  layouts: readonly CpuLayout[],
  a: Assignments,
): CacheGroup[] {
  if (threads.length === 0) return [];
  const highest = Math.max(...threads.map((t) => t.logicalProcessor));
  const names = processorTopology(
    layouts,
    Array.from({ length: highest + 1 }, (_, i) => i),
  );
  const severalClasses = new Set(threads.map((t) => t.efficiencyClass)).size > 1;
  const byCore = new Map<number, CpuThreadStatus[]>();
  for (const t of threads) {
    const list = byCore.get(t.core);
    if (list) list.push(t);
    else byCore.set(t.core, [t]);
  }
  const groups = new Map<number, CoreCard[]>();
  [...byCore.keys()]
    .sort((x, y) => x - y)
    .forEach((core, i) => {
      const list = byCore.get(core)!;
      const shared = new Set(list.map((t) => names.get(t.logicalProcessor)));
      const name = shared.size === 1 ? [...shared][0]! : "Unknown";
      const card: CoreCard = {
        core,
        number: i + 1,
        layout: name !== "Unknown" ? { name } : severalClasses ? { efficiencyClass: list[0]!.efficiencyClass } : null,
        rows: list.map((t) => ({ id: t.logicalProcessor, tags: tagsOf(t.logicalProcessor, t.parked, a) })),
      };
      const cache = list[0]!.lastLevelCache;
      const cards = groups.get(cache);
      if (cards) cards.push(card);
      else groups.set(cache, [card]);
    });
  return [...groups.keys()]
    .sort((x, y) => x - y)
    .map((cache, i) => ({ cache, number: i + 1, cores: groups.get(cache)! }));
}

export const coreCount = (threads: readonly CpuThreadStatus[]): number => new Set(threads.map((t) => t.core)).size;
