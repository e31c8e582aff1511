import { describe, expect, test } from "vitest";
import { allCapabilities, capabilitiesMismatch } from "./capabilities";
import { buildInfoMismatch } from "./build_info";
import { isOptionChanged } from "./option_changed";

describe("record guards", () => {
  const good = allCapabilities("windows", true);
  const cases: [string, unknown, string | null][] = [
    ["the fifteen keys", good, null],
    ["an extra key", { ...good, extra: true }, "unexpected key `extra`"],
    ["a missing key", (({ personalize: _, ...rest }) => rest)(good), "missing key `personalize`"],
    ["keys out of order", Object.fromEntries(Object.entries(good).reverse()), "key `platform` out of order"],
    ["an unknown platform", { ...good, platform: "macos" }, "key `platform` has an invalid value"],
    ["a capability that is not a boolean", { ...good, vpn: 1 }, "key `vpn` has an invalid value"],
    ["not an object", [good], "not an object"],
  ];
  test.each(cases)("capabilities: %s", (_name, value, mismatch) => {
    expect(capabilitiesMismatch(value)).toBe(mismatch);
  });

  test("build info and option_changed", () => {
    expect(
      buildInfoMismatch({ version: "1.2.3", build_date: "2026-12-17", profile: "debug", branch: "stable" }),
    ).toBeNull();
    expect(buildInfoMismatch({ version: "1.2.3", build_date: "2026-12-17", profile: "debug" })).toBe(
      "missing key `branch`",
    );
    expect(isOptionChanged({ key: "language", value: null })).toBe(true);
    expect(isOptionChanged({ key: "language" })).toBe(false);
  });
});
