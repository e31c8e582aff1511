import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { startWindowsUpdateChecks, windowsUpdateSchedule } from "./windowsUpdate";

describe("background Windows Update check", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("waits 60 s, initialises and checks when due, then every 300 s until stopped", async () => {
    const done: string[] = [];
    let due = true;
    const area = () => ({
      initialise: async () => void done.push("init"),
      isCheckDue: () => due,
      runCheck: async () => void done.push("check"),
    });
    const stop = startWindowsUpdateChecks(area, (l) => done.push(l));
    await vi.advanceTimersByTimeAsync(windowsUpdateSchedule.firstCheckMs - 1);
    expect(done).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toEqual(["init", "check"]);
    due = false;
    await vi.advanceTimersByTimeAsync(windowsUpdateSchedule.intervalMs);
    expect(done).toEqual(["init", "check", "init"]);
    stop();
    await vi.advanceTimersByTimeAsync(10 * windowsUpdateSchedule.intervalMs);
    expect(done).toHaveLength(3);
  });

  test("a failure is logged and the schedule goes on; a restart waits a fresh 60 s", async () => {
    const done: string[] = [];
    const area = () => ({
      initialise: async () => {
        throw new Error("agent busy");
      },
      isCheckDue: () => true,
      runCheck: async () => void done.push("check"),
    });
    let stop = startWindowsUpdateChecks(area, (l) => done.push(l));
    await vi.advanceTimersByTimeAsync(windowsUpdateSchedule.firstCheckMs + windowsUpdateSchedule.intervalMs);
    expect(done).toEqual([
      "Windows Update initialization failed: agent busy",
      "Windows Update initialization failed: agent busy",
    ]);
    stop();
    stop = startWindowsUpdateChecks(area, (l) => done.push(l));
    await vi.advanceTimersByTimeAsync(windowsUpdateSchedule.firstCheckMs - 1);
    expect(done).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toHaveLength(3);
    stop();
  });
});
