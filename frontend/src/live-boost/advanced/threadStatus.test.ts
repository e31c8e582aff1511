import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { ScriptedBridge } from "../runtime/scriptedBridge";
import {
  invalidThreadStatusText,
  loadCpuLayouts,
  threadStatusOf,
  ThreadStatusPoller,
  threadStatusPollMs,
  type ThreadPollConditions,
} from "./threadStatus";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());
const flush = () => vi.advanceTimersByTimeAsync(0);
const timers = {
  set: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clear: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
};
const lp = (logicalProcessor: number, core: number, lastLevelCache = 0, efficiencyClass = 0, parked = false) => ({
  logicalProcessor,
  core,
  lastLevelCache,
  efficiencyClass,
  parked,
});

test.each([
  ["an empty list", []],
  ["no list", { threads: [lp(0, 0)] }],
  ["a repeated logical processor", [lp(0, 0), lp(0, 1)]],
  ["a negative core", [lp(0, -1)]],
  ["a fractional processor", [lp(0.5, 0)]],
  ["a processor beyond safe integers", [lp(2 ** 53, 0)]],
  ["a cache of 256", [lp(0, 0, 256)]],
  ["an efficiency class given as text", [{ ...lp(0, 0), efficiencyClass: "1" }]],
  ["parked as a number", [{ ...lp(0, 0), parked: 0 }]],
  ["two threads of one core on different caches", [lp(0, 0, 0), lp(1, 0, 1)]],
  ["two threads of one core of different efficiency classes", [lp(0, 0, 0, 0), lp(1, 0, 0, 1)]],
])("%s is invalid", (_, payload) => {
  expect(threadStatusOf(payload)).toBeNull();
});

test("a valid list comes back sorted by logical processor", () => {
  expect(
    threadStatusOf([lp(3, 1, 0, 0, true), lp(0, 0), lp(2, 1, 0, 0), lp(1, 0)])?.map((t) => t.logicalProcessor),
  ).toEqual([0, 1, 2, 3]);
});

const on: ThreadPollConditions = { active: true, initialCheckComplete: true, connected: true, visible: true };
const threads = [lp(0, 0), lp(1, 0)];

test("idle while inactive, loading before the first check, unavailable and empty while disconnected; reads every 2 s after a success", async () => {
  const bridge = new ScriptedBridge();
  const poller = new ThreadStatusPoller(bridge, timers);
  expect(poller.snapshot().status).toBe("idle");
  poller.setConditions({ ...on, initialCheckComplete: false });
  expect(poller.snapshot().status).toBe("loading");
  poller.setConditions(on);
  await flush();
  expect(poller.snapshot().status).toBe("loading");
  bridge.take("get_cpu_thread_status").resolve(threads);
  await flush();
  const first = poller.snapshot();
  expect(first.status).toBe("ready");
  await vi.advanceTimersByTimeAsync(threadStatusPollMs);
  // An equal list keeps the one shown.
  bridge.take("get_cpu_thread_status").resolve(threads.map((t) => ({ ...t })));
  await flush();
  expect(poller.snapshot().threads).toBe(first.threads);
  await vi.advanceTimersByTimeAsync(threadStatusPollMs);
  bridge.take("get_cpu_thread_status").resolve([lp(0, 0), lp(1, 0, 0, 0, true)]);
  await flush();
  expect(poller.snapshot().threads[1]!.parked).toBe(true);
  poller.setConditions({ ...on, connected: false });
  expect(poller.snapshot()).toEqual({ status: "unavailable", threads: [] });
  poller.setConditions({ ...on, active: false });
  expect(poller.snapshot().status).toBe("idle");
  await vi.advanceTimersByTimeAsync(10_000);
  expect(bridge.held).toHaveLength(0);
});

test("a failure empties the map, logs once per distinct text and stops until a condition changes", async () => {
  const bridge = new ScriptedBridge();
  const poller = new ThreadStatusPoller(bridge, timers);
  poller.setConditions(on);
  await flush();
  bridge.take("get_cpu_thread_status").resolve(threads);
  await flush();
  await vi.advanceTimersByTimeAsync(threadStatusPollMs);
  bridge.take("get_cpu_thread_status").resolve([lp(0, 0, 0), lp(1, 0, 1)]);
  await flush();
  expect(poller.snapshot()).toEqual({ status: "unavailable", threads: [] });
  expect(bridge.log).toEqual([`[useCpuThreadStatus] get_cpu_thread_status failed: ${invalidThreadStatusText}`]);
  await vi.advanceTimersByTimeAsync(20_000);
  expect(bridge.held).toHaveLength(0);
  for (const error of ["Windows returned no CPU-set records", "Windows returned no CPU-set records", "failed"]) {
    poller.setConditions({ ...on, visible: false });
    poller.setConditions(on);
    await flush();
    bridge.take("get_cpu_thread_status").reject(new Error(error));
    await flush();
  }
  expect(bridge.log.slice(1)).toEqual([
    "[useCpuThreadStatus] get_cpu_thread_status failed: Windows returned no CPU-set records",
    "[useCpuThreadStatus] get_cpu_thread_status failed: failed",
  ]);
});

test("the CPU layouts: the answer, or empty layouts with the error text for a failure or a malformed answer", async () => {
  const layouts = { topologies: [{ name: "Cache CCD 1", mask: "ff", threadCount: 8 }], threadCount: 16 };
  expect(await loadCpuLayouts(new ScriptedBridge().answer("get_cpu_topologies", () => layouts))).toEqual({
    ...layouts,
    isLoading: false,
    error: null,
  });
  const failed = await loadCpuLayouts(
    new ScriptedBridge().answer("get_cpu_topologies", () => {
      throw new Error("no CPU facts yet");
    }),
  );
  expect(failed).toEqual({ topologies: [], threadCount: 0, isLoading: false, error: "no CPU facts yet" });
  const malformed = await loadCpuLayouts(
    new ScriptedBridge().answer("get_cpu_topologies", () => ({ topologies: "all" })),
  );
  expect(malformed.topologies).toEqual([]);
  expect(malformed.error).not.toBeNull();
});
