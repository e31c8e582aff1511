import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { IpRequester, pollLoop } from "./pollers";

describe("VPN pollers", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("the address loader runs one call at a time and remembers one request made meanwhile", async () => {
    const ends: (() => void)[] = [];
    const errors: unknown[] = [];
    let calls = 0;
    const r = new IpRequester(() => {
      calls++;
      return new Promise<void>((resolve) => ends.push(resolve));
    }, (e) => errors.push(e));
    void r.request();
    void r.request();
    void r.request();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(1);
    ends.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(2);
    ends.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(2);
    expect(r.busy).toBe(false);
  });

  test("routing_deferred is not logged; other failures are", async () => {
    const errors: string[] = [];
    const failures = ["routing_deferred", "ip lookup failed"];
    const r = new IpRequester(() => Promise.reject(new Error(failures.shift())), (e) => errors.push((e as Error).message));
    await r.request();
    await r.request();
    expect(errors).toEqual(["ip lookup failed"]);
  });

  test("a poll loop calls again the gap after each call settles and ends with its run", async () => {
    let calls = 0;
    let current = true;
    let gap = 1000;
    void pollLoop(async () => void calls++, () => gap, () => current, () => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toBe(2);
    gap = 0;
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toBe(3);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toBe(3);
    current = false;
  });
});
