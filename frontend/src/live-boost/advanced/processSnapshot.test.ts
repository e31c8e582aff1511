import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { ScriptedBridge } from "../runtime/scriptedBridge";
import {
  invalidSnapshotText,
  processSnapshotOf,
  ProcessSnapshotSource,
  snapshotPollMs,
  type PollConditions,
} from "./processSnapshot";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());
const flush = () => vi.advanceTimersByTimeAsync(0);
const timers = {
  set: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clear: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
};
const entry = {
  name: "VEXA.exe",
  pid: 812,
  working_set_bytes: 1024,
  executable_path: "C:\\VEXA\\VEXA.exe",
  average_cpu_percent: 1.5,
};
const on: PollConditions = { initialCheckComplete: true, connected: true, visible: true };

test.each([
  ["an empty list", []],
  ["not a list", { processes: [entry] }],
  ["a name that is no text", [{ ...entry, name: 3 }]],
  ["a missing pid", [{ ...entry, pid: undefined }]],
  ["a working set given as text", [{ ...entry, working_set_bytes: "1024" }]],
  ["a path that is a number", [{ ...entry, executable_path: 7 }]],
  ["one good entry and one bad", [entry, { ...entry, average_cpu_percent: "high" }]],
])("%s is refused", (_, payload) => {
  expect(processSnapshotOf(payload)).toBeNull();
});

test("null memory, path and CPU are accepted; unknown fields are dropped", () => {
  const lean = {
    name: "csrss.exe",
    pid: 600,
    working_set_bytes: null,
    executable_path: null,
    average_cpu_percent: null,
    extra: 1,
  };
  expect(processSnapshotOf([lean])).toEqual([
    { name: "csrss.exe", pid: 600, working_set_bytes: null, executable_path: null, average_cpu_percent: null },
  ]);
});

function source(bridge = new ScriptedBridge()) {
  const lists: number[] = [];
  const s = new ProcessSnapshotSource(bridge, (l) => lists.push(l.length), timers);
  return { bridge, s, lists };
}

test("loading before the first check; unavailable when disconnected before any success, stale after one", async () => {
  const { bridge, s } = source();
  expect(s.snapshot().status).toBe("loading");
  s.setConditions({ ...on, connected: false });
  expect(s.snapshot().status).toBe("unavailable");
  const release = s.registerInterest();
  s.setConditions(on);
  await flush();
  // Connected: the status waits for the first answer.
  expect(s.snapshot().status).toBe("unavailable");
  bridge.take("request_process_snapshot").resolve([entry]);
  await flush();
  expect(s.snapshot()).toEqual({ processes: [entry], status: "ready" });
  s.setConditions({ ...on, connected: false });
  expect(s.snapshot()).toEqual({ processes: [entry], status: "stale" });
  release();
});

test("an empty answer is a failure: logged, unavailable before any success; the next poll comes 5 s after it settled", async () => {
  const { bridge, s } = source();
  s.registerInterest();
  s.setConditions(on);
  await flush();
  bridge.take("request_process_snapshot").resolve([]);
  await flush();
  expect(s.snapshot().status).toBe("unavailable");
  expect(bridge.log).toEqual([`[useActiveProcesses] request_process_snapshot failed: ${invalidSnapshotText}`]);
  await vi.advanceTimersByTimeAsync(snapshotPollMs - 1);
  expect(bridge.held).toHaveLength(0);
  await vi.advanceTimersByTimeAsync(1);
  bridge.take("request_process_snapshot").resolve([entry]);
  await flush();
  expect(s.snapshot().status).toBe("ready");
  await vi.advanceTimersByTimeAsync(snapshotPollMs);
  bridge.take("request_process_snapshot").reject(new Error("service not connected"));
  await flush();
  expect(s.snapshot()).toEqual({ processes: [entry], status: "stale" });
  expect(bridge.log[1]).toBe("[useActiveProcesses] request_process_snapshot failed: service not connected");
});

test("no poll without interest, while hidden or disconnected; the last release stops polling", async () => {
  const { bridge, s } = source();
  s.setConditions(on);
  await vi.advanceTimersByTimeAsync(20_000);
  expect(bridge.sent("request_process_snapshot")).toBe(0);
  const a = s.registerInterest();
  const b = s.registerInterest();
  await flush();
  expect(bridge.sent("request_process_snapshot")).toBe(1);
  bridge.take("request_process_snapshot").resolve([entry]);
  await flush();
  a();
  a();
  await vi.advanceTimersByTimeAsync(snapshotPollMs);
  expect(bridge.sent("request_process_snapshot")).toBe(2);
  bridge.take("request_process_snapshot").resolve([entry]);
  await flush();
  b();
  s.setConditions({ ...on, visible: false });
  await vi.advanceTimersByTimeAsync(60_000);
  expect(bridge.sent("request_process_snapshot")).toBe(2);
});

test("one request at a time: a new generation waits for the one in flight and drops its answer", async () => {
  const { bridge, s, lists } = source();
  s.registerInterest();
  s.setConditions(on);
  await flush();
  const first = bridge.take("request_process_snapshot");
  // Hidden and shown again: a new generation, but the first request is still out.
  s.setConditions({ ...on, visible: false });
  s.setConditions(on);
  await flush();
  expect(bridge.sent("request_process_snapshot")).toBe(1);
  first.resolve([entry, { ...entry, pid: 900 }]);
  await flush();
  // The old answer is dropped and the new generation's poll starts at once.
  expect(lists).toEqual([]);
  expect(s.snapshot().status).toBe("loading");
  expect(bridge.sent("request_process_snapshot")).toBe(2);
  bridge.take("request_process_snapshot").resolve([entry]);
  await flush();
  expect(lists).toEqual([1]);
  // A failure of an older generation is neither logged nor shown.
  await vi.advanceTimersByTimeAsync(snapshotPollMs);
  const third = bridge.take("request_process_snapshot");
  s.setConditions({ ...on, connected: false });
  third.reject(new Error("late"));
  await flush();
  expect(bridge.log).toEqual([]);
});
