import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { installFakeBridge, removeFakeBridge, settle, type FakeBridge } from "../shell/testing/fakeBridge";
import { emptyConfig, type OptimizerConfig } from "./config";
import {
  defaultDeps,
  OptimizerController,
  programRefreshMs,
  runRequestKey,
  sessionRunRequests,
  type ControllerDeps,
} from "./controller";

// A manual clock: timers fire only when the test advances it.
class Clock {
  now = 1_700_000_000_000;
  private timers: { at: number; fn: () => void; id: number }[] = [];
  private nextId = 1;
  set = (fn: () => void, ms: number) => {
    const id = this.nextId++;
    this.timers.push({ at: this.now + ms, fn, id });
    return id;
  };
  clear = (id: unknown) => {
    this.timers = this.timers.filter((t) => t.id !== id);
  };
  advance(ms: number) {
    this.now += ms;
    for (const t of this.timers.filter((t) => t.at <= this.now)) {
      this.clear(t.id);
      t.fn();
    }
  }
  pending = () => this.timers.length;
}

let bridge: FakeBridge;
let clock: Clock;
let toasts: string[];
let written: number[];
let runAnswer: () => unknown;

// The start of the next run is answered when the test calls the function returned.
function holdRunAnswer(): () => void {
  let accept!: () => void;
  runAnswer = () => new Promise<void>((r) => (accept = r));
  return () => accept();
}

function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (k) => items.get(k) ?? null,
    key: (i) => [...items.keys()][i] ?? null,
    removeItem: (k) => void items.delete(k),
    setItem: (k, v) => void items.set(k, String(v)),
  };
}

function makeController(extra: Partial<ControllerDeps> = {}) {
  const controller = new OptimizerController(
    defaultDeps({
      runRequests: sessionRunRequests(() => null),
      ...extra,
      now: () => clock.now,
      setTimer: clock.set,
      clearTimer: clock.clear,
      toast: (m) => toasts.push(m),
      writeLastOptimized: (s) => written.push(s),
      serviceState: () => ({ networkAndConnectivity: "optimized" }),
    }),
  );
  controller.mount();
  return controller;
}

beforeEach(() => {
  clock = new Clock();
  toasts = [];
  written = [];
  runAnswer = () => null;
  bridge = installFakeBridge()
    .answer("list_programs", () => ["Microsoft.BingNews"])
    .answer("optimizer_action", (args) => (args.action === "run_optimizer" ? runAnswer() : null));
});
afterEach(removeFakeBridge);

describe("a run", () => {
  test("is Running only after acceptance, sums increments to at most 100 and finishes 50 ms after the flag", async () => {
    const c = makeController();
    const accept = holdRunAnswer();
    const run = c.runOptimizer();
    await settle();
    expect(c.store.getState().status).toBe("Inactive");
    const sent = bridge.commands().find((x) => x.args.action === "run_optimizer")!.args.config as Record<
      string,
      unknown
    >;
    expect((sent.services as Record<string, unknown>).WinRM).toBe(false);
    expect(bridge.logged()).toContain(
      "[UI] Optimizer configuration: debloat.count=0 scheduler.count=0 services.configured=16 tweaks.configured=0",
    );
    accept();
    await run;
    expect(c.store.getState().status).toBe("Running");

    bridge.deliver("optimizer_details", "Applying tweaks");
    bridge.deliver("optimizer_progress", [60, false]);
    bridge.deliver("optimizer_progress", [60, false]);
    expect(c.store.getState().progress).toBe(100);
    expect(c.store.getState().details).toEqual([{ id: 0, text: "Applying tweaks" }]);

    bridge.deliver("optimizer_progress", [0, true]);
    expect(written).toEqual([Math.floor(clock.now / 1000)]);
    expect(c.store.getState().status).toBe("Running");
    clock.advance(49);
    expect(c.store.getState().status).toBe("Running");
    clock.advance(1);
    expect(c.store.getState().status).toBe("Finished");
    expect(bridge.listenerCount("optimizer_progress")).toBe(0);
  });

  test("a second run while Running invokes nothing", async () => {
    const c = makeController();
    await c.runOptimizer();
    await c.runOptimizer();
    expect(bridge.commands().filter((x) => x.args.action === "run_optimizer")).toHaveLength(1);
  });

  test.each([
    [50, "Inactive"],
    [2000, "Finished"],
  ])("restore points unavailable %i ms after the start leaves %s with the decision pending", async (after, status) => {
    const c = makeController();
    const accept = holdRunAnswer();
    const run = c.runOptimizer();
    await settle();
    clock.now += after;
    bridge.deliver("optimizer_failed", {
      operation: "run_optimizer",
      message_id: "ERROR_RESTORE_POINTS_UNAVAILABLE",
      technical_details: "restore_points_unavailable",
      severity: "Transient",
    });
    accept();
    await run;
    const s = c.store.getState();
    expect(s.status).toBe(status);
    expect(s.awaitingRestorePointDecision).toBe(true);
    expect(s.optimizerError).toMatch(/^System Restore is not available/);
    expect(toasts).toEqual([]);
    expect(bridge.logged().some((l) => l.startsWith("[Optimizer Failed] operation=run_optimizer"))).toBe(true);
    // A pending decision allows a new run.
    runAnswer = () => null;
    await c.runOptimizer();
    expect(c.store.getState().awaitingRestorePointDecision).toBe(false);
  });

  test("the run after a restore-point question that left Finished is Inactive, not Finished, until it is accepted", async () => {
    const c = makeController();
    await c.runOptimizer();
    clock.now += 2000;
    bridge.deliver("optimizer_failed", {
      operation: "run_optimizer",
      message_id: "ERROR_RESTORE_POINTS_UNAVAILABLE",
      technical_details: "restore_points_unavailable",
      severity: "Transient",
    });
    expect(c.store.getState()).toMatchObject({ status: "Finished", awaitingRestorePointDecision: true });
    const accept = holdRunAnswer();
    const run = c.runOptimizerWithConfig({ skip_restore_points: true });
    await settle();
    expect(c.store.getState()).toMatchObject({
      status: "Inactive",
      awaitingRestorePointDecision: false,
      optimizerError: null,
      progress: 0,
    });
    accept();
    await run;
    expect(c.store.getState().status).toBe("Running");
  });

  test("a run that finishes before its start is answered is Running, then Finished 50 ms after the flag", async () => {
    const c = makeController();
    const accept = holdRunAnswer();
    const run = c.runOptimizer();
    await settle();
    bridge.deliver("optimizer_progress", [100, false]);
    bridge.deliver("optimizer_progress", [0, true]);
    expect(c.store.getState()).toMatchObject({ status: "Running", progress: 100 });
    accept();
    await run;
    expect(c.store.getState().status).toBe("Running");
    clock.advance(50);
    expect(c.store.getState().status).toBe("Finished");
  });

  test("another failure finishes with its message; an unknown id is shown unchanged; late progress is ignored", async () => {
    const c = makeController();
    await c.runOptimizer();
    bridge.deliver("optimizer_failed", {
      operation: "run_optimizer",
      message_id: "ERROR_SERVICE_SHUTDOWN",
      technical_details: "",
      severity: "Critical",
    });
    bridge.deliver("optimizer_progress", [30, false]);
    expect(c.store.getState()).toMatchObject({
      status: "Finished",
      progress: 0,
      optimizerError: "Operation aborted: service shut down.",
    });

    const d = makeController();
    await d.runOptimizer();
    bridge.deliver("optimizer_failed", {
      operation: "run_optimizer",
      message_id: "ERROR_NEW_THING",
      technical_details: "",
      severity: "Critical",
    });
    expect(d.store.getState().optimizerError).toBe("ERROR_NEW_THING");
  });

  test.each([
    ["Service Not Connected", "Optimizer service unavailable. Please wait for reconnection."],
    ["optimizer_config_too_large", "optimizer_config_too_large"],
  ])("an invoke rejection %j is toasted and finishes the run", async (error, shown) => {
    const c = makeController();
    runAnswer = () => Promise.reject(error);
    await expect(c.runOptimizer()).rejects.toBe(error);
    expect(c.store.getState()).toMatchObject({ status: "Finished", optimizerError: shown });
    expect(toasts).toEqual([shown]);
    expect(bridge.logged()).toContain(`[OPTIMIZER] Failed to run optimizer: ${error}`);
    expect(bridge.commands().filter((x) => x.args.action === "run_optimizer")).toHaveLength(1);
  });

  test("the one-shot run request is taken once", () => {
    const c = makeController();
    expect(c.takeRunRequest()).toBe(false);
    c.requestRun();
    expect(c.takeRunRequest()).toBe(true);
    expect(c.takeRunRequest()).toBe(false);
  });

  test("a run request outlives a reload of the document, with the configuration it commits, once", () => {
    const session = memoryStorage();
    const before = makeController({ runRequests: sessionRunRequests(() => session) });
    before.setConfig({ ...emptyConfig(), services: { WinRM: true }, debloat: ["Xbox"] } as OptimizerConfig);
    before.requestRun();
    before.unmount();
    // The progress route loaded as a new document: a new controller with the empty configuration.
    const after = makeController({ runRequests: sessionRunRequests(() => session) });
    expect(after.takeRunRequest()).toBe(true);
    expect(after.store.getState().config).toMatchObject({ services: { WinRM: true }, debloat: ["Xbox"] });
    expect(after.takeRunRequest()).toBe(false);
    expect(makeController({ runRequests: sessionRunRequests(() => session) }).takeRunRequest()).toBe(false);
  });

  test("a request taken in the same document leaves nothing for a later document", () => {
    const session = memoryStorage();
    const c = makeController({ runRequests: sessionRunRequests(() => session) });
    c.requestRun();
    expect(c.takeRunRequest()).toBe(true);
    expect(session.getItem(runRequestKey)).toBeNull();
  });

  test.each([["not json"], ["[1]"], ["null"]])("an unreadable saved request %j starts nothing", (text) => {
    const session = memoryStorage();
    session.setItem(runRequestKey, text);
    expect(makeController({ runRequests: sessionRunRequests(() => session) }).takeRunRequest()).toBe(false);
    expect(session.getItem(runRequestKey)).toBeNull();
  });

  test("the configuration's own services survive a serviceState change", () => {
    const c = makeController();
    c.setConfig({ ...emptyConfig(), services: { WinRM: true } });
    c.applyServiceState();
    expect(c.store.getState().config.services.WinRM).toBe(true);
    expect(c.store.getState().config.services.WlanSvc).toBe(false);
  });
});

describe("programs", () => {
  test("listed on mount and replaced by programs_update", async () => {
    const c = makeController();
    await settle();
    expect(c.store.getState().programs).toEqual(["Microsoft.BingNews"]);
    bridge.deliver("programs_update", ["Microsoft.ZuneMusic", 5]);
    expect(c.store.getState().programs).toEqual(["Microsoft.ZuneMusic"]);
  });

  test("the refresh loop runs one request at a time every 5 s and stops within one cycle", async () => {
    const c = makeController();
    const refreshes = () => bridge.commands().filter((x) => x.args.action === "update_programs").length;
    c.startProgramRefresh();
    c.startProgramRefresh();
    await settle();
    expect(refreshes()).toBe(1);
    clock.advance(programRefreshMs - 1);
    expect(refreshes()).toBe(1);
    clock.advance(1);
    await settle();
    expect(refreshes()).toBe(2);
    c.stopProgramRefresh();
    expect(clock.pending()).toBe(0);
    clock.advance(programRefreshMs * 3);
    await settle();
    expect(refreshes()).toBe(2);
  });
});
