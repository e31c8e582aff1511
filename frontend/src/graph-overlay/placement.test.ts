import { describe, expect, it } from "vitest";
import type { AppWindow, Monitor } from "../shell/bridge/platform";
import { keepZoom, placeOverlay, type PlacementDeps, type WindowState } from "./placement";

const monitor = (width: number, height: number, scaleFactor: number): Monitor => ({
  name: null,
  size: { width, height },
  position: { x: 0, y: 0 },
  scaleFactor,
});

function setup(monitors: Monitor[] | Error, fail: string | null = null, dpr = 1) {
  const steps: string[] = [];
  let zoom = 1;
  let state: WindowState | null = null;
  const deps: PlacementDeps = {
    currentWindow: () =>
      ({
        setSize: async (s: { width: number; height: number }) => void steps.push(`size ${s.width}x${s.height}`),
      }) as unknown as AppWindow,
    availableMonitors: async () => {
      if (monitors instanceof Error) throw monitors;
      return monitors;
    },
    invoke: async (command, args) => {
      steps.push(`${command} ${JSON.stringify(args)}`);
      if (command === fail) throw "no overlay";
      return null;
    },
    devicePixelRatio: () => dpr,
    zoom: () => zoom,
    setZoom: (z) => {
      zoom = z;
      steps.push(`zoom ${z}`);
    },
    drawn: async () => void steps.push("drawn"),
    setState: (s) => (state = s),
    log: (line) => steps.push(`log ${line}`),
  };
  return { deps, steps, state: () => state };
}

describe("placing the overlay window", () => {
  it("sizes the window to the monitor, sets the monitor, then shows the overlay once the page has drawn", async () => {
    const t = setup([monitor(3840, 2160, 1.5)]);
    await placeOverlay(t.deps, 0);
    expect(t.state()).toEqual({ targetScaleFactor: 1.5, monitorDimensions: [2560, 1440] });
    expect(t.steps).toEqual([
      "zoom 1.5",
      "size 3840x2160",
      'set_overlay_monitor {"monitor":0,"target":{"External":48712}}',
      "drawn",
      'external_overlay_show_path {"externalId":48712}',
    ]);
  });

  it("falls back to monitor 0 for a selected monitor that does not exist", async () => {
    const t = setup([monitor(1600, 972, 1)]);
    await placeOverlay(t.deps, 2);
    expect(t.steps).toContain('set_overlay_monitor {"monitor":0,"target":{"External":48712}}');
    expect(t.steps).not.toContain("zoom 1");
  });

  it("sends the selected monitor when it exists", async () => {
    const t = setup([monitor(1600, 972, 1), monitor(1920, 1080, 1)]);
    await placeOverlay(t.deps, 1);
    expect(t.steps).toContain('set_overlay_monitor {"monitor":1,"target":{"External":48712}}');
  });

  it.each([
    ["no monitors", [], null, []],
    [
      "a failed monitor command stops before showing",
      [monitor(100, 100, 1)],
      "set_overlay_monitor",
      ["log failed to set graph overlay monitor: no overlay"],
    ],
    [
      "a failed show is logged",
      [monitor(100, 100, 1)],
      "external_overlay_show_path",
      ["log failed to show graph overlay: no overlay"],
    ],
    ["a failed monitor list", new Error("gone"), null, ["log failed to initialize graph overlay: gone"]],
  ] as const)("%s", async (_name, monitors, fail, logs) => {
    const t = setup(monitors instanceof Error ? monitors : [...monitors], fail);
    await placeOverlay(t.deps, 0);
    expect(t.steps.filter((s) => s.startsWith("log"))).toEqual(logs);
    if (fail === "set_overlay_monitor")
      expect(t.steps.some((s) => s.startsWith("external_overlay_show_path"))).toBe(false);
  });

  it("changes the zoom only beyond 0.001", () => {
    let zoom = 0.75;
    const set: number[] = [];
    const deps = { devicePixelRatio: () => 2, zoom: () => zoom, setZoom: (z: number) => set.push((zoom = z)) };
    keepZoom(deps, 1.5005);
    expect(set).toEqual([]);
    keepZoom(deps, 1.6);
    expect(set).toEqual([0.8]);
    keepZoom(deps, 0);
    expect(set).toEqual([0.8]);
  });
});
