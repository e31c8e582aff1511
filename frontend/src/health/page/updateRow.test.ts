import { beforeAll, describe, expect, test } from "vitest";
import { activate } from "../../shell/i18n/catalogue";
import { updateRowView } from "./updateRow";

beforeAll(() => activate("en"));

const now = Date.parse("2026-12-19T12:00:00Z");
const base = { result: null, checkedAt: null, ignoredAlert: null, checking: false, error: null };
const result = (updateCount: number, rebootRequired = false, state: "completed" | "incomplete" = "completed") => ({
  state,
  updateCount,
  rebootRequired,
});
const checkedAt = new Date(now - 2 * 3_600_000).toISOString();

describe("Windows Update row", () => {
  test.each<[string, Parameters<typeof updateRowView>[0], string, "warning" | null, boolean]>([
    ["never checked", base, "Not checked yet", null, false],
    ["checking", { ...base, checking: true }, "Checking for updates…", null, false],
    ["two updates", { ...base, result: result(2), checkedAt }, "2 updates available", "warning", true],
    ["one update", { ...base, result: result(1), checkedAt }, "1 update available", "warning", true],
    [
      "two updates ignored",
      { ...base, result: result(2), checkedAt, ignoredAlert: { updateCount: 3, rebootRequired: false } },
      "2 updates available · Notifications ignored",
      null,
      false,
    ],
    ["restart pending", { ...base, result: result(0, true), checkedAt }, "Restart required", "warning", true],
    ["nothing pending", { ...base, result: result(0), checkedAt }, "No updates found", null, false],
    ["turned off", { ...base, error: "turnedOff" }, "Check unavailable", "warning", false],
    [
      "an alert and a failed check",
      { ...base, result: result(2), checkedAt, error: "offline" },
      "2 updates available · Previous result",
      "warning",
      true,
    ],
    [
      "an alert from an incomplete check",
      { ...base, result: result(2, false, "incomplete"), checkedAt },
      "2 updates available · Partial result",
      "warning",
      true,
    ],
  ])("%s", (_name, state, status, tone, attention) => {
    const v = updateRowView(state, now);
    expect(v.status).toBe(status);
    expect(v.tone).toBe(tone);
    expect(v.attention).toBe(attention);
  });

  test("subtitle and notes", () => {
    const ok = updateRowView({ ...base, result: result(2), checkedAt }, now);
    expect(ok.subtitle).toBe("Last checked 2 hours ago");
    expect(ok.notes).toEqual([
      "In Windows Settings, select Check for updates to review and install available updates.",
    ]);
    const off = updateRowView({ ...base, result: result(0), checkedAt, error: "turnedOff" }, now);
    expect(off.subtitle).toBe("Previous result from 2 hours ago");
    expect(off.notes).toEqual(["Windows Update is turned off. Open Settings to review your update options."]);
    const restart = updateRowView({ ...base, result: result(0, true), checkedAt }, now);
    expect(restart.notes).toEqual([
      "Windows needs a restart to finish installing updates. Save your work and restart from Windows.",
    ]);
    expect(updateRowView({ ...base, result: result(0), checkedAt }, now).heading).toBe("No updates found");
  });
});
