import { beforeAll, describe, expect, test } from "vitest";
import type { StartupItem, StartupItemsStatus } from "../contract/startup";
import { activate } from "../shell/i18n/catalogue";
import { failingSources, listMessageName, lockOf, softwareKind } from "./startup";
import { createStartupStore } from "./startupStore";
import { sampleStartupItems } from "./simulatedStartup";
import { Clock, deferred, flush } from "../shell/testing/timers";

beforeAll(() => activate("en"));

const base: StartupItem = sampleStartupItems()[0]!;
const withText = (name: string, publisher: string | null = null, target: string | null = null) => ({
  name,
  publisher,
  target,
});

describe("startup rules", () => {
  test.each([
    ["publisher NVIDIA Corporation", withText("Backend", "NVIDIA Corporation"), "hardware"],
    ["a security word and a hardware word", withText("Realtek Security Center"), "security"],
    ["any case", withText("BITDEFENDER agent"), "security"],
    ["anti-virus with its hyphen", withText("Acme Anti-Virus"), "security"],
    ["a two-word term", withText("Waves MaxxAudio Service"), "hardware"],
    ["the word in the target path", withText("Helper", null, "C:\\Program Files\\Logitech\\lghub.exe"), "hardware"],
    ["drivers is not driver", withText("Printer drivers"), null],
    ["a word inside another", withText("Intelligent launcher", "Avgust Ltd"), null],
  ] as const)("kind of software: %s", (_, item, want) => {
    expect(softwareKind(item)).toBe(want);
  });

  test("locks: policy first, then machine items without the service or without administrator rights", () => {
    const machine = { ...base, scope: "allUsers" as const };
    const admin = { serviceConnected: true, canWriteMachineItems: true };
    const noService = { serviceConnected: false, canWriteMachineItems: true };
    const notAdmin = { serviceConnected: true, canWriteMachineItems: false };
    expect(lockOf({ ...machine, policyLocked: true }, noService)).toBe("policy");
    expect(lockOf(machine, noService)).toBe("service");
    expect(lockOf(machine, { serviceConnected: false, canWriteMachineItems: false })).toBe("service");
    expect(lockOf(machine, notAdmin)).toBe("admin");
    expect(lockOf(machine, admin)).toBeNull();
    expect(lockOf(base, noService)).toBeNull();
    expect(lockOf(base, notAdmin)).toBeNull();
  });

  test("the text in place of the cards", () => {
    const allOn = { items: sampleStartupItems().map((i) => ({ ...i, enabled: true })) };
    expect(listMessageName(allOn, "off", false)).toBe("suNoneOff");
    expect(listMessageName(allOn, "off", true)).toBeNull();
    expect(listMessageName(allOn, "on", false)).toBeNull();
    expect(listMessageName({ items: allOn.items.map((i) => ({ ...i, enabled: false })) }, "on", false)).toBe(
      "suNoneOn",
    );
    expect(listMessageName({ items: [] }, "off", true)).toBe("suEmpty");
    expect(listMessageName(null, "all", false)).toBe("suLoading");
  });

  test("two problems of one source name it once", () => {
    expect(
      failingSources([
        { source: "machine-run32", error: "access_denied" },
        { source: "packaged", error: "failed" },
        { source: "machine-run32", error: "failed" },
      ]),
    ).toEqual(["machine-run32", "packaged"]);
  });
});

function setup(answers: (() => unknown)[], switchAnswer: (args: Record<string, unknown>) => unknown = () => null) {
  const clock = new Clock();
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const logs: string[] = [];
  const notices: string[] = [];
  let reads = 0;
  const store = createStartupStore({
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      if (cmd === "list_startup_items") return answers[Math.min(reads++, answers.length - 1)]!();
      return switchAnswer(args ?? {});
    },
    log: (l) => logs.push(l),
    notify: (_k, text) => notices.push(text),
    setTimer: clock.set,
    clearTimer: clock.clear,
  });
  return {
    store,
    clock,
    calls,
    logs,
    notices,
    reads: () => calls.filter((c) => c.cmd === "list_startup_items").length,
  };
}
const status = (items = sampleStartupItems(), serviceConnected = true): StartupItemsStatus => ({
  items,
  serviceConnected,
  canWriteMachineItems: true,
  diagnostics: [],
});
const fail = () => {
  throw "scan broke";
};

describe("startup store", () => {
  test("a failed read is retried after 1, 2 and 4 s, then stops; the list read before stays", async () => {
    const t = setup([() => status(), fail]);
    await t.store.getState().actions.read();
    await t.store.getState().actions.read();
    expect(t.store.getState().readFailed).toBe(true);
    expect(t.store.getState().list?.items).toHaveLength(8);
    for (const [ms, total] of [
      [999, 2],
      [1, 3],
      [2000, 4],
      [4000, 5],
      [60000, 5],
    ] as const) {
      await t.clock.advance(ms);
      expect(t.reads()).toBe(total);
    }
    expect(t.logs[0]).toBe("failed to list startup apps: scan broke");
  });

  test("a read that succeeds on retry clears the failure; a manual read cancels the pending retry", async () => {
    const t = setup([fail, fail, () => status()]);
    await t.store.getState().actions.read();
    await t.store.getState().actions.read();
    expect(t.reads()).toBe(2);
    await t.clock.advance(1000);
    expect(t.reads()).toBe(3);
    expect(t.store.getState().readFailed).toBe(false);
    await t.clock.advance(10000);
    expect(t.reads()).toBe(3);
  });

  test("an answer outside the contract counts as a failed read", async () => {
    const t = setup([() => ({ items: "none" })]);
    await t.store.getState().actions.read();
    expect(t.store.getState().readFailed).toBe(true);
    expect(t.logs[0]).toMatch(/^failed to list startup apps: unexpected answer/);
  });

  test("switches: pending value per row, cached list written, reads in flight dropped, one re-read after the last", async () => {
    const first = status();
    const switches: Record<string, ReturnType<typeof deferred>> = {
      "user-run:Discord": deferred(),
      "user-run:Steam": deferred(),
    };
    const stale = deferred();
    let n = 0;
    const t = setup(
      [() => first, () => stale.promise, () => status(first.items.map((i) => ({ ...i, name: `${i.name}!` })))],
      (args) => {
        n++;
        return switches[args.id as string]!.promise;
      },
    );
    await t.store.getState().actions.read();
    const { toggle } = t.store.getState().actions;
    const a = toggle("user-run:Discord");
    const b = toggle("user-run:Steam");
    void toggle("user-run:Discord");
    expect(n).toBe(2);
    expect([...t.store.getState().switching]).toEqual([
      ["user-run:Discord", false],
      ["user-run:Steam", true],
    ]);
    void t.store.getState().actions.read();
    await flush();
    switches["user-run:Discord"]!.resolve(null);
    await a;
    stale.resolve(status(first.items.map((i) => ({ ...i, enabled: true, name: "stale" }))));
    await flush();
    const mid = t.store.getState();
    expect(mid.list!.items.find((i) => i.id === "user-run:Discord")!.enabled).toBe(false);
    expect(mid.list!.items.some((i) => i.name === "stale")).toBe(false);
    expect(t.reads()).toBe(2);
    switches["user-run:Steam"]!.reject("service_unavailable");
    await b;
    expect(t.notices).toEqual([
      "VEXA background service is not connected, so this PC-wide setting could not be changed.",
    ]);
    expect(t.logs).toEqual(["failed to set startup app user-run:Steam: service_unavailable"]);
    expect(t.reads()).toBe(3);
    expect(t.store.getState().switching.size).toBe(0);
    expect(t.store.getState().list!.items[0]!.name).toBe("Discord!");
  });
});
