import { describe, expect, test } from "vitest";
import { authorizedBranches, ChannelAccess, channelDisplayName, effectiveBranch, mustResetSelection } from "./access";

describe("update-channel access", () => {
  test("the list: stable, nightly, channel flags in order, then the build's branch", () => {
    expect(authorizedBranches(["beta-ui", "desktop-branch-early-access", "desktop-branch-qa"], "release-7")).toEqual([
      "stable",
      "nightly",
      "desktop-branch-early-access",
      "desktop-branch-qa",
      "release-7",
    ]);
    expect(authorizedBranches([], "nightly")).toEqual(["stable", "nightly"]);
    expect(channelDisplayName("desktop-branch-early-access")).toBe("Early Access");
    expect(channelDisplayName("stable")).toBe("Stable");
  });

  test("a failing refresh rejects and keeps the list; a failing first fetch is an empty, loaded list", async () => {
    let answer: () => unknown = () => ["desktop-branch-early-access"];
    const access = new ChannelAccess(async (command) => {
      if (command !== "get_public_feature_flags") throw new Error(`unexpected ${command}`);
      return answer();
    });
    await access.loadPublicFlags();
    expect(access.store.getState()).toMatchObject({ publicFlags: ["desktop-branch-early-access"], publicLoaded: true });
    answer = () => {
      throw new Error("not_available");
    };
    await expect(access.refreshBranches()).rejects.toThrow("not_available");
    expect(access.store.getState().publicFlags).toEqual(["desktop-branch-early-access"]);

    const failing = new ChannelAccess(async () => {
      throw new Error("not_available");
    });
    await failing.loadPublicFlags();
    expect(failing.store.getState()).toMatchObject({ publicFlags: [], publicLoaded: true });
  });

  test("an unauthorised choice is reset only once flags and build info have loaded", () => {
    const list = ["stable", "nightly"];
    expect(mustResetSelection("desktop-branch-early-access", true, true, list)).toBe(true);
    expect(mustResetSelection("desktop-branch-early-access", false, true, list)).toBe(false);
    expect(mustResetSelection("desktop-branch-early-access", true, false, list)).toBe(false);
    expect(mustResetSelection("nightly", true, true, list)).toBe(false);
    expect(effectiveBranch("desktop-branch-x", true, list)).toBe("stable");
    expect(effectiveBranch("nightly", false, list)).toBe("stable");
    expect(effectiveBranch("nightly", true, list)).toBe("nightly");
  });
});
