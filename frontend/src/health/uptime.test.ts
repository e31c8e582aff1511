import { describe, expect, test } from "vitest";
import { bootTimeMs, formatUptime } from "./uptime";

describe("system uptime", () => {
  test("days, then hours, minutes and seconds of two digits", () => {
    const boot = Date.parse("2026-12-18T08:00:00+01:00");
    expect(formatUptime(boot, boot + ((26 * 60 + 3) * 60 + 9) * 1000)).toBe("1:02:03:09");
    expect(formatUptime(boot, boot + 999)).toBe("0:00:00:00");
    expect(formatUptime(boot, boot - 1000)).toBeNull();
  });
  test.each([
    [{ details: { system_up_time: "2026-12-18T08:00:00+01:00" } }, Date.parse("2026-12-18T07:00:00Z")],
    [{ details: { system_up_time: null } }, null],
    [{ details: { system_up_time: "yesterday" } }, null],
    [{ details: {} }, null],
    [null, null],
  ])("boot time of %j", (system, want) => {
    expect(bootTimeMs(system)).toBe(want);
  });
});
