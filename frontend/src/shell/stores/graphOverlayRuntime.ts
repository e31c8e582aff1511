// The graph overlay's live values, "graph_overlay_no_persist": the back-end's graph overlay
// runtime writes them, every page only reads them (never written from here, never saved).
// `gameMetrics` is keyed by the running game's key of the active-games map.
import { useEffect } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { inShell, invoke } from "../bridge/bridge";
import { errorText, safeLogError } from "../bridge/errors";
import { registerPersistedStore } from "./persisted";

export const systemMetricSources = [
  "CpuTemperature",
  "CpuLoad",
  "CpuFrequency",
  "CpuVoltage",
  "GpuTemperature",
  "GpuLoad",
  "GpuFrequency",
  "GpuVoltage",
  "RamLoad",
] as const;
export type SystemMetricSource = (typeof systemMetricSources)[number];

export interface GameMetrics {
  fps: number[];
  latency: number[];
}
export interface GraphOverlayRuntime {
  systemMetrics: Record<SystemMetricSource, number[]>;
  gameMetrics: Record<string, GameMetrics>;
}

const numbers = (v: unknown): number[] =>
  Array.isArray(v) ? v.filter((n): n is number => typeof n === "number" && Number.isFinite(n)) : [];

export function emptyRuntime(): GraphOverlayRuntime {
  return {
    systemMetrics: Object.fromEntries(
      systemMetricSources.map((s) => [s, []]),
    ) as unknown as GraphOverlayRuntime["systemMetrics"],
    gameMetrics: {},
  };
}

// A document as the back-end writes it, with anything that is not a number list dropped.
export function readRuntime(doc: Record<string, unknown>): GraphOverlayRuntime {
  const out = emptyRuntime();
  const system = doc.systemMetrics as Record<string, unknown> | undefined;
  if (typeof system === "object" && system !== null)
    for (const s of systemMetricSources) out.systemMetrics[s] = numbers(system[s]);
  const games = doc.gameMetrics as Record<string, unknown> | undefined;
  if (typeof games === "object" && games !== null && !Array.isArray(games))
    for (const [key, m] of Object.entries(games)) {
      const g = m as { fps?: unknown; latency?: unknown } | null;
      if (typeof g === "object" && g !== null)
        out.gameMetrics[key] = { fps: numbers(g.fps), latency: numbers(g.latency) };
    }
  return out;
}

export const graphOverlayRuntime = createStore<GraphOverlayRuntime>(emptyRuntime);
const handle = registerPersistedStore("graph_overlay_no_persist", graphOverlayRuntime, {
  saveOnChange: false,
  save: false,
  beforeApply: readRuntime,
});

// The program keeps this document from the windows until a page that reads it asks for it.
let following: Promise<void> | null = null;
export function followGraphOverlayRuntime(): Promise<void> {
  following ??= (async () => {
    if (inShell()) await invoke("plugin:store-sync|allow_sync", { stores: ["graph_overlay_no_persist"] });
    await handle.start();
  })().catch((error: unknown) => {
    following = null;
    safeLogError(`failed to follow graph_overlay_no_persist: ${errorText(error)}`);
  });
  return following;
}

// Starts following the document (once per window) when the first reader mounts.
export function useGraphOverlayRuntime<T>(select: (s: GraphOverlayRuntime) => T): T {
  useEffect(() => {
    void followGraphOverlayRuntime();
  }, []);
  return useStore(graphOverlayRuntime, select);
}

export const lastValue = (list: readonly number[] | undefined): number | null =>
  list && list.length > 0 ? list[list.length - 1]! : null;
