import { expect, test } from "vitest";
import { disabledNoticeText, intervalLabel, scanResultToast, ScanWatch } from "./scheduler";

function clock() {
  let now = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let next = 0;
  return {
    setTimer: (fn: () => void, ms: number) => {
      timers.set(++next, { at: now + ms, fn });
      return next;
    },
    clearTimer: (h: unknown) => timers.delete(h as number),
    advance(ms: number) {
      now += ms;
      for (const [id, t] of [...timers])
        if (t.at <= now) {
          timers.delete(id);
          t.fn();
        }
    },
  };
}

test("Scan in progress ends after 60 s without a result, or when lastRanAt moves on", () => {
  const c = clock();
  let changes = 0;
  const watch = new ScanWatch({ ...c, changed: () => changes++ });
  watch.start(null);
  c.advance(59_999);
  watch.observe(null);
  expect(watch.scanning).toBe(true);
  c.advance(1);
  expect(watch.scanning).toBe(false);
  watch.start("2026-03-01T10:00:00.000Z");
  watch.observe("2026-03-01T10:05:00.000Z");
  expect(watch.scanning).toBe(false);
  expect(changes).toBe(4);
});

test("interval names, result toasts and disable notices", () => {
  expect([12, 24, 72, 168].map((h) => intervalLabel(h))).toEqual([
    ["osEveryHours", { hours: 12 }],
    ["osDaily"],
    ["osEveryHours", { hours: 72 }],
    ["osWeekly"],
  ]);
  expect([
    scanResultToast("NoDriftDetected"),
    scanResultToast("Inconclusive"),
    scanResultToast("DriftDetected"),
  ]).toEqual([{ text: "osScanUnchanged", color: "green" }, { text: "osScanIncomplete", color: "yellow" }, null]);
  expect(["InvalidContract", "Unsupported", "Timeout"].map(disabledNoticeText)).toEqual([
    "odDisabledInvalid",
    "odDisabledUnsupported",
    null,
  ]);
});
