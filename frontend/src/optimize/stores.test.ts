import { afterEach, describe, expect, test } from "vitest";
import { installFakeBridge, removeFakeBridge, settle } from "../shell/testing/fakeBridge";
import { emptyConfig } from "./config";
import {
  createConfigsStore,
  createReportsStore,
  isPostOptimizationExpired,
  validPostOptimization,
  validSavedConfigs,
} from "./stores";

afterEach(removeFakeBridge);

describe("saved configurations", () => {
  test("invalid entries are dropped and missing tweaks filled from the empty configuration", () => {
    const saved = validSavedConfigs({
      a: { name: "too big", settings: { ...emptyConfig(), priority_separation: 4294967296 } },
      b: { name: "bad debloat", settings: { ...emptyConfig(), debloat: "x" } },
      c: {
        name: "no tweaks",
        settings: { debloat: [], scheduler: [], services: { WinRM: false }, priority_separation: 4294967295 },
      },
      d: { name: 7, settings: emptyConfig() },
      e: { name: "bad number", settings: { ...emptyConfig(), game_priority: "5" } },
    });
    expect(Object.keys(saved)).toEqual(["c"]);
    expect(saved.c!.settings).toEqual({
      ...emptyConfig(),
      services: { WinRM: false },
      priority_separation: 4294967295,
    });
  });

  test("adds only when ready, a failed write marks the sync status and retry writes the same map", async () => {
    let failWrites = true;
    const bridge = installFakeBridge()
      .answer("plugin:store-sync|load", () => ({ savedConfigs: {} }))
      .answer("plugin:store-sync|patch", () => (failWrites ? Promise.reject("disk full") : null));
    const configs = createConfigsStore(() => "id-1");
    expect(configs.add("early", emptyConfig())).toBeNull();
    await configs.load();
    const settings = emptyConfig();
    expect(configs.add("LAN party", settings)).toBe("id-1");
    settings.debloat.push("changed later");
    await settle();
    expect(configs.store.getState().syncStatus).toBe("error");
    failWrites = false;
    await configs.retrySave();
    const patches = bridge.calls.filter((c) => c.cmd === "plugin:store-sync|patch").map((c) => c.args.state);
    expect(patches.at(-1)).toEqual({ savedConfigs: { "id-1": { name: "LAN party", settings: emptyConfig() } } });
    expect(configs.store.getState().syncStatus).toBe("ok");
  });

  test("a failed load is retried by the next caller", async () => {
    let attempts = 0;
    installFakeBridge().answer("plugin:store-sync|load", () =>
      ++attempts === 1 ? Promise.reject("locked") : { savedConfigs: {} },
    );
    const configs = createConfigsStore();
    await configs.load();
    expect(configs.store.getState().hydrationStatus).toBe("error");
    await configs.load();
    expect(configs.store.getState().hydrationStatus).toBe("ready");
    expect(attempts).toBe(2);
  });
});

describe("optimizer reports", () => {
  const report = (id?: string) => ({
    status: "Completed",
    tweakResults: [
      { tweak: "Hags", status: "Applied" },
      { tweak: "Nope", status: "Applied" },
    ],
    serviceResults: [],
    taskResults: [],
    sid: "S-1-5-21",
    debloatResults: [],
    applicationDiagnostics: [],
    runtimeMetadata: { ...(id ? { reportID: id } : {}), timestamp: "2025-03-01T18:05:09.042Z" },
  });

  test("validates what the back-end stored and sends only postOptimization", async () => {
    const bridge = installFakeBridge()
      .answer("plugin:store-sync|load", () => ({
        reports: [report("r1"), report()],
        verificationContract: { expectations: [{ kind: "x" }] },
        scheduler: "weekly",
        postOptimization: null,
      }))
      .answer("plugin:store-sync|patch", () => null);
    const reports = createReportsStore();
    await reports.load();
    const s = reports.store.getState();
    expect(s.reports.map((r) => r.runtimeMetadata.reportID)).toEqual(["r1"]);
    expect(s.reports[0]!.tweakResults).toEqual([{ tweak: "Hags", status: "Applied" }]);
    expect(s.reports[0]!.runtimeMetadata.runtime).toBe(0);
    expect(s.verificationContract.expectations).toHaveLength(1);
    expect(s.scheduler).toEqual({
      enabled: false,
      cycleHours: 24,
      metadata: { lastRanAt: null, nextDueAt: null, lastResult: null, pendingDrift: false },
    });
    expect(s.hydrationStatus).toBe("ready");

    const post = {
      step: 1 as const,
      startedAt: "2026-01-01T00:00:00Z",
      bootTimeAtStart: "2026-01-01T00:00:00Z",
      restartArmed: false,
      autostartWasEnabled: true,
      startMinimizedWasEnabled: false,
    };
    reports.setPostOptimization(post);
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "plugin:store-sync|patch").map((c) => c.args.state)).toEqual([
      { postOptimization: post },
    ]);
  });

  test("after the load a back-end change brings its own keys, never an older next-steps record", async () => {
    const post = (step: 1 | 2 | 3) => ({
      step,
      startedAt: "2026-01-01T00:00:00Z",
      bootTimeAtStart: "2026-01-01T00:00:00Z",
      restartArmed: false,
      autostartWasEnabled: false,
      startMinimizedWasEnabled: false,
    });
    const bridge = installFakeBridge()
      .answer("plugin:store-sync|load", () => ({ postOptimization: post(2) }))
      .answer("plugin:store-sync|patch", () => null);
    const reports = createReportsStore();
    await reports.load();
    expect(reports.store.getState().postOptimization).toEqual(post(2));
    reports.setPostOptimization(post(3));
    bridge.deliver("store-sync://change", {
      store: "optimizer_reports",
      source: null,
      state: { postOptimization: post(2), scheduler: { enabled: true, cycleHours: 24, metadata: {} } },
    });
    await settle();
    expect(reports.store.getState()).toMatchObject({ postOptimization: post(3), scheduler: { enabled: true } });
  });

  test("the scheduler's positional form reads like the back-end reads it; bad fields take their defaults", async () => {
    installFakeBridge().answer("plugin:store-sync|load", () => ({
      scheduler: [true, 6, { pendingDrift: true, lastResult: "Bogus" }],
    }));
    const reports = createReportsStore();
    await reports.load();
    expect(reports.store.getState().scheduler).toEqual({
      enabled: true,
      cycleHours: 6,
      metadata: { lastRanAt: null, nextDueAt: null, lastResult: null, pendingDrift: true },
    });
  });

  test("post-optimisation state expires 7 days after its start and a broken one reads null", () => {
    const post = validPostOptimization({
      step: 2,
      startedAt: "2026-01-01T00:00:00.000Z",
      bootTimeAtStart: "2026-01-01T00:00:00.000Z",
      restartArmed: true,
      autostartWasEnabled: false,
      startMinimizedWasEnabled: false,
    })!;
    const start = Date.parse(post.startedAt);
    expect(isPostOptimizationExpired(post, start + 8 * 86_400_000)).toBe(true);
    expect(isPostOptimizationExpired(post, start + 6 * 86_400_000)).toBe(false);
    expect(validPostOptimization({ ...post, step: 4 })).toBeNull();
  });

  test("a failed load keeps its message", async () => {
    installFakeBridge().answer("plugin:store-sync|load", () => Promise.reject(new Error("denied")));
    const reports = createReportsStore();
    await reports.load();
    expect(reports.store.getState()).toMatchObject({ hydrationStatus: "error", hydrationError: "denied" });
  });
});
