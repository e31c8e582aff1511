import { afterEach, describe, expect, test } from "vitest";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { invokeWithServiceRetry, type ServiceRetryOptions } from "./retry";

// Runs the call to its end with recorded, instant waits; returns the outcome, waits and log.
async function run(bridge: FakeBridge, options: ServiceRetryOptions, command = "enable_vpn") {
  const waits: number[] = [];
  const outcome = await invokeWithServiceRetry(command, {}, options, async (ms) => {
    waits.push(ms);
  }).then(
    (value) => ({ ok: true as const, value }),
    (error: unknown) => ({ ok: false as const, error }),
  );
  return { outcome, waits, log: bridge.logged(), calls: bridge.commands().length };
}

describe("invokeWithServiceRetry", () => {
  afterEach(removeFakeBridge);

  test("a service that never connects: four calls, waits 2000, 4000, 8000 ms, three lines will retry", async () => {
    const bridge = installFakeBridge().answer("enable_vpn", () => {
      throw "Service Not Connected";
    });
    const r = await run(bridge, {});
    expect(r.outcome).toEqual({ ok: false, error: "Service Not Connected" });
    expect(r.calls).toBe(4);
    expect(r.waits).toEqual([2000, 4000, 8000]);
    const failures = r.log.filter((l) => l.includes(") failed (attempt"));
    expect(failures).toEqual([
      'invokeWithServiceRetry: invoke("enable_vpn") failed (attempt 0/3): Service Not Connected (will retry)',
      'invokeWithServiceRetry: invoke("enable_vpn") failed (attempt 1/3): Service Not Connected (will retry)',
      'invokeWithServiceRetry: invoke("enable_vpn") failed (attempt 2/3): Service Not Connected (will retry)',
      'invokeWithServiceRetry: invoke("enable_vpn") failed (attempt 3/3): Service Not Connected',
    ]);
    expect(r.log).toContain('invokeWithServiceRetry: retrying invoke("enable_vpn") attempt 1/3 after 2000ms');
  });

  test("maxRetries 5 and maxDelay 30000 wait up to the cap", async () => {
    const bridge = installFakeBridge().answer("get_game_paths", () => {
      throw new Error("service not connected");
    });
    const r = await run(bridge, { maxRetries: 5, maxDelay: 30000 }, "get_game_paths");
    expect(r.waits).toEqual([2000, 4000, 8000, 16000, 30000]);
    expect(r.calls).toBe(6);
  });

  const surfacesAtOnce: [string, ServiceRetryOptions, unknown][] = [
    ["an ordinary command error", {}, "no_nodes"],
    ["any error with maxRetries 0", { maxRetries: 0 }, "service not connected"],
    ["an error object", {}, { code: 7 }],
  ];
  test.each(surfacesAtOnce)("%s is rethrown unchanged after one call", async (_name, options, error) => {
    const bridge = installFakeBridge().answer("enable_vpn", () => {
      throw error;
    });
    const r = await run(bridge, options);
    expect(r.outcome).toEqual({ ok: false, error });
    expect(r.calls).toBe(1);
    expect(r.waits).toEqual([]);
  });

  test("a success after retries is logged with the number of retries", async () => {
    let calls = 0;
    const bridge = installFakeBridge().answer("enable_vpn", () => {
      calls += 1;
      if (calls < 3) throw "service not connected";
      return "ok";
    });
    const r = await run(bridge, {});
    expect(r.outcome).toEqual({ ok: true, value: "ok" });
    expect(r.log.at(-1)).toBe('invokeWithServiceRetry: invoke("enable_vpn") succeeded after 2 retries');
  });

  test("an aborted signal ends the loop after the wait with the signal's error", async () => {
    const controller = new AbortController();
    const bridge = installFakeBridge().answer("enable_vpn", () => {
      controller.abort(new Error("page left"));
      throw "service not connected";
    });
    const r = await run(bridge, { signal: controller.signal });
    expect(r.outcome.ok).toBe(false);
    expect((r.outcome as { error: Error }).error.message).toBe("page left");
    expect(r.calls).toBe(1);
  });
});
