import { afterEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../shell/testing/fakeBridge";
import { badgeCountOf, createWindowsUpdateStore, dayMs, type WindowsUpdateDeps } from "./windowsUpdate";

const hour = 3_600_000;
const t0 = Date.parse("2026-12-19T10:00:00Z");

// A store over a fake bridge whose check answers come from `answers`, in order.
async function setup(stored: Record<string, unknown> | null, answers: unknown[]) {
  const bridge = installFakeBridge()
    .answer("plugin:store-sync|load", () => stored)
    .answer("plugin:store-sync|patch", () => null)
    .answer("open_windows_update", () => null)
    .answer("check_windows_updates", () => {
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return next;
    });
  let now = t0;
  const focus: (() => void)[] = [];
  const deps: WindowsUpdateDeps = {
    now: () => now,
    call: (c) => bridge.invoke(c),
    log: (line) => void bridge.invoke("log_message", { message: line }),
    onNextFocus: (f) => void focus.push(f),
  };
  const w = createWindowsUpdateStore(deps);
  await w.ensureLoaded();
  return { w, bridge, focus, advance: (ms: number) => void (now += ms) };
}

const stored = (updateCount: number, ignored: number | null, rebootRequired = false) => ({
  result: { state: "completed", updateCount, rebootRequired },
  checkedAt: new Date(t0 - hour).toISOString(),
  ignoredAlert: ignored === null ? null : { updateCount: ignored, rebootRequired: false },
});

describe("Windows Update check", () => {
  afterEach(removeFakeBridge);

  test.each([
    ["a check finding 2 of 3 ignored stays ignored", 2, 0],
    ["a check finding 4 of 3 ignored alerts again", 4, 4],
  ])("%s", async (_name, found, badge) => {
    const { w } = await setup(stored(3, 3), [{ state: "completed", updateCount: found, rebootRequired: false }]);
    expect(badgeCountOf(w.store.getState())).toBe(0);
    await w.check();
    expect(badgeCountOf(w.store.getState())).toBe(badge);
    expect(w.store.getState().ignoredAlert).toEqual({ updateCount: found === 2 ? 2 : 3, rebootRequired: false });
  });

  test("0 updates with a restart pending is an alert of 1", async () => {
    const { w } = await setup(null, [{ state: "completed", updateCount: 0, rebootRequired: true }]);
    await w.check();
    expect(badgeCountOf(w.store.getState())).toBe(1);
    w.ignoreAlert();
    expect(badgeCountOf(w.store.getState())).toBe(0);
    w.restoreNotifications();
    expect(badgeCountOf(w.store.getState())).toBe(1);
  });

  test.each([
    [
      "a negative count",
      { ...stored(2, null), result: { state: "completed", updateCount: -1, rebootRequired: false } },
    ],
    ["an unknown state", { ...stored(2, null), result: { state: "turnedOff", updateCount: 2, rebootRequired: false } }],
    [
      "a null restart flag",
      { ...stored(2, null), result: { state: "completed", updateCount: 2, rebootRequired: null } },
    ],
    ["a bad date", { ...stored(2, 1), checkedAt: "yesterday" }],
  ])("a stored result with %s starts empty", async (_name, doc) => {
    const { w } = await setup(doc, []);
    expect(w.store.getState()).toMatchObject({
      result: null,
      checkedAt: null,
      ignoredAlert: null,
      loadStatus: "ready",
    });
  });

  test("three incomplete checks in a row wait 4 h; a completed one resets the back-off", async () => {
    const incomplete = { state: "incomplete", updateCount: 0, rebootRequired: false };
    const { w, advance } = await setup(stored(1, null), [
      incomplete,
      incomplete,
      incomplete,
      { state: "completed", updateCount: 0, rebootRequired: false },
    ]);
    await w.check();
    expect(w.store.getState()).toMatchObject({ error: "incomplete", incompleteChecks: 1, result: { updateCount: 1 } });
    advance(hour);
    await w.check();
    advance(2 * hour);
    await w.check();
    expect(w.store.getState().incompleteChecks).toBe(3);
    advance(4 * hour - 1);
    expect(w.isDue()).toBe(false);
    advance(1);
    expect(w.isDue()).toBe(true);
    await w.check();
    expect(w.store.getState()).toMatchObject({ error: null, incompleteChecks: 0 });
    advance(hour);
    expect(w.isDue()).toBe(false);
  });

  test("turnedOff waits 24 h and keeps the stored result", async () => {
    const { w, advance } = await setup(stored(2, null), [{ state: "turnedOff", updateCount: 0, rebootRequired: null }]);
    await w.check();
    expect(w.store.getState()).toMatchObject({ error: "turnedOff", result: { updateCount: 2, rebootRequired: false } });
    advance(dayMs - 1);
    expect(w.isDue()).toBe(false);
    advance(1);
    expect(w.isDue()).toBe(true);
  });

  test("an error state with a restart pending keeps the count; one without clears the stored flag", async () => {
    const { w } = await setup({ ...stored(2, null, true), ignoredAlert: { updateCount: 2, rebootRequired: true } }, [
      { state: "offline", updateCount: 0, rebootRequired: false },
      { state: "busy", updateCount: 0, rebootRequired: true },
    ]);
    await w.check();
    expect(w.store.getState()).toMatchObject({
      result: { rebootRequired: false },
      ignoredAlert: { rebootRequired: false },
    });
    await w.check();
    expect(w.store.getState()).toMatchObject({
      error: "busy",
      result: { state: "incomplete", updateCount: 2, rebootRequired: true },
    });
  });

  test("a second check joins the running one; a failed call is logged as failed", async () => {
    const { w, bridge } = await setup(null, [new Error("worker gone")]);
    await Promise.all([w.check(), w.check()]);
    expect(bridge.commands().filter((c) => c.cmd === "check_windows_updates")).toHaveLength(1);
    expect(w.store.getState()).toMatchObject({ error: "failed", checking: false });
    expect(bridge.logged()).toEqual(["check_windows_updates failed: worker gone"]);
  });

  test("due: no check yet, 24 h old, or in the future", async () => {
    const { w } = await setup(null, []);
    expect(w.isDue()).toBe(true);
    const fresh = await setup(stored(0, null), []);
    expect(fresh.w.isDue()).toBe(false);
    fresh.advance(dayMs - hour);
    expect(fresh.w.isDue()).toBe(true);
    const future = await setup({ ...stored(0, null), checkedAt: new Date(t0 + hour).toISOString() }, []);
    expect(future.w.isDue()).toBe(true);
  });

  test("opening Windows Update checks again at the next focus", async () => {
    const { w, bridge, focus } = await setup(null, [{ state: "completed", updateCount: 1, rebootRequired: false }]);
    await w.openWindowsUpdate();
    expect(bridge.commands().map((c) => c.cmd)).toContain("open_windows_update");
    expect(bridge.commands().some((c) => c.cmd === "check_windows_updates")).toBe(false);
    focus.shift()!();
    await vi.waitFor(() => expect(w.store.getState().result?.updateCount).toBe(1));
    expect(bridge.commands().filter((c) => c.cmd === "check_windows_updates")).toHaveLength(1);
  });
});
