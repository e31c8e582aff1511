import { describe, expect, it, vi } from "vitest";
import {
  createGraphOverlayStores,
  defaultItems,
  defaultSettings,
  readDocument,
  sortedItems,
  type GraphItem,
} from "./store";

function setup(fail: (command: string, args?: Record<string, unknown>) => boolean = () => false) {
  const calls: { command: string; args?: Record<string, unknown> }[] = [];
  let next = 100;
  const log = vi.fn();
  const stores = createGraphOverlayStores({
    invoke: async (command, args) => {
      calls.push({ command, args });
      if (fail(command, args)) throw "overlay unavailable";
      return null;
    },
    newId: () => next++,
    log,
  });
  return {
    stores,
    calls,
    log,
    item: (id: number) => stores.overlay.getState().activeItems[String(id)],
    games: () => stores.associations.getState().associatedGames,
  };
}

describe("the stored document", () => {
  it("fills missing and mistyped keys from the defaults and drops items without an integer id", () => {
    const doc = readDocument({
      activeItems: {
        a: { id: 1.5, label: "x", data_source: "CpuLoad", index: 0 },
        b: { id: 7, label: 3, data_source: "Fps", index: 2 },
        c: { id: "8" },
        d: { id: 9, data_source: "Mystery", index: 1 },
      },
      settings: {
        orientation: "diagonal",
        maxGraphPoints: 20,
        position: [0.5],
        GraphAppearance: { style: "line" },
        yAxis: "left",
      },
    });
    expect(Object.keys(doc.activeItems).sort()).toEqual(["7", "9"]);
    expect(doc.activeItems["7"]).toEqual({ id: 7, label: "", data_source: "Fps", index: 2 });
    expect(doc.activeItems["9"]!.data_source).toBe("Mystery");
    const d = defaultSettings();
    expect(doc.settings).toEqual({
      ...d,
      maxGraphPoints: 20,
      yAxis: "left",
      GraphAppearance: { ...d.GraphAppearance, style: "line" },
    });
  });

  it("gives a fresh store the default item and settings", () => {
    expect(readDocument({})).toEqual({ activeItems: defaultItems(), settings: defaultSettings() });
    expect(readDocument({ activeItems: {} }).activeItems).toEqual({});
  });
});

describe("item operations", () => {
  it("adds an item after the others and re-indexes all from 0 on a drop", () => {
    const { stores, item } = setup();
    stores.handleAddItem();
    stores.handleAddItem();
    expect(item(100)).toEqual({ id: 100, label: "", data_source: "CpuTemperature", index: 2 });
    expect(item(101)!.index).toBe(3);
    stores.dropItem(101, 1);
    expect(sortedItems(stores.overlay.getState().activeItems).map((i: GraphItem) => [i.id, i.index])).toEqual([
      [101, 0],
      [1, 1],
      [100, 2],
    ]);
  });

  it("binds, keeps and unbinds the game as the source moves between game and system sources", async () => {
    const { stores, calls, games } = setup();
    stores.handleUpdateItem(1, { data_source: "CpuLoad" });
    expect(await stores.updateItemDataSource(1, "Fps", ["b.exe", "a.exe"])).toBe(true);
    expect(games()).toEqual({ "1": "a.exe" });
    expect(await stores.updateItemDataSource(1, "GameLatency", ["b.exe", "a.exe"])).toBe(true);
    expect(games()).toEqual({ "1": "a.exe" });
    expect(await stores.updateItemDataSource(1, "CpuLoad", ["a.exe"])).toBe(true);
    expect(games()).toEqual({});
    expect(calls.map((c) => c.args)).toEqual([
      { id: 1, game: "a.exe", dataSource: "Fps" },
      { id: 1, game: null, dataSource: "CpuLoad" },
    ]);
    expect(calls.every((c) => c.command === "set_graph_overlay_item_game")).toBe(true);
  });

  it("unbinds a new game-source item when no game runs", async () => {
    const { stores, calls } = setup();
    await stores.updateItemDataSource(1, "Fps", []);
    expect(calls[0]!.args).toEqual({ id: 1, game: null, dataSource: "Fps" });
  });

  it("removing an Fps item sends game null; removing a system item sends nothing", async () => {
    const { stores, calls, item } = setup();
    stores.handleAddItem();
    stores.handleUpdateItem(100, { data_source: "Fps" });
    expect(await stores.handleRemoveItem(100)).toBe(true);
    expect(await stores.handleRemoveItem(1)).toBe(true);
    expect(item(100)).toBeUndefined();
    expect(calls.map((c) => c.args)).toEqual([{ id: 100, game: null, dataSource: "Fps" }]);
  });

  it("a failed command or a non-game source leaves the entry and reports failure", async () => {
    const { stores, log, games } = setup((_c, args) => args?.game === null);
    expect(await stores.setAssociatedGame(1, "a.exe", "Fps")).toBe(true);
    expect(await stores.removeAssociatedGame(1, "Fps")).toBe(false);
    expect(games()).toEqual({ "1": "a.exe" });
    expect(await stores.setAssociatedGame(1, "b.exe", "CpuLoad")).toBe(false);
    expect(log).toHaveBeenLastCalledWith("Graph overlay item 1 is not a game source");
    expect(games()).toEqual({ "1": "a.exe" });
  });
});

describe("colour presets", () => {
  it("a preset replaces the three colour records; a later edit leaves the preset's name", () => {
    const { stores } = setup();
    stores.applyPreset("stealth");
    const s = stores.overlay.getState().settings;
    expect(s.colorPreset).toBe("stealth");
    expect(s.GraphAppearance.style).toBe("line");
    stores.updateSettings((old) => ({ GridAppearance: { ...old.GridAppearance, opacity: 0.4 } }));
    expect(stores.overlay.getState().settings).toMatchObject({
      colorPreset: "stealth",
      GridAppearance: { opacity: 0.4 },
    });
    stores.applyPreset("default");
    const d = defaultSettings();
    expect(stores.overlay.getState().settings).toEqual({ ...d });
  });
});
