import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ServerEntry } from "../contract/vpn_servers";
import { IpRequester, pollLoop, serverListReceiver } from "./pollers";

describe("VPN pollers", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("the address loader runs one call at a time and remembers one request made meanwhile", async () => {
    const ends: (() => void)[] = [];
    const errors: unknown[] = [];
    let calls = 0;
    const r = new IpRequester(
      () => {
        calls++;
        return new Promise<void>((resolve) => ends.push(resolve));
      },
      (e) => errors.push(e),
    );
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
    const r = new IpRequester(
      () => Promise.reject(new Error(failures.shift())),
      (e) => errors.push((e as Error).message),
    );
    await r.request();
    await r.request();
    expect(errors).toEqual(["ip lookup failed"]);
  });

  test("a poll loop calls again the gap after each call settles and ends with its run", async () => {
    let calls = 0;
    let current = true;
    let gap = 1000;
    void pollLoop(
      async () => void calls++,
      () => gap,
      () => current,
      () => {},
    );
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

describe("server list receiver", () => {
  const list = (tag: number) =>
    [{ id: tag, name: `List ${tag}`, country_code: "US", status: 1, groups: [] }] as ServerEntry[];
  // A receiver whose pings step accepts the lists `pingsOnly` names; frames are painted on `paint()`.
  function receiver(pingsOnly: (l: ServerEntry[]) => boolean) {
    const applied: number[] = [];
    const shown: number[] = [];
    let painted: (() => void)[] = [];
    const receive = serverListReceiver({
      apply: (l) => applied.push(l[0]!.id),
      showPings: (l) => (pingsOnly(l) ? (shown.push(l[0]!.id), true) : false),
      afterPaint: (callback) => painted.push(callback),
    });
    const paint = () => {
      const due = painted;
      painted = [];
      for (const callback of due) callback();
    };
    return { receive, applied, shown, paint };
  }

  test("new pings for the rows shown are shown first and the list is rendered after that frame", () => {
    const r = receiver(() => true);
    r.receive(list(1));
    expect(r.shown).toEqual([1]);
    expect(r.applied).toEqual([]);
    r.paint();
    expect(r.applied).toEqual([1]);
  });

  test("a list with other rows is rendered at once", () => {
    const r = receiver(() => false);
    r.receive(list(1));
    expect(r.applied).toEqual([1]);
    r.paint();
    expect(r.applied).toEqual([1]);
  });

  test.each([
    ["a later refresh of pings", (l: ServerEntry[]) => l[0]!.id !== 3, [2]],
    ["a later list rendered at once", (l: ServerEntry[]) => l[0]!.id === 1, [2]],
  ])("%s supersedes a list still waiting for its frame", (_name, pingsOnly, expected) => {
    const r = receiver(pingsOnly);
    r.receive(list(1));
    r.receive(list(2));
    r.paint();
    expect(r.applied).toEqual(expected);
  });

  test("without a pings step every list is rendered at once", () => {
    const applied: number[] = [];
    const receive = serverListReceiver({
      apply: (l) => applied.push(l[0]!.id),
      afterPaint: () => expect.unreachable(),
    });
    receive(list(1));
    expect(applied).toEqual([1]);
  });
});
