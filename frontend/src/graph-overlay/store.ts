// The graph overlay's settings and items, "graph_overlay": saved on every change and shared
// with the graph overlay window and the back-end; and the game each FPS or latency item
// follows, "graph_overlay_associations_no_persist", which only the back-end writes.
import { useEffect } from "react";
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { inShell, invoke, shellBridge } from "../shell/bridge/bridge";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { registerPersistedStore } from "../shell/stores/persisted";
import {
  defaultColours,
  presets,
  readColour,
  type Appearance,
  type GraphColours,
  type GraphStyle,
  type GridStyle,
  type PresetName,
  presetNames,
} from "./colour";
import { isGameSource } from "../overlay/sources";

export const graphOverlayId = 48712;
export const graphOverlayTarget = { External: graphOverlayId } as const;

export interface GraphItem {
  id: number;
  label: string;
  data_source: string;
  index: number;
}

export interface GraphSettings {
  graphOverlayEnabled: boolean;
  position: [number, number];
  orientation: "vertical" | "horizontal";
  minGraphWidthRatio: number;
  minGraphHeightRatio: number;
  selectedMonitor: number;
  GridAppearance: Appearance<GridStyle>;
  GraphAppearance: Appearance<GraphStyle>;
  globalGraphColors: GraphColours;
  yAxis: "left" | "right" | "none";
  yAxisDomain: "auto" | "fixed";
  animationActive: boolean;
  hotkey: string;
  colorPreset: string;
  maxGraphPoints: number;
}

export interface GraphOverlayDocument {
  activeItems: Record<string, GraphItem>;
  settings: GraphSettings;
}

export const defaultSettings = (): GraphSettings => ({
  graphOverlayEnabled: false,
  position: [0, 0],
  orientation: "vertical",
  minGraphWidthRatio: 0.15,
  minGraphHeightRatio: 0.05,
  selectedMonitor: 0,
  ...defaultColours(),
  yAxis: "right",
  yAxisDomain: "auto",
  animationActive: false,
  hotkey: "Ctrl+Shift+R",
  colorPreset: "default",
  maxGraphPoints: 10,
});

export const defaultItems = (): Record<string, GraphItem> => ({
  "1": { id: 1, label: "CPU Temp", data_source: "CpuTemperature", index: 1 },
});

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isI32 = (v: unknown): v is number =>
  Number.isInteger(v) && (v as number) >= -0x80000000 && (v as number) <= 0x7fffffff;

function pick<T>(v: unknown, fallback: T, ok: (v: unknown) => boolean): T {
  return ok(v) ? (v as T) : fallback;
}
const among =
  (...values: string[]) =>
  (v: unknown) =>
    typeof v === "string" && values.includes(v);

function readAppearance<S extends string>(v: unknown, fallback: Appearance<S>, styles: readonly S[]): Appearance<S> {
  if (!isObject(v)) return fallback;
  return {
    style: pick(v.style, fallback.style, among(...styles)),
    color: readColour(v.color, fallback.color),
    opacity: finite(v.opacity) ? Math.min(1, Math.max(0, v.opacity)) : fallback.opacity,
  };
}

// Settings as stored, every missing or mistyped key taken from the defaults.
export function readSettings(v: unknown): GraphSettings {
  const d = defaultSettings();
  if (!isObject(v)) return d;
  const colours = isObject(v.globalGraphColors) ? v.globalGraphColors : {};
  const position =
    Array.isArray(v.position) && v.position.length === 2 && v.position.every(finite)
      ? ([v.position[0], v.position[1]] as [number, number])
      : d.position;
  return {
    graphOverlayEnabled: pick(v.graphOverlayEnabled, d.graphOverlayEnabled, (x) => typeof x === "boolean"),
    position,
    orientation: pick(v.orientation, d.orientation, among("vertical", "horizontal")),
    minGraphWidthRatio: pick(v.minGraphWidthRatio, d.minGraphWidthRatio, (x) => finite(x) && x > 0),
    minGraphHeightRatio: pick(v.minGraphHeightRatio, d.minGraphHeightRatio, (x) => finite(x) && x > 0),
    selectedMonitor: pick(v.selectedMonitor, d.selectedMonitor, (x) => Number.isInteger(x) && (x as number) >= 0),
    GridAppearance: readAppearance(v.GridAppearance, d.GridAppearance, ["solid", "dashed", "none"]),
    GraphAppearance: readAppearance(v.GraphAppearance, d.GraphAppearance, ["area", "line"]),
    globalGraphColors: {
      "line-stroke": readColour(colours["line-stroke"], d.globalGraphColors["line-stroke"]),
      "yAxis-label": readColour(colours["yAxis-label"], d.globalGraphColors["yAxis-label"]),
      label: readColour(colours.label, d.globalGraphColors.label),
    },
    yAxis: pick(v.yAxis, d.yAxis, among("left", "right", "none")),
    yAxisDomain: pick(v.yAxisDomain, d.yAxisDomain, among("auto", "fixed")),
    animationActive: pick(v.animationActive, d.animationActive, (x) => typeof x === "boolean"),
    hotkey: pick(v.hotkey, d.hotkey, (x) => typeof x === "string"),
    colorPreset: pick(v.colorPreset, d.colorPreset, (x) => typeof x === "string"),
    maxGraphPoints: pick(v.maxGraphPoints, d.maxGraphPoints, (x) => Number.isInteger(x) && (x as number) > 0),
  };
}

// Items as stored: one with a non-integer id is dropped, other missing fields are filled.
export function readItems(v: unknown): Record<string, GraphItem> {
  if (!isObject(v)) return defaultItems();
  const out: Record<string, GraphItem> = {};
  for (const raw of Object.values(v)) {
    if (!isObject(raw) || !isI32(raw.id)) continue;
    out[String(raw.id)] = {
      id: raw.id,
      label: typeof raw.label === "string" ? raw.label : "",
      data_source: typeof raw.data_source === "string" ? raw.data_source : "CpuTemperature",
      index: finite(raw.index) ? raw.index : Object.keys(out).length + 1,
    };
  }
  return out;
}

export function readDocument(doc: Record<string, unknown>): GraphOverlayDocument {
  return {
    activeItems: "activeItems" in doc ? readItems(doc.activeItems) : defaultItems(),
    settings: readSettings(doc.settings),
  };
}

export const sortedItems = (items: Record<string, GraphItem>): GraphItem[] =>
  Object.values(items).sort((a, b) => a.index - b.index);

// ---- associations ----

export interface AssociationsDocument {
  associatedGames: Record<string, string>;
}

export function readAssociations(doc: Record<string, unknown>): AssociationsDocument {
  const games = isObject(doc.associatedGames) ? doc.associatedGames : {};
  return {
    associatedGames: Object.fromEntries(
      Object.entries(games).filter((e): e is [string, string] => typeof e[1] === "string"),
    ),
  };
}

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface GraphOverlayStores {
  overlay: StoreApi<GraphOverlayDocument>;
  associations: StoreApi<AssociationsDocument>;
  updateSettings(change: Partial<GraphSettings> | ((s: GraphSettings) => Partial<GraphSettings>)): void;
  applyPreset(name: PresetName): void;
  handleAddItem(): void;
  handleUpdateItem(id: number, changes: Partial<Omit<GraphItem, "id">>): void;
  // Each resolves false when the association command failed (the row shows "Update failed").
  updateItemDataSource(id: number, source: string, running: readonly string[]): Promise<boolean>;
  handleRemoveItem(id: number): Promise<boolean>;
  setActiveItems(items: Record<string, GraphItem>): void;
  setAssociatedGame(id: number, game: string, source: string): Promise<boolean>;
  removeAssociatedGame(id: number, source: string): Promise<boolean>;
  // Reorders the items shown by index (the dragged one takes the target's place) and
  // re-indexes them all from 0 in one change.
  dropItem(activeId: number, overId: number): void;
}

export interface StoreDeps {
  invoke: Invoke;
  newId(): number;
  log(line: string): void;
}

export const randomI32 = (): number => (crypto.getRandomValues(new Int32Array(1))[0] ?? 0) || 1;

export function createGraphOverlayStores(deps: StoreDeps): GraphOverlayStores {
  const overlay = createStore<GraphOverlayDocument>(() => ({
    activeItems: defaultItems(),
    settings: defaultSettings(),
  }));
  const associations = createStore<AssociationsDocument>(() => ({ associatedGames: {} }));
  const setItems = (f: (items: Record<string, GraphItem>) => Record<string, GraphItem>) =>
    overlay.setState((s) => ({ activeItems: f(s.activeItems) }));

  // The command first; only after it succeeded does the page show the entry in its own copy
  // (the back-end's write of the document follows through the store sync and wins).
  const associate = async (id: number, game: string | null, source: string): Promise<boolean> => {
    try {
      await deps.invoke("set_graph_overlay_item_game", { id, game, dataSource: source });
    } catch (error) {
      deps.log(`[GraphOverlay] set_graph_overlay_item_game failed: ${errorText(error)}`);
      return false;
    }
    associations.setState((s) => {
      const next = { ...s.associatedGames };
      if (game === null) delete next[String(id)];
      else next[String(id)] = game;
      return { associatedGames: next };
    });
    return true;
  };

  const stores: GraphOverlayStores = {
    overlay,
    associations,
    updateSettings: (change) =>
      overlay.setState((s) => ({
        settings: { ...s.settings, ...(typeof change === "function" ? change(s.settings) : change) },
      })),
    applyPreset: (name) => stores.updateSettings({ colorPreset: name, ...presets[name]() }),
    handleAddItem: () =>
      setItems((items) => {
        let id = deps.newId();
        while (String(id) in items) id = deps.newId();
        return {
          ...items,
          [String(id)]: { id, label: "", data_source: "CpuTemperature", index: Object.keys(items).length + 1 },
        };
      }),
    handleUpdateItem: (id, changes) =>
      setItems((items) => {
        const item = items[String(id)];
        return item ? { ...items, [String(id)]: { ...item, ...changes, id } } : items;
      }),
    updateItemDataSource: async (id, source, running) => {
      const item = overlay.getState().activeItems[String(id)];
      if (!item) return false;
      const old = item.data_source;
      stores.handleUpdateItem(id, { data_source: source });
      if (!isGameSource(source)) return stores.removeAssociatedGame(id, source);
      if (isGameSource(old)) return true;
      const first = [...running].sort()[0];
      return first === undefined
        ? stores.removeAssociatedGame(id, source)
        : stores.setAssociatedGame(id, first, source);
    },
    handleRemoveItem: async (id) => {
      const item = overlay.getState().activeItems[String(id)];
      if (!item) return false;
      setItems((items) => {
        const next = { ...items };
        delete next[String(id)];
        return next;
      });
      return isGameSource(item.data_source) ? stores.removeAssociatedGame(id, item.data_source) : true;
    },
    setActiveItems: (items) => overlay.setState({ activeItems: items }),
    setAssociatedGame: async (id, game, source) => {
      if (!isGameSource(source)) {
        deps.log(`Graph overlay item ${id} is not a game source`);
        return false;
      }
      return associate(id, game, source);
    },
    removeAssociatedGame: (id, source) => associate(id, null, source),
    dropItem: (activeId, overId) => {
      const list = sortedItems(overlay.getState().activeItems);
      const from = list.findIndex((i) => i.id === activeId);
      const to = list.findIndex((i) => i.id === overId);
      if (from < 0 || to < 0 || from === to) return;
      const [moved] = list.splice(from, 1);
      list.splice(to, 0, moved!);
      stores.setActiveItems(Object.fromEntries(list.map((item, index) => [String(item.id), { ...item, index }])));
    },
  };
  return stores;
}

// ---- the window's stores, synchronised ----

// Outside the shell the simulated back-end learns the overlay commands before the first call.
let simulatedReady: Promise<void> | null = null;
export const call = async <T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> => {
  if (!shellBridge()) {
    simulatedReady ??= import("../overlay/simulated").then((m) => m.registerOverlayCommands());
    await simulatedReady;
  }
  return invoke<T>(command, args);
};

export const graphOverlayStores = createGraphOverlayStores({
  invoke: (command, args) => call(command, args),
  newId: randomI32,
  log: (line) => {
    console.error(line);
    safeLogError(line);
  },
});

const overlayHandle = registerPersistedStore("graph_overlay", graphOverlayStores.overlay, {
  beforeApply: readDocument,
});
const associationsHandle = registerPersistedStore(
  "graph_overlay_associations_no_persist",
  graphOverlayStores.associations,
  {
    saveOnChange: false,
    save: false,
    beforeApply: readAssociations,
  },
);

let following: Promise<void> | null = null;
export function followGraphOverlay(): Promise<void> {
  following ??= (async () => {
    if (inShell()) await invoke("plugin:store-sync|allow_sync", { stores: ["graph_overlay_associations_no_persist"] });
    await Promise.all([overlayHandle.start(), associationsHandle.start()]);
  })().catch((error: unknown) => {
    following = null;
    safeLogError(`failed to follow graph_overlay: ${errorText(error)}`);
  });
  return following;
}

export function useGraphOverlay<T>(select: (s: GraphOverlayDocument) => T): T {
  useEffect(() => {
    void followGraphOverlay();
  }, []);
  return useStore(graphOverlayStores.overlay, select);
}

export function useGraphAssociations(): Record<string, string> {
  useEffect(() => {
    void followGraphOverlay();
  }, []);
  return useStore(graphOverlayStores.associations, (s) => s.associatedGames);
}

export { presetNames };
