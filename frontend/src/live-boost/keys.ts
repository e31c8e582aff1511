// Names of processes and games as the live boost compares them, and the preset list rules.
// A process key is what the core director and the service match on: the executable's base name,
// lower-case, without ".exe"; an installed game is named by the key of its full path.

export interface InstalledGame {
  name: string;
  full_path?: string | null;
  icon?: string | null;
  category?: string;
}

export function processKey(text: string): string {
  let s = text.trim().replace(/^["']+|["']+$/g, "");
  s = s.replaceAll("\u0000", "");
  s = s.slice(Math.max(s.lastIndexOf("\\"), s.lastIndexOf("/")) + 1).trim();
  s = s.replace(/\.exe$/i, "").replace(/\.+$/, "");
  return s.toLowerCase();
}

export const gameKey = (game: InstalledGame): string =>
  processKey(typeof game.full_path === "string" && game.full_path !== "" ? game.full_path : game.name);

// One entry per game key; the first wins, but a bracketed name ("Game (Beta)") gives way to a
// later plain one.
export function dedupeInstalledGames<T extends InstalledGame>(games: readonly T[]): T[] {
  const byKey = new Map<string, T>();
  for (const game of games) {
    const key = gameKey(game);
    const first = byKey.get(key);
    if (!first) byKey.set(key, game);
    else if (first.name.includes("(") && !game.name.includes("(")) byKey.set(key, { ...first, name: game.name });
  }
  return [...byKey.values()];
}

// Process lists: trimmed, empties dropped, one entry per process key (the first form written).
export function normaliseProcessList(names: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of names) {
    const name = raw.trim();
    const key = processKey(name);
    if (name === "" || key === "" || seen.has(key)) continue;
    seen.add(key);
    out.push(name);
  }
  return out;
}

// Service lists: trimmed, empties dropped, one entry per exact text.
export function normaliseServiceList(names: readonly string[]): string[] {
  return [...new Set(names.map((n) => n.trim()).filter((n) => n !== ""))];
}
