import { expect, test } from "vitest";
import { GameModeCheck, type GameModeDeps, type GameModeNotice } from "./gameMode";
import { checkBootAfterReport, firstReportStamp } from "./restartNote";

// The Windows side: what the check answers, and the events the service sends.
function fakeDeps(answers: (boolean | Error)[], disable: () => Promise<unknown> = async () => null) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const notices: GameModeNotice[] = [];
  const logged: string[] = [];
  const deps: GameModeDeps = {
    check: async () => {
      const a = answers.shift();
      if (a instanceof Error) throw a;
      return a;
    },
    disable,
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return async () => void handlers.delete(event);
    },
    notify: (n) => notices.push(n),
    logError: (m) => logged.push(m),
  };
  return {
    deps,
    handlers,
    notices,
    logged,
    send: (event: string, payload: unknown = null) => handlers.get(event)?.(payload),
  };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

test.each([
  ["turned off", [true, false], false, "disabled", false],
  ["still on", [true, true], false, "disableFailed", true],
  ["the second read fails", [true, new Error("wmi")], false, "disableFailed", true],
  ["the service reported the failure", [true, true], true, null, true],
] as const)("disabling Game Mode, %s", async (_name, answers, serviceFailed, notice, enabledAfter) => {
  const f = fakeDeps([...answers]);
  const check = new GameModeCheck(f.deps);
  check.mount();
  await settle();
  expect(check.snapshot()).toMatchObject({ enabled: true, checked: true, checking: false });
  await check.disable();
  expect(check.snapshot().disabling).toBe(true);
  if (serviceFailed) {
    f.send("optimizer_failed", { operation: "disable_game_mode", message_id: "ERROR_X" });
    expect(check.snapshot()).toMatchObject({ failed: true, disabling: false });
  }
  f.send("disable_game_mode_finished");
  await settle();
  expect(f.notices).toEqual(notice ? [notice] : []);
  expect(check.snapshot()).toMatchObject({ enabled: enabledAfter, disabling: false, checking: false });
});

test("a call that never reached the service ends the busy state without a notice; other operations' failures are not ours", async () => {
  const f = fakeDeps([true], async () => Promise.reject(new Error("service not connected")));
  const check = new GameModeCheck(f.deps);
  check.mount();
  await settle();
  f.send("optimizer_failed", { operation: "run_optimizer" });
  await check.disable();
  expect(check.snapshot()).toMatchObject({ disabling: false, failed: false, enabled: true });
  expect(f.notices).toEqual([]);
});

test("a failed check keeps the last value and is logged", async () => {
  const f = fakeDeps([new Error("denied")]);
  const check = new GameModeCheck(f.deps);
  check.mount();
  await settle();
  expect(check.snapshot()).toMatchObject({ enabled: false, checked: true });
  expect(f.logged).toEqual(["Failed to check Game Mode status:"]);
  check.unmount();
  await settle();
  expect(f.handlers.size).toBe(0);
});

test.each([
  [[{ runtimeMetadata: { timestamp: "2026-12-01T10:00:00Z" } }], Date.parse("2026-12-01T10:00:00Z")],
  [[{ runtimeMetadata: { timestamp: "not a date" } }], null],
  [[{ runtimeMetadata: {} }], null],
  [[], null],
  [undefined, null],
])("first report stamp of %j", (reports, stamp) => {
  expect(firstReportStamp(reports)).toBe(stamp);
});

test.each([
  ["2026-12-01T09:00:00Z", false],
  ["2026-12-01T11:00:00Z", true],
  ["garbage", false],
])("boot time %s after the stamp clears the note: %s", async (boot, cleared) => {
  let clearedNow = false;
  await checkBootAfterReport(Date.parse("2026-12-01T10:00:00Z"), {
    bootTime: async () => boot,
    clearPending: () => (clearedNow = true),
    logError: () => {},
  });
  expect(clearedNow).toBe(cleared);
});
