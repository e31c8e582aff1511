import { describe, expect, test } from "vitest";
import { NextStepsFlow, type NextStepsDeps } from "./nextSteps";
import type { PostOptimization } from "./stores";

const t0 = Date.parse("2026-03-01T10:00:00.000Z");
const iso = (ms: number) => new Date(ms).toISOString();

// A scripted back-end: the boot time it reports, the autostart state, every command sent.
function scripted(
  record: PostOptimization | null,
  opts: { boot?: number; autostart?: boolean; startMinimized?: boolean; fail?: string[] } = {},
) {
  const calls: string[] = [];
  const flags: Record<string, boolean> = {};
  const failures: string[] = [];
  const world = {
    boot: opts.boot ?? t0 - 3_600_000,
    autostart: opts.autostart ?? false,
    now: t0,
    record,
    pending: null as boolean | null,
    path: "",
  };
  const failing = new Set(opts.fail ?? []);
  const timers: (() => void)[] = [];
  const deps: NextStepsDeps = {
    invoke: async (command, args) => {
      calls.push(args ? `${command} ${JSON.stringify(args)}` : command);
      if (failing.has(command)) throw new Error(`${command} refused`);
      return command === "get_system_boot_time" ? iso(world.boot) : null;
    },
    autostart: {
      enable: async () => {
        calls.push("autostart enable");
        world.autostart = true;
      },
      disable: async () => {
        calls.push("autostart disable");
        world.autostart = false;
      },
      isEnabled: async () => world.autostart,
    },
    writeFlag: async (key, value) => {
      flags[key] = value;
    },
    startMinimized: () => opts.startMinimized ?? false,
    record: () => world.record,
    setRecord: (post) => {
      world.record = post;
    },
    setPendingRestart: (pending) => {
      world.pending = pending;
    },
    navigate: (path) => {
      world.path = path;
    },
    now: () => world.now,
    setTimer: (fn) => timers.push(fn),
    clearTimer: () => {},
    fail: (text) => failures.push(text),
    log: () => {},
  };
  return { flow: new NextStepsFlow(deps), calls, flags, failures, world };
}

const flow1 = (changes: Partial<PostOptimization> = {}): PostOptimization => ({
  step: 1,
  startedAt: iso(t0 - 1000),
  bootTimeAtStart: iso(t0 - 3_600_000),
  restartArmed: false,
  autostartWasEnabled: false,
  startMinimizedWasEnabled: false,
  ...changes,
});

describe("resuming after a restart", () => {
  test.each([
    [61_000, 2, false],
    [60_000, 1, true],
  ])("a boot %i ms after the armed start leads to step %i", async (later, step, armed) => {
    const start = t0 - 600_000;
    const s = scripted(
      flow1({
        restartArmed: true,
        bootTimeAtStart: iso(start),
        autostartWasEnabled: true,
        startMinimizedWasEnabled: true,
      }),
      {
        boot: start + later,
      },
    );
    await s.flow.resume();
    expect(s.world.record).toMatchObject({ step, restartArmed: armed });
    if (step === 2) {
      expect(s.world.autostart).toBe(true);
      expect(s.flags).toEqual({ windowsStartup: true, startMinimized: true });
      expect(s.world.pending).toBe(false);
    } else {
      expect(s.flags).toEqual({});
      expect(s.flow.state.getState().busy).toBe(true);
    }
  });

  test("an unarmed flow of 8 days ends without a command", async () => {
    const s = scripted(flow1({ startedAt: iso(t0 - 8 * 86_400_000) }));
    await s.flow.resume();
    expect(s.world.record).toBeNull();
    expect(s.calls).toEqual([]);
  });

  test("an expired armed flow stays with Retry when the restart cannot be cancelled", async () => {
    const s = scripted(
      flow1({ startedAt: iso(t0 - 8 * 86_400_000), restartArmed: true, bootTimeAtStart: iso(t0 - 1000) }),
      {
        boot: t0 - 1000,
        fail: ["abort_system_restart"],
      },
    );
    await s.flow.resume();
    expect(s.world.record).not.toBeNull();
    expect(s.flow.state.getState().error).toBe(true);
    expect(s.failures).toEqual(["nsAbortFailed"]);
  });
});

describe("step 1", () => {
  test("Restart now arms the flow, keeps VEXA starting visible after the restart and counts down", async () => {
    const s = scripted(flow1(), { autostart: false, startMinimized: true, boot: t0 - 50_000 });
    await s.flow.restartNow();
    expect(s.world.record).toMatchObject({
      restartArmed: true,
      autostartWasEnabled: false,
      startMinimizedWasEnabled: true,
      bootTimeAtStart: iso(t0 - 50_000),
    });
    expect(s.world.autostart).toBe(true);
    expect(s.flags).toEqual({ windowsStartup: true, startMinimized: false });
    expect(s.calls).toContain('restart_system {"delaySeconds":30}');
    expect(s.flow.state.getState()).toMatchObject({ restarting: true, secondsLeft: 30 });
  });

  test("Skip after Restart now and Cancel restart goes to step 2 without a second abort", async () => {
    const s = scripted(flow1({ startMinimizedWasEnabled: false }), { autostart: false });
    await s.flow.restartNow();
    await s.flow.cancelRestart();
    expect(s.world.record).toMatchObject({ restartArmed: false, step: 1 });
    expect(s.world.autostart).toBe(false);
    const aborts = () => s.calls.filter((c) => c === "abort_system_restart").length;
    expect(aborts()).toBe(1);
    await s.flow.skipRestart();
    expect(s.world.record).toMatchObject({ step: 2 });
    expect(aborts()).toBe(1);
  });

  test("a failed restart command restores the settings and disarms", async () => {
    const s = scripted(flow1(), { autostart: false, fail: ["restart_system"] });
    await s.flow.restartNow();
    expect(s.world.record).toMatchObject({ restartArmed: false });
    expect(s.world.autostart).toBe(false);
    expect(s.flags).toEqual({ windowsStartup: false, startMinimized: false });
    expect(s.failures).toEqual(["nsRestartFailed"]);
    expect(s.flow.state.getState().restarting).toBe(false);
  });

  test("a flow replaced while its restart was being prepared is never written and its restart is cancelled", async () => {
    const s = scripted(flow1());
    const replacement = flow1({ startedAt: iso(t0), step: 3 });
    const original = s.calls.push.bind(s.calls);
    s.calls.push = (...items: string[]) => {
      if (items[0]?.startsWith("restart_system")) s.world.record = replacement;
      return original(...items);
    };
    await s.flow.restartNow();
    expect(s.world.record).toBe(replacement);
    expect(s.calls.slice(-2)).toEqual(["abort_system_restart", "autostart disable"]);
    expect(s.world.autostart).toBe(false);
    expect(s.flow.state.getState().restarting).toBe(false);
  });
});

describe("steps 2 and 3 and closing", () => {
  test("enabling the checks moves on without writing the scheduler; a failure stays on step 2", async () => {
    const ok = scripted(flow1({ step: 2 }));
    await ok.flow.enableChecks();
    expect(ok.world.record).toEqual(flow1({ step: 3 }));
    const refused = scripted(flow1({ step: 2 }), { fail: ["enable_optimizer_scheduler"] });
    await refused.flow.enableChecks();
    expect(refused.world.record?.step).toBe(2);
    expect(refused.failures).toEqual(["nsEnableFailed"]);
  });

  test.each([
    ["not rebooted", true, t0 - 3_600_000],
    ["rebooted", false, t0 - 60_000],
  ])("Set up Zuzi Vizur when %s sets the pending-restart flag to %s", async (_, pending, boot) => {
    const s = scripted(flow1({ step: 3 }), { boot });
    await s.flow.setUpLiveBoost();
    expect(s.world.pending).toBe(pending);
    expect(s.world.record).toBeNull();
    expect(s.world.path).toBe("/live-boost?context=from_optimizer");
  });

  test("closing an armed flow keeps it when the restart cannot be cancelled", async () => {
    const s = scripted(flow1({ restartArmed: true, bootTimeAtStart: iso(t0 - 10_000) }), {
      boot: t0 - 10_000,
      fail: ["abort_system_restart"],
    });
    await s.flow.close("/");
    expect(s.world.record).not.toBeNull();
    expect(s.world.path).toBe("");
    const unarmed = scripted(flow1());
    await unarmed.flow.close("/personalize");
    expect([unarmed.world.record, unarmed.world.path, unarmed.calls]).toEqual([null, "/personalize", []]);
  });
});
