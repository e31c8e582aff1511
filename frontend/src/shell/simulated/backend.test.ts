import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { defaultOptions } from "../../contract/options";
import { installMemoryStorage, removeMemoryStorage } from "../testing/memoryStorage";
import { settle } from "../testing/fakeBridge";
import { SimulatedBackend, storagePrefix } from "./backend";

describe("simulated back-end", () => {
  let backend: SimulatedBackend;
  let changes: unknown[];
  beforeEach(async () => {
    installMemoryStorage();
    backend = new SimulatedBackend();
    changes = [];
    await backend.listen("option_changed", (e) => changes.push(e.payload));
  });
  afterEach(() => {
    removeMemoryStorage();
    vi.restoreAllMocks();
  });

  test("an unknown command warns and rejects naming it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(backend.invoke("frobnicate", {})).rejects.toThrow("frobnicate");
    expect(warn.mock.calls[0]?.[0]).toContain("frobnicate");
  });

  const writes: [string, Record<string, unknown>, unknown][] = [
    ["set_value", { key: "favoritedVpnServers", value: '["de-1"]' }, ["de-1"]],
    ["set_value", { key: "captureKeybind", value: "F10" }, "F10"],
    ["set_flag", { key: "trayIcon", flag: false }, false],
    ["set_unsigned_int", { key: "selectedVpnServer", value: 7 }, 7],
    ["set_signed_int", { key: "overlayFontHeight", value: -4 }, -4],
    ["delete_option", { key: "backgroundImagePath" }, null],
  ];
  test.each(writes)("%s %j announces option_changed and is loaded back", async (cmd, args, value) => {
    await backend.invoke(cmd, args);
    await settle();
    expect(changes).toEqual([{ key: args.key, value }]);
    const record = (await backend.invoke("load_options", {})) as Record<string, unknown>;
    expect(record[args.key as string]).toEqual(
      value === null ? (defaultOptions() as never)[args.key as string] : value,
    );
    expect(Object.keys(record)).toEqual(Object.keys(defaultOptions()));
  });

  test("overlayItems is refused like the back-end does", async () => {
    await expect(backend.invoke("set_value", { key: "overlayItems", value: "[]" })).rejects.toThrow(
      "overlayItems must be mutated through dedicated overlay commands",
    );
  });

  test("state lives in local storage under the back-end's prefix", async () => {
    await backend.invoke("set_flag", { key: "pipTray", flag: true });
    expect(localStorage.getItem(`${storagePrefix}option:pipTray`)).toBe("true");
    expect(await new SimulatedBackend().invoke("get_flag", { key: "pipTray" })).toBe(true);
  });

  test("a failure text under fail: makes that command fail with it", async () => {
    localStorage.setItem(`${storagePrefix}fail:export_debug_info`, "no archive");
    await expect(backend.invoke("export_debug_info", { path: "C:\\x.bin" })).rejects.toThrow("no archive");
    localStorage.removeItem(`${storagePrefix}fail:export_debug_info`);
    expect(await backend.invoke("export_debug_info", { path: "C:\\x.bin" })).toBeNull();
  });

  test("tray apps and start with Windows keep their state; an unknown tray target is refused", async () => {
    await backend.invoke("start_tray_app", { target: "main" });
    expect(localStorage.getItem(`${storagePrefix}tray:main`)).toBe("true");
    await backend.invoke("stop_tray_app", { target: "main" });
    expect(localStorage.getItem(`${storagePrefix}tray:main`)).toBeNull();
    await expect(backend.invoke("start_tray_app", { target: "vpn" })).rejects.toThrow("invalid tray target");

    expect(await backend.invoke("plugin:autostart|is_enabled", {})).toBe(false);
    await backend.invoke("plugin:autostart|enable", {});
    expect(await new SimulatedBackend().invoke("plugin:autostart|is_enabled", {})).toBe(true);
    await backend.invoke("plugin:autostart|disable", {});
    expect(await backend.invoke("plugin:autostart|is_enabled", {})).toBe(false);
  });

  test("the save dialog answers a cancel unless a path is scripted", async () => {
    expect(await backend.invoke("plugin:dialog|save", {})).toBeNull();
    localStorage.setItem(
      `${storagePrefix}answer:plugin:dialog|save`,
      JSON.stringify("C:\\Users\\me\\Desktop\\VEXA-debug.bin"),
    );
    expect(await backend.invoke("plugin:dialog|save", {})).toBe("C:\\Users\\me\\Desktop\\VEXA-debug.bin");
  });

  test("verification scenarios: a verified check announces the verified state first; failures are the back-end's", async () => {
    vi.stubGlobal("location", {
      search:
        "?mock_auth=signed_in&mock_verification=required&mock_verification_check=verified&mock_verification_resend=rate_limited",
    });
    try {
      const order: string[] = [];
      await backend.listen("auth_state_change", (e) =>
        order.push(
          `event ${JSON.stringify((e.payload as { email_verification_required: boolean }).email_verification_required)}`,
        ),
      );
      expect(await backend.invoke("get_auth_state", {})).toMatchObject({
        email_verification_required: true,
        email_verification: { email_verified: false },
      });
      const answer = backend
        .invoke("check_email_verification", {})
        .then((s) => order.push(`answer ${JSON.stringify((s as { email_verified: boolean }).email_verified)}`));
      await answer;
      await settle();
      expect(order).toEqual(["event false", "answer true"]);
      await expect(backend.invoke("resend_verification_email", {})).rejects.toEqual({
        code: "email_verification_rate_limited",
        retry_after: 30,
      });
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
