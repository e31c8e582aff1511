import { describe, expect, test } from "vitest";
import { shownFirstName, signedInProfile } from "./profile";

describe("shown name", () => {
  test.each([
    ["Ann Lee", false, "Ann"],
    ["Ann", false, "Ann"],
    ["ann@x.io", false, null],
    ["Ann Lee@home", false, null],
    [" ", false, null],
    [" Ann", false, null],
    ["", false, null],
    [null, false, null],
    ["Ann Lee", true, null],
    ["Ann", true, null],
  ])("%j with the streamer mode %s", (name, streamerMode, shown) => {
    expect(shownFirstName(name, streamerMode)).toBe(shown);
  });
});

describe("signed-in profile", () => {
  test.each([
    [null, false],
    [undefined, false],
    ["Auth", false],
    [{}, false],
    [{ sub: "" }, false],
    [{ sub: 5 }, false],
    [{ sub: "auth|1", name: null }, true],
  ])("%j", (state, signedIn) => {
    expect(signedInProfile(state) !== null).toBe(signedIn);
  });
});
