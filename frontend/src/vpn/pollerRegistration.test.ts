import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { abortableWait, pendingQueues, startRegistration, type RegistrationDeps } from "./pollerRegistration";

interface Recorder {
  deps: RegistrationDeps;
  calls: { cmd: string; args: Record<string, unknown> }[];
  log: string[];
  deliver(payload: unknown): void;
  listens: number;
  releases: number;
}

// A back-end whose answers per command come from `answers` (a throw fails the call).
function backend(answers: Record<string, (args: Record<string, unknown>) => unknown>): Recorder {
  const handlers = new Set<(e: { payload: unknown }) => void>();
  const r: Recorder = {
    calls: [],
    log: [],
    listens: 0,
    releases: 0,
    deliver: (payload) => handlers.forEach((h) => h({ payload })),
    deps: {
      invoke: async (cmd, args) => {
        r.calls.push({ cmd, args });
        return answers[cmd]!(args);
      },
      listen: async (_event, handler) => {
        r.listens++;
        handlers.add(handler);
        return async () => {
          r.releases++;
          handlers.delete(handler);
        };
      },
      log: (line) => r.log.push(line),
      wait: abortableWait,
    },
  };
  return r;
}

const registerCalls = (r: Recorder) => r.calls.filter((c) => c.cmd === "register_vpn_poller");

describe("VPN poller registration", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("failed registrations back off 1, 2, 4 … 30 s, all with the one generation fetched first", async () => {
    let generation = 7;
    const r = backend({
      get_vpn_poller_generation: () => generation++,
      register_vpn_poller: () => {
        throw new Error("VPN poller generation expired");
      },
      unregister_vpn_poller: () => null,
    });
    const active: (string | null)[] = [];
    const cancel = startRegistration("main", (a) => active.push(a), r.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(registerCalls(r)).toHaveLength(1);
    const gaps = [1000, 2000, 4000, 8000, 16000, 30000, 30000];
    for (const gap of gaps) {
      await vi.advanceTimersByTimeAsync(gap - 1);
      const before = registerCalls(r).length;
      await vi.advanceTimersByTimeAsync(1);
      expect(registerCalls(r).length, `after a wait of ${gap} ms`).toBe(before + 1);
    }
    expect(r.calls.filter((c) => c.cmd === "get_vpn_poller_generation")).toHaveLength(1);
    expect(new Set(registerCalls(r).map((c) => c.args.generation))).toEqual(new Set([7]));
    expect(r.listens).toBe(1);
    expect(active.every((a) => a === null)).toBe(true);
    expect(r.log[0]).toBe("[useVpnPollerRegistration] register main failed: VPN poller generation expired");
    cancel();
    await vi.advanceTimersByTimeAsync(0);
    // Never registered: the release drops the subscription and sends no unregister.
    expect(r.releases).toBe(1);
    expect(r.calls.some((c) => c.cmd === "unregister_vpn_poller")).toBe(false);
  });

  test("cancel cuts a back-off short and unregisters with the generation of the registration", async () => {
    let fail = true;
    const r = backend({
      get_vpn_poller_generation: () => 3,
      register_vpn_poller: () => {
        if (fail) throw new Error("busy");
        return null;
      },
      unregister_vpn_poller: () => null,
    });
    const active: (string | null)[] = [];
    const cancel = startRegistration("tray", (a) => active.push(a), r.deps);
    await vi.advanceTimersByTimeAsync(0);
    fail = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(registerCalls(r)).toHaveLength(2);
    r.deliver("tray");
    expect(active.at(-1)).toBe("tray");
    cancel();
    expect(active.at(-1)).toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.calls.at(-1)).toEqual({ cmd: "unregister_vpn_poller", args: { componentId: "tray", generation: 3 } });
    r.deliver("main");
    expect(active.at(-1)).toBeNull();
    expect(pendingQueues()).toBe(0);
  });

  test("an unregister that fails is retried with the same back-off until it goes through", async () => {
    let unregisterFailures = 2;
    const r = backend({
      get_vpn_poller_generation: () => 0,
      register_vpn_poller: () => null,
      unregister_vpn_poller: () => {
        if (unregisterFailures-- > 0) throw new Error("service not connected");
        return null;
      },
    });
    const cancel = startRegistration("main", () => {}, r.deps);
    await vi.advanceTimersByTimeAsync(0);
    cancel();
    await vi.advanceTimersByTimeAsync(0);
    const unregisters = () => r.calls.filter((c) => c.cmd === "unregister_vpn_poller").length;
    expect(unregisters()).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(unregisters()).toBe(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(unregisters()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(unregisters()).toBe(3);
    expect(r.log.filter((l) => l.includes("unregister main failed"))).toHaveLength(2);
  });

  test("jobs of one id run in order: a new registration waits for the old one's release", async () => {
    const order: string[] = [];
    let releaseUnregister: () => void = () => {};
    const r = backend({
      get_vpn_poller_generation: () => 1,
      register_vpn_poller: () => {
        order.push("register");
        return null;
      },
      unregister_vpn_poller: () => {
        order.push("unregister");
        return new Promise<null>((resolve) => (releaseUnregister = () => resolve(null)));
      },
    });
    const first = startRegistration("main", () => {}, r.deps);
    await vi.advanceTimersByTimeAsync(0);
    first();
    startRegistration("main", () => {}, r.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(["register", "unregister"]);
    releaseUnregister();
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(["register", "unregister", "register"]);
  });
});
