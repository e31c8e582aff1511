import { expect, test } from "vitest";
import {
  activeIdOf,
  captureProgress,
  clockText,
  payloadRecords,
  processTargetOf,
  sortedRecordings,
  uptimeText,
} from "./recordings";

test.each([
  ["notepad", { processName: "notepad.exe" }],
  ["game.exe", { processName: "game.exe" }],
  ["Game.EXE", { processName: "Game.EXE" }],
  [" 1234 ", { pid: 1234 }],
  ["7zFM.exe", { processName: "7zFM.exe" }],
  ["-12", { processName: "-12.exe" }],
  ["my.exe.config", { processName: "my.exe.config.exe" }],
])("the field %j captures %j", (text, target) => {
  expect(processTargetOf(text)).toEqual(target);
});

// The card's text at a moment, as the card renders it.
function shown(secondsIn: number, delay: number, time: number): string {
  const p = captureProgress(1_000_000 + secondsIn * 1000, 1_000_000, delay, time);
  if (p.phase === "countdown") return `in ${p.remaining}`;
  return p.total > 0 ? `${clockText(p.recorded)} / ${clockText(p.total)}` : `${clockText(p.recorded)} open`;
}

test("delay 3 s and time 20 s: 3, 2, 1, then 0:00 / 0:20 up to 0:20 / 0:20 and never beyond", () => {
  const seen = [0, 0.5, 1, 2, 2.99, 3, 4.2, 13, 23, 24, 90].map((s) => shown(s, 3, 20));
  expect(seen).toEqual([
    "in 3",
    "in 3",
    "in 2",
    "in 1",
    "in 1",
    "0:00 / 0:20",
    "0:01 / 0:20",
    "0:10 / 0:20",
    "0:20 / 0:20",
    "0:20 / 0:20",
    "0:20 / 0:20",
  ]);
});

test("time 0 is open ended: elapsed only, no fraction; a clock behind the start counts as the start", () => {
  expect(shown(75, 0, 0)).toBe("1:15 open");
  expect(captureProgress(1_000_000, 1_000_000, 0, 0)).toEqual({
    phase: "recording",
    recorded: 0,
    total: 0,
    fraction: null,
  });
  expect(captureProgress(999_000, 1_000_000, 2, 10)).toEqual({ phase: "countdown", remaining: 2, fraction: 0 });
});

test.each([
  [
    "the running record with the largest timestamp",
    { a: { stopped: 5, timestamp: 9 }, b: { stopped: null, timestamp: 3 }, c: { stopped: null, timestamp: 7 } },
    "c",
  ],
  [
    "the first in the payload on equal timestamps",
    { b: { stopped: null, timestamp: 4 }, a: { stopped: null, timestamp: 4 } },
    "b",
  ],
  ["a missing timestamp counts as 0", { a: { stopped: null }, b: { stopped: null, timestamp: 1 } }, "b"],
  ["none while every record stopped", { a: { stopped: 1, timestamp: 1 } }, null],
])("active id: %s", (_, payload, id) => {
  expect(activeIdOf(payloadRecords(payload))).toBe(id);
});

test("the list is ordered by timestamp with a missing one first; entries that are not records are left out", () => {
  const list = sortedRecordings(
    payloadRecords({ late: { timestamp: 30 }, none: {}, early: { timestamp: 10 }, junk: 5 }),
  );
  expect([...list.keys()]).toEqual(["none", "early", "late"]);
  expect(list.get("late")).toMatchObject({ length: 0, details_only: false, stopped: null, away_ranges: [] });
});

test.each([
  ["2026-01-01T10:00:00Z", Date.parse("2026-01-01T11:02:03Z"), "01:02:03"],
  ["2026-01-01T10:00:00Z", Date.parse("2026-01-06T10:00:01Z"), "120:00:01"],
  ["2026-01-01T10:00:00Z", Date.parse("2026-01-01T09:59:00Z"), null],
  ["not a date", Date.parse("2026-01-01T09:59:00Z"), null],
  [null, 0, null],
])("uptime from %s", (start, now, text) => {
  expect(uptimeText(start, now)).toBe(text);
});
