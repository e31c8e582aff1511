import { afterEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { autostartFailureText, toggleWindowsStartup } from "./windowsStartup";

describe("start-with-Windows toggle", () => {
  afterEach(() => {
    removeFakeBridge();
    vi.restoreAllMocks();
  });

  // The shell's autostart commands through the bridge: what is_enabled answers after the change.
  const cases: { name: string; requested: boolean; readBack: boolean; ok: boolean; enableCommand: string }[] = [
    {
      name: "enabled and read back enabled",
      requested: true,
      readBack: true,
      ok: true,
      enableCommand: "plugin:autostart|enable",
    },
    {
      name: "disabled and read back disabled",
      requested: false,
      readBack: false,
      ok: true,
      enableCommand: "plugin:autostart|disable",
    },
    {
      name: "enabled but read back disabled",
      requested: true,
      readBack: false,
      ok: false,
      enableCommand: "plugin:autostart|enable",
    },
    {
      name: "disabled but read back enabled",
      requested: false,
      readBack: true,
      ok: false,
      enableCommand: "plugin:autostart|disable",
    },
  ];
  for (const c of cases)
    test(c.name, async () => {
      const bridge = installFakeBridge()
        .answer("plugin:autostart|enable", () => null)
        .answer("plugin:autostart|disable", () => null)
        .answer("plugin:autostart|is_enabled", () => c.readBack);
      const onSuccess = vi.fn();
      const onFailure = vi.fn();
      expect(await toggleWindowsStartup(c.requested, { onSuccess, onFailure })).toBe(c.ok);
      expect(bridge.commands().map((x) => x.cmd)).toEqual([c.enableCommand, "plugin:autostart|is_enabled"]);
      if (c.ok) {
        expect(onSuccess).toHaveBeenCalledWith(c.readBack);
        expect(onFailure).not.toHaveBeenCalled();
      } else {
        expect(onFailure).toHaveBeenCalledWith(autostartFailureText);
        expect(onSuccess).not.toHaveBeenCalled();
      }
    });

  test("a throwing shell is logged to the console and reported as the same failure", async () => {
    installFakeBridge().answer("plugin:autostart|enable", () => {
      throw new Error("registry refused");
    });
    const console_ = vi.spyOn(console, "error").mockImplementation(() => {});
    const onSuccess = vi.fn();
    const onFailure = vi.fn();
    expect(await toggleWindowsStartup(true, { onSuccess, onFailure })).toBe(false);
    expect(console_).toHaveBeenCalledWith(
      "Failed to update autostart:",
      expect.objectContaining({ message: "registry refused" }),
    );
    expect(onFailure).toHaveBeenCalledWith(autostartFailureText);
    expect(onSuccess).not.toHaveBeenCalled();
  });
});
