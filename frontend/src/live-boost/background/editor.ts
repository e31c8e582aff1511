// The rules of the custom Background Control preset editor: which services are protected, tier
// seeding, the add rules of the chips, the core choice and the running-app picker's list.
import { presetDefinitionsMismatch, type BackgroundControlPresetDefinitions } from "../../contract/app_records";
import type { CpuThreadStatus } from "../../contract/cpu_topology";
import type { ProcessEntry } from "../advanced/processSnapshot";
import { readThreadStatus } from "../advanced/threadStatus";
import { processKey } from "../keys";
import { failureText, logTo, type RuntimeBridge } from "../runtime/bridge";

export type PresetKind = "isolation" | "serviceControl";

export const definitionsLogPrefix = "[CustomPresetsManager] preset definitions unavailable: ";
export const coresLogPrefix = "[IsolationCpuAllocation] CPU topology unavailable: ";

// The back-end's tier lists, or null (logged) when the call fails or answers something else.
export async function loadPresetDefinitions(bridge: RuntimeBridge): Promise<BackgroundControlPresetDefinitions | null> {
  try {
    const answer = await bridge.invoke("get_background_control_preset_definitions");
    const mismatch = presetDefinitionsMismatch(answer);
    if (mismatch !== null) throw new Error(`invalid preset definitions: ${mismatch}`);
    return answer as BackgroundControlPresetDefinitions;
  } catch (error) {
    logTo(bridge, failureText(definitionsLogPrefix, error));
    return null;
  }
}

// --- Protected services --------------------------------------------------------------------------

const isPattern = (name: string) => name.endsWith("_*");

function entryMatches(entry: string, name: string): boolean {
  const a = entry.trim().toLowerCase();
  if (a === "") return false;
  if (isPattern(a)) {
    const b = a.slice(0, -1);
    if (isPattern(name)) {
      const p = name.slice(0, -1);
      return p.startsWith(b) || b.startsWith(p);
    }
    return name === a.slice(0, -2) || (name.length > b.length && name.startsWith(b));
  }
  if (isPattern(name)) {
    const p = name.slice(0, -1);
    return a.length > p.length && a.startsWith(p);
  }
  return name === a;
}

export function isProtectedService(name: string, protectedEntries: readonly string[]): boolean {
  const n = name.trim().toLowerCase();
  if (n === "") return false;
  return protectedEntries.some((entry) => entryMatches(entry, n));
}

export const protectedOf = (defs: BackgroundControlPresetDefinitions | null): readonly string[] =>
  defs?.serviceControl.protected ?? [];

// --- Tier seeding ----------------------------------------------------------------------------------

export const isolationSeedTiers = ["standard", "creator", "extreme"] as const;
export const serviceSeedTiers = ["recommended", "aggressive", "maximum"] as const;
export type SeedTier = (typeof isolationSeedTiers)[number] | (typeof serviceSeedTiers)[number];

export interface PresetLists {
  processes: string[];
  services: string[];
}

// The lists a tier puts into the editor: an isolation tier replaces both lists, a Service Control
// tier only the services; protected names never enter.
export function seededLists(
  defs: BackgroundControlPresetDefinitions,
  kind: PresetKind,
  tier: SeedTier,
  current: PresetLists,
): PresetLists {
  const guard = defs.serviceControl.protected;
  const keep = (names: readonly string[]) => uniqueServices(names.filter((n) => !isProtectedService(n, guard)));
  if (kind === "isolation") {
    const t = defs.isolation[tier as (typeof isolationSeedTiers)[number]];
    return { processes: uniqueProcesses(t.processes), services: keep(t.services) };
  }
  return {
    processes: current.processes,
    services: keep(defs.serviceControl[tier as (typeof serviceSeedTiers)[number]]),
  };
}

// The common-service checklist: the widest tier's services, then the protected names, once each
// (case-insensitive), protected rows marked.
export function commonServiceOptions(
  defs: BackgroundControlPresetDefinitions | null,
  kind: PresetKind,
): { name: string; protected: boolean }[] {
  if (!defs) return [];
  const widest = kind === "isolation" ? defs.isolation.extreme.services : defs.serviceControl.maximum;
  const guard = defs.serviceControl.protected;
  return uniqueServices([...widest, ...guard]).map((name) => ({ name, protected: isProtectedService(name, guard) }));
}

// --- Chips ----------------------------------------------------------------------------------------

function uniqueProcesses(names: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of names) {
    const name = raw.trim();
    const key = processKey(name);
    if (key === "" || seen.has(key)) continue;
    seen.add(key);
    out.push(name);
  }
  return out;
}

function uniqueServices(names: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of names) {
    const name = raw.trim();
    const key = name.toLowerCase();
    if (key === "" || seen.has(key)) continue;
    seen.add(key);
    out.push(name);
  }
  return out;
}

// Adds a process name unless its process key is empty or already listed.
export function addProcess(list: readonly string[], text: string): string[] {
  const name = text.trim();
  const key = processKey(name);
  if (key === "" || list.some((n) => processKey(n) === key)) return [...list];
  return [...list, name];
}

export const removeProcess = (list: readonly string[], name: string): string[] =>
  list.filter((n) => processKey(n) !== processKey(name));

export type ServiceAdd = { list: string[]; refused?: string };

// Adds a service name: a protected one is refused (with its trimmed text), a listed one ignored.
export function addService(list: readonly string[], text: string, protectedEntries: readonly string[]): ServiceAdd {
  const name = text.trim();
  if (name === "") return { list: [...list] };
  if (isProtectedService(name, protectedEntries)) return { list: [...list], refused: name };
  if (list.some((n) => n.toLowerCase() === name.toLowerCase())) return { list: [...list] };
  return { list: [...list, name] };
}

export const hasService = (list: readonly string[], name: string): boolean =>
  list.some((n) => n.toLowerCase() === name.trim().toLowerCase());

export const removeService = (list: readonly string[], name: string): string[] =>
  list.filter((n) => n.toLowerCase() !== name.trim().toLowerCase());

// --- Cores ----------------------------------------------------------------------------------------

export interface CpuCore {
  anchor: number;
  number: number;
  processors: number[];
}

export function coresOf(threads: readonly CpuThreadStatus[]): CpuCore[] {
  const byCore = new Map<number, number[]>();
  for (const t of threads) {
    const list = byCore.get(t.core) ?? [];
    list.push(t.logicalProcessor);
    byCore.set(t.core, list);
  }
  return [...byCore.entries()]
    .sort(([a], [b]) => a - b)
    .map(([, processors], i) => {
      const sorted = [...processors].sort((x, y) => x - y);
      return { anchor: sorted[0]!, number: i + 1, processors: sorted };
    });
}

// The machine's cores, or none (logged) when they cannot be read.
export async function loadCores(bridge: RuntimeBridge): Promise<CpuCore[]> {
  try {
    return coresOf(await readThreadStatus(bridge));
  } catch (error) {
    logTo(bridge, failureText(coresLogPrefix, error));
    return [];
  }
}

export const selectHalf = (cores: readonly CpuCore[]): number[] =>
  cores.slice(cores.length - Math.floor(cores.length / 2)).map((c) => c.anchor);

export interface CoreChoice {
  automatic: boolean;
  anchors: readonly number[];
  // null while the cores are being read.
  cores: readonly CpuCore[] | null;
}

// The anchors that count as selected: those of existing cores.
export const selectedAnchors = (choice: CoreChoice): number[] =>
  choice.cores ? choice.anchors.filter((a) => choice.cores!.some((c) => c.anchor === a)) : [];

export const missingSavedAnchors = (choice: CoreChoice): boolean =>
  choice.cores !== null &&
  choice.cores.length > 0 &&
  choice.anchors.some((a) => !choice.cores!.some((c) => c.anchor === a));

export function coreChoiceSavable(choice: CoreChoice): boolean {
  if (choice.automatic) return true;
  if (choice.anchors.length === 0 || choice.cores === null) return false;
  return choice.cores.length === 0 || selectedAnchors(choice).length > 0;
}

export const toggleAnchor = (anchors: readonly number[], anchor: number): number[] =>
  anchors.includes(anchor) ? anchors.filter((a) => a !== anchor) : [...anchors, anchor].sort((a, b) => a - b);

// --- Running-app picker ------------------------------------------------------------------------------

// Distinct names by process key (first written form), PIDs 0 and 4 left out, sorted and filtered
// case-insensitively.
export function runningAppNames(processes: readonly ProcessEntry[], search: string): string[] {
  const seen = new Set<string>();
  const names: string[] = [];
  for (const p of processes) {
    if (p.pid === 0 || p.pid === 4) continue;
    const key = processKey(p.name);
    if (key === "" || seen.has(key)) continue;
    seen.add(key);
    names.push(p.name);
  }
  const needle = search.trim().toLowerCase();
  return names
    .filter((n) => needle === "" || n.toLowerCase().includes(needle))
    .sort((a, b) => {
      const x = a.toLowerCase();
      const y = b.toLowerCase();
      return x < y ? -1 : x > y ? 1 : 0;
    });
}
