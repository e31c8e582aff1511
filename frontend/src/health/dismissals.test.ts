import { afterEach, describe, expect, test } from "vitest";
import { installFakeBridge, removeFakeBridge, settle } from "../shell/testing/fakeBridge";
import { createDismissalStore } from "./dismissals";

describe("health issue dismissals", () => {
  afterEach(removeFakeBridge);

  test("the loaded list keeps known ids once; only ignoredIssues is saved", async () => {
    const bridge = installFakeBridge()
      .answer("plugin:store-sync|load", () => ({
        ignoredIssues: ["cpu.temperature_elevated", "bogus", "cpu.temperature_elevated", 7],
      }))
      .answer("plugin:store-sync|patch", () => null);
    const d = createDismissalStore();
    await d.start();
    expect(d.store.getState()).toMatchObject({ status: "ready", ignoredIssues: ["cpu.temperature_elevated"] });
    d.requestIgnore("network.heavy_use");
    await settle();
    const patch = bridge.calls.filter((c) => c.cmd === "plugin:store-sync|patch");
    expect(patch.map((c) => c.args)).toEqual([
      { store: "health_issue_dismissals", state: { ignoredIssues: ["cpu.temperature_elevated", "network.heavy_use"] } },
    ]);
    expect(d.store.getState().lastChange).toEqual({ kind: "ignored", issue: "network.heavy_use" });
    d.stop();
  });

  test("a critical issue waits for confirmation; cancel, confirm and restore", async () => {
    installFakeBridge()
      .answer("plugin:store-sync|load", () => null)
      .answer("plugin:store-sync|patch", () => null);
    const d = createDismissalStore();
    await d.start();
    d.requestIgnore("cpu.temperature_critical");
    expect(d.store.getState()).toMatchObject({ pendingConfirmation: "cpu.temperature_critical", ignoredIssues: [] });
    d.cancelPending();
    expect(d.store.getState().pendingConfirmation).toBeNull();
    d.requestIgnore("cpu.temperature_critical");
    d.confirmPending();
    expect(d.store.getState()).toMatchObject({
      pendingConfirmation: null,
      ignoredIssues: ["cpu.temperature_critical"],
    });
    d.requestIgnore("cpu.temperature_critical");
    expect(d.store.getState().pendingConfirmation).toBeNull();
    d.restore("cpu.temperature_critical");
    expect(d.store.getState()).toMatchObject({
      ignoredIssues: [],
      lastChange: { kind: "restored", issue: "cpu.temperature_critical" },
    });
    d.stop();
  });

  test("a failed load is logged and leaves no dismissals", async () => {
    const bridge = installFakeBridge().answer("plugin:store-sync|load", () => {
      throw new Error("store unreadable");
    });
    const d = createDismissalStore();
    await d.start();
    expect(d.store.getState()).toMatchObject({ status: "error", ignoredIssues: [] });
    expect(bridge.logged()).toEqual(["Ignored health issues couldn't be loaded: store unreadable"]);
  });
});
