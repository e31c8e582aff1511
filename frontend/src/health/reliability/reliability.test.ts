import { describe, expect, test } from "vitest";
import { clearEventLogs } from "./clear";
import { crashGroups, eventTime, parseWmiDate, reliabilityCount, reliabilityGroups, snapshotEvents } from "./events";

describe("WMI dates", () => {
  test.each([
    ["20240501081530.500000+120", "2024-05-01T06:15:30.500Z"],
    ["20240501081530.999999-060", "2024-05-01T09:15:30.999Z"],
    ["20231231235959.000000+000", "2023-12-31T23:59:59.000Z"],
    ["20240101003000.000000+060", "2023-12-31T23:30:00.000Z"],
  ])("%s reads as %s", (text, iso) => {
    expect(new Date(parseWmiDate(text)!).toISOString()).toBe(iso);
  });

  test.each(["x2024", "20240501081530.500000+12", "20240501081530+120", "", "20240501081530.500000+120 "])(
    "%j is not a date and is shown unchanged",
    (text) => {
      expect(parseWmiDate(text)).toBeNull();
      expect(eventTime(text, "en")).toBe(text);
    },
  );
});

const crash = (code: number, day: number, message: string | null = "m") => ({
  event_code: code,
  message,
  time_generated: `202405${String(day).padStart(2, "0")}120000.000000+000`,
});

describe("event groups", () => {
  test("five crash events make three groups titled and dated by their first event, the last with one entry", () => {
    const groups = crashGroups([crash(41, 1), crash(6008, 2), crash(1001, 3), crash(41, 4), crash(7, 5, "")], "en");
    expect(groups.map((g) => [g.title, g.date, g.entries.length])).toEqual([
      [{ kind: "crash", code: 41 }, "May 1, 2024", 2],
      [{ kind: "crash", code: 1001 }, "May 3, 2024", 2],
      [{ kind: "crash", code: 7 }, "May 5, 2024", 1],
    ]);
    expect(groups[2]!.entries[0]!.map((l) => [l.label, l.missing ?? false])).toEqual([
      ["Time", false],
      ["Event", false],
      ["Message", true],
    ]);
    expect(groups[0]!.entries[1]![1]).toEqual({ label: "Event", value: "6008" });
  });

  test("reliability groups are sorted by name; Source and Product only when present", () => {
    const event = (id: number, source: string | null, product: string | null) => ({
      event_identifier: id,
      message: "Faulting application",
      source_name: source,
      product_name: product,
      time_generated: "20240501081530.500000+000",
    });
    const records = {
      "Windows Update": [event(19, "Microsoft-Windows-WindowsUpdateClient", "")],
      "Application Error": [event(1000, null, "game.exe"), event(1001, "WER", null)],
    };
    const groups = reliabilityGroups(records, "en");
    expect(groups.map((g) => g.title)).toEqual([
      { kind: "record", name: "Application Error" },
      { kind: "record", name: "Windows Update" },
    ]);
    expect(groups[0]!.entries.map((e) => e.map((l) => l.label))).toEqual([
      ["Time", "Event", "Message", "Product"],
      ["Time", "Event", "Message", "Source"],
    ]);
    expect(groups[0]!.date).toBe(eventTime("20240501081530.500000+000", "en"));
    expect(reliabilityCount(records)).toBe(3);
  });

  test("a snapshot without details, or with malformed entries, has no events", () => {
    expect(snapshotEvents({})).toEqual({ crash: [], reliability: {} });
    expect(
      snapshotEvents({
        details: {
          crash_events: [null, 3, { event_code: 41 }],
          reliability_events: { a: "x", b: [{ event_identifier: 2 }] },
        },
      }),
    ).toEqual({
      crash: [{ event_code: 41, message: null, time_generated: "" }],
      reliability: {
        b: [{ event_identifier: 2, message: "", source_name: null, product_name: null, time_generated: "" }],
      },
    });
  });
});

describe("clearing the event logs", () => {
  test.each([
    ["answers", () => Promise.resolve(null), { tone: "success", text: "rlCleared" }],
    [
      "rejects",
      () => Promise.reject(new Error("event log clear failed: 5")),
      { tone: "danger", text: "rlClearFailed" },
    ],
    ["refuses a non-administrator", () => Promise.reject("access_denied"), { tone: "danger", text: "rlAccessDenied" }],
  ])("a service that %s", async (_, answer, outcome) => {
    const calls: string[] = [];
    const result = await clearEventLogs(true, (command) => {
      calls.push(command);
      return answer();
    });
    expect(result).toEqual(outcome);
    expect(calls).toEqual(["clear_event_logs"]);
  });

  test("while disconnected nothing is asked", async () => {
    const calls: string[] = [];
    expect(await clearEventLogs(false, async (c) => void calls.push(c))).toEqual({
      tone: "danger",
      text: "optServiceDisconnected",
    });
    expect(calls).toEqual([]);
  });
});
