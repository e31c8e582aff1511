import { afterEach, expect, test } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { followGraphOverlayRuntime, graphOverlayRuntime, lastValue, readRuntime } from "./graphOverlayRuntime";

afterEach(removeFakeBridge);

test("a document keeps only number lists; every system source is present", () => {
  const r = readRuntime({
    systemMetrics: { CpuLoad: [10, "x", null, 20], Bogus: [1] },
    gameMetrics: { quake3: { fps: [143.6], latency: "12" }, broken: 7 },
  });
  expect(r.systemMetrics.CpuLoad).toEqual([10, 20]);
  expect(r.systemMetrics.GpuVoltage).toEqual([]);
  expect(r.gameMetrics).toEqual({ quake3: { fps: [143.6], latency: [] } });
  expect(lastValue(r.gameMetrics.quake3!.fps)).toBe(143.6);
  expect(lastValue([])).toBeNull();
});

test("the first reader lifts the program's sync hold on the document, then loads it, once", async () => {
  const bridge = installFakeBridge()
    .answer("plugin:store-sync|allow_sync", () => null)
    .answer("plugin:store-sync|load", () => ({ gameMetrics: { newworld: { fps: [90], latency: [20] } } }));
  await Promise.all([followGraphOverlayRuntime(), followGraphOverlayRuntime()]);
  expect(bridge.commands().map((c) => [c.cmd, c.args])).toEqual([
    ["plugin:store-sync|allow_sync", { stores: ["graph_overlay_no_persist"] }],
    ["plugin:store-sync|load", { store: "graph_overlay_no_persist" }],
  ]);
  expect(graphOverlayRuntime.getState().gameMetrics.newworld!.fps).toEqual([90]);
});
