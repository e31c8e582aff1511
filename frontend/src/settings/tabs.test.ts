import { describe, expect, test } from "vitest";
import { selectedTabRoute, settingsGuide, settingsIndexBody, settingsTabs } from "./tabs";

describe("settings tabs", () => {
  test("signed out the bar holds Software and Customization only", () => {
    expect(settingsTabs(false).map((t) => t.route)).toEqual(["/settings/software", "/settings/customization"]);
    expect(settingsTabs(true).map((t) => t.route)).toEqual([
      "/settings/account",
      "/settings/software",
      "/settings/customization",
      "/settings/vpn",
    ]);
  });

  const selected: [string, boolean, string][] = [
    ["/settings", true, "/settings/account"],
    ["/settings/", true, "/settings/account"],
    ["/settings", false, "/settings/software"],
    ["/settings/", false, "/settings/software"],
    ["/settings/account", true, "/settings/account"],
    ["/settings/account", false, "/settings/software"],
    ["/settings/vpn", true, "/settings/vpn"],
    ["/settings/vpn", false, "/settings/software"],
    ["/settings/customization", false, "/settings/customization"],
    ["/settings/customization/x", true, "/settings/customization"],
    ["/settings/customization/x", false, "/settings/customization"],
    ["/settings/other", true, "/settings/software"],
    ["/settings/other", false, "/settings/software"],
  ];
  for (const [path, signedIn, want] of selected)
    test(`${path} ${signedIn ? "signed in" : "signed out"} selects ${want}`, () =>
      expect(selectedTabRoute(path, signedIn)).toBe(want));

  test("plain /settings shows nothing while auth loads, then account or software", () => {
    expect(settingsIndexBody(true, true)).toBe("nothing");
    expect(settingsIndexBody(true, false)).toBe("nothing");
    expect(settingsIndexBody(false, true)).toBe("account");
    expect(settingsIndexBody(false, false)).toBe("software");
  });

  test("the guide link belongs to the software and customization pages only", () => {
    expect(settingsGuide("/settings/software")).toBe("softwareSettings");
    expect(settingsGuide("/settings/customization")).toBe("customization");
    for (const path of ["/settings", "/settings/account", "/settings/vpn"]) expect(settingsGuide(path)).toBeNull();
  });
});
