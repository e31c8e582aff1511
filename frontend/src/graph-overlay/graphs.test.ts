import { describe, expect, it } from "vitest";
import { emptyRuntime } from "../shell/stores/graphOverlayRuntime";
import {
  graphBox,
  groupPlacement,
  itemValues,
  logicalSize,
  pickMonitor,
  points,
  smoothPath,
  valueRange,
} from "./graphs";
import type { GraphItem } from "./store";

const monitor = (width: number, height: number, scaleFactor = 1) => ({
  name: null,
  size: { width, height },
  position: { x: 0, y: 0 },
  scaleFactor,
});
const item = (data_source: string, id = 5): GraphItem => ({ id, label: "L", data_source, index: 0 });

describe("monitor and sizes", () => {
  it("a 3840×2160 monitor at scale 1.5 gives 2560×1440 logical pixels and 72 px graphs at ratio 0.05", () => {
    const logical = logicalSize(monitor(3840, 2160, 1.5));
    expect(logical).toEqual([2560, 1440]);
    expect(graphBox(logical, { minGraphHeightRatio: 0.05, minGraphWidthRatio: 0.15 })).toEqual({
      height: 72,
      minWidth: 384,
    });
  });

  it("uses monitor 0 when the selected one does not exist", () => {
    const only = monitor(1920, 1080);
    expect(pickMonitor([only], 2)).toBe(only);
    expect(pickMonitor([], 0)).toBeNull();
  });

  it.each([
    [[0, 0], "vertical", "0%", "translate(0%, 0%)", "flex-start"],
    [[1, 1], "horizontal", "100%", "translate(-100%, -100%)", "flex-end"],
    [[0.5, 0.2], "horizontal", "50%", "translate(-50%, -20%)", "flex-end"],
    [[0.4, 2], "horizontal", "40%", "translate(-40%, -100%)", "flex-start"],
  ] as const)("places the group anchored at %j (%s)", (position, orientation, left, transform, justify) => {
    const p = groupPlacement(position, orientation);
    expect([p.left, p.transform, p.justifyContent]).toEqual([left, transform, justify]);
    expect(p.flexDirection).toBe(orientation === "vertical" ? "column" : "row");
  });
});

describe("item values", () => {
  const runtime = emptyRuntime();
  runtime.systemMetrics.CpuLoad = Array.from({ length: 50 }, (_, i) => i);
  runtime.gameMetrics["a.exe"] = { fps: [60, 144.456], latency: [12] };

  it.each([
    ["newest 10 of 50, oldest first", item("CpuLoad"), {}, [40, 41, 42, 43, 44, 45, 46, 47, 48, 49], "L: 49.00"],
    ["Fps without a game", item("Fps"), {}, [], "L: 0.00"],
    ["Fps of the (trimmed) associated game", item("Fps"), { "5": " a.exe " }, [60, 144.456], "L: 144.46"],
    ["latency of that game", item("GameLatency"), { "5": "a.exe" }, [12], "L: 12.00"],
    ["a game without metrics", item("Fps"), { "5": "b.exe" }, [], "L: 0.00"],
    ["a temperature without values", item("CpuTemperature"), {}, [], "L: —"],
    ["a source the window does not know", item("Mystery"), {}, [], "L: 0.00"],
  ])("%s", (_name, it_, associations, values, text) => {
    expect(itemValues(it_, 10, runtime, associations, "—")).toMatchObject({ values, text });
  });
});

describe("ranges and outlines", () => {
  it.each([
    ["CpuTemperature", "fixed", [50], [0, 110]],
    ["GpuVoltage", "fixed", [1], [0, 1.3]],
    ["Fps", "fixed", [900], [0, 500]],
    ["Mystery", "fixed", [5, 7], [0, 7]],
    ["CpuLoad", "auto", [20, 80], [0, 80]],
    ["CpuLoad", "auto", [], [0, 1]],
    ["CpuVoltage", "auto", [-2, -2], [-2.2, -1.8]],
  ] as const)("%s %s over %j is %j", (source, domain, values, range) => {
    const r = valueRange(source, domain, values);
    expect(r[0]).toBeCloseTo(range[0]);
    expect(r[1]).toBeCloseTo(range[1]);
  });

  it("puts the newest value at the right edge and clamps values to a fixed range", () => {
    expect(points([0, 100, 200], 5, 100, 50, [0, 100])).toEqual([
      [50, 50],
      [75, 0],
      [100, 0],
    ]);
  });

  it("draws a smooth line through every point without overshooting a flat stretch", () => {
    const path = smoothPath([
      [0, 10],
      [10, 10],
      [20, 0],
    ]);
    expect(path.startsWith("M0 10 C")).toBe(true);
    expect(path.endsWith(" 20 0")).toBe(true);
    // The flat stretch's control points stay on its height.
    expect(path.split(" C")[1]!.split(" ").slice(0, 4)).toEqual(["3.33", "10", "6.67", "10"]);
  });
});
