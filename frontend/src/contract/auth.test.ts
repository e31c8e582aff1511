import { describe, expect, test } from "vitest";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { authProfileMismatch } from "./auth";

describe("auth profile", () => {
  // What the back-end's writer produces (the C++ test checks the same file).
  const fixture = join(__dirname, "fixtures/received/auth_state.json");
  test.skipIf(!existsSync(fixture))("the back-end's profiles pass the guard", () => {
    const samples = JSON.parse(readFileSync(fixture, "utf8")) as unknown[];
    expect(samples.length).toBeGreaterThan(0);
    for (const sample of samples) expect(authProfileMismatch(sample)).toBeNull();
  });

  test("an access token in the profile is refused", () => {
    const samples = JSON.parse(readFileSync(fixture, "utf8")) as Record<string, unknown>[];
    const withToken = { ...samples[0], access_token: "secret" };
    expect(authProfileMismatch(withToken)).toBe("unexpected key `access_token`");
    const { token_generation: _, ...withoutGeneration } = samples[0]!;
    expect(authProfileMismatch(withoutGeneration)).toBe("missing key `token_generation`");
  });
});
