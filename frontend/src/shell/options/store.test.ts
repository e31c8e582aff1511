import { afterEach, describe, expect, test, vi } from "vitest";
import { defaultOptions, optionDefaults, optionKeys, type OptionsRecord } from "../../contract/options";
import { installFakeBridge, removeFakeBridge, settle, type FakeBridge } from "../testing/fakeBridge";
import {
  applyOptionChanged,
  createOptionsStore,
  dispatcherFor,
  loadFailureText,
  loadOptions,
  sameFields,
  selectionOf,
  writeOption,
} from "./store";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

const languages = { activateForOption: vi.fn(async () => true), text: () => null };

function backend(stored: Record<string, unknown>, autostart = false): FakeBridge {
  return installFakeBridge()
    .answer("load_options", () => ({ ...defaultOptions(), ...stored }))
    .answer("plugin:autostart|is_enabled", () => autostart)
    .answer("set_value", () => null)
    .answer("set_flag", () => null)
    .answer("set_signed_int", () => null)
    .answer("set_unsigned_int", () => null)
    .answer("delete_option", () => null);
}

async function load(bridge: FakeBridge) {
  const store = createOptionsStore();
  await loadOptions(store, languages);
  await settle();
  return { store, writes: bridge.commands().filter((c) => c.cmd !== "load_options" && !c.cmd.startsWith("plugin:")) };
}

describe("option loading", () => {
  afterEach(removeFakeBridge);

  const legacy: [string, Record<string, unknown>, string, unknown, { cmd: string; args: object } | null][] = [
    [
      "translated sound name",
      { captureSound: "NESSUNO" },
      "captureSound",
      "none",
      { cmd: "set_value", args: { key: "captureSound", value: "none" } },
    ],
    [
      "sound in capitals with spaces",
      { captureSound: "  DING " },
      "captureSound",
      "ding",
      { cmd: "set_value", args: { key: "captureSound", value: "ding" } },
    ],
    [
      "unknown sound",
      { captureSound: "klaxon" },
      "captureSound",
      "none",
      { cmd: "set_value", args: { key: "captureSound", value: "none" } },
    ],
    [
      "degrees sign unit",
      { temperatureUnit: "°F" },
      "temperatureUnit",
      "f",
      { cmd: "set_value", args: { key: "temperatureUnit", value: "f" } },
    ],
    [
      "unit outside the table",
      { temperatureUnit: "kelvin" },
      "temperatureUnit",
      "c",
      { cmd: "set_value", args: { key: "temperatureUnit", value: "c" } },
    ],
    [
      "font height 15",
      { overlayFontHeight: 15 },
      "overlayFontHeight",
      16,
      { cmd: "set_signed_int", args: { key: "overlayFontHeight", value: 16 } },
    ],
    ["font height 0", { overlayFontHeight: 0 }, "overlayFontHeight", 0, null],
    ["dns mode in other case", { splitTunnelDnsMode: "followapprules" }, "splitTunnelDnsMode", "FollowAppRules", null],
  ];
  test.each(legacy)("%s", async (_name, stored, key, want, write) => {
    const { store, writes } = await load(backend(stored));
    expect(store.getState().options[key as keyof typeof optionDefaults]).toEqual(want);
    expect(writes).toEqual(write ? [write] : []);
  });

  test("start-with-Windows on in the shell turns the option on and tells every window", async () => {
    const bridge = backend({ windowsStartup: false }, true);
    const { store, writes } = await load(bridge);
    expect(store.getState().options.windowsStartup).toBe(true);
    expect(writes).toEqual([{ cmd: "set_flag", args: { key: "windowsStartup", flag: true } }]);
    expect(bridge.emitted).toEqual([
      { event: "option_changed", payload: { key: "windowsStartup", value: true }, target: null },
    ]);
  });

  test("a failing load_options keeps the defaults, sets the load error and emits error_event", async () => {
    const bridge = installFakeBridge().answer("load_options", () => {
      throw "database locked";
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const store = createOptionsStore();
    await loadOptions(store, languages);
    await settle();
    expect(store.getState()).toEqual({ options: defaultOptions(), loaded: true, loadError: loadFailureText });
    expect(bridge.emitted).toEqual([{ event: "error_event", payload: loadFailureText, target: null }]);
    expect(bridge.logged()).toContain("OptionsContext initialization failed: database locked");
  });

  // The empty-database record the back-end writes (the contract fixtures).
  const fixture = join(__dirname, "../../contract/fixtures/received/options.json");
  test.skipIf(!existsSync(fixture))("the defaults are the back-end's for every key but overlayItems", () => {
    const samples = JSON.parse(readFileSync(fixture, "utf8")) as Record<string, unknown>[];
    const empty = (Array.isArray(samples) ? samples : [samples]).find(
      (s) => Object.keys(s).length === optionKeys.length,
    );
    expect(empty).toBeDefined();
    expect(Object.keys(empty!)).toEqual(optionKeys);
    expect({ ...empty, overlayItems: [] }).toEqual(defaultOptions());
  });
});

describe("option writes", () => {
  afterEach(removeFakeBridge);

  const writes: [string, unknown, { cmd: string; args: object } | null][] = [
    ["selectedVpnServer", 7, { cmd: "set_unsigned_int", args: { key: "selectedVpnServer", value: 7 } }],
    ["captureTime", 30, { cmd: "set_value", args: { key: "captureTime", value: "30" } }],
    ["backgroundImagePath", null, { cmd: "delete_option", args: { key: "backgroundImagePath" } }],
    ["overlayFontHeight", -2, { cmd: "set_signed_int", args: { key: "overlayFontHeight", value: -2 } }],
    ["trayIcon", false, { cmd: "set_flag", args: { key: "trayIcon", flag: false } }],
    ["favoritedVpnServers", ["a", "b"], { cmd: "set_value", args: { key: "favoritedVpnServers", value: '["a","b"]' } }],
    ["overlayItems", [{ id: 1, label: "FPS", data_source: "Fps", index: 0 }], null],
  ];
  test.each(writes)("%s %j", async (key, value, want) => {
    const bridge = backend({});
    const store = createOptionsStore();
    writeOption(dispatcherFor(store), key as never, value as never);
    expect(store.getState().options[key as keyof typeof optionDefaults]).toEqual(value);
    await settle();
    expect(bridge.commands()).toEqual(want ? [want] : []);
  });

  test("a failed write keeps the value and logs the command", async () => {
    const bridge = installFakeBridge().answer("set_flag", () => {
      throw "failed to insert option flag: disk full";
    });
    const store = createOptionsStore();
    writeOption(dispatcherFor(store), "trayIcon", false);
    await settle();
    expect(store.getState().options.trayIcon).toBe(false);
    expect(bridge.logged()).toEqual(['invoke("set_flag") failed: failed to insert option flag: disk full']);
  });
});

describe("option_changed", () => {
  const app = { name: "game", full_path: "C:\\game.exe", active: true };
  const cases: [string, string, unknown, unknown][] = [
    ["an unknown key changes nothing", "noSuchKey", 1, undefined],
    ["apps as text that is not JSON change nothing", "splitTunnelApps", "[{", []],
    ["apps as JSON text are taken", "splitTunnelApps", JSON.stringify([app]), [app]],
    ["apps without full_path change nothing", "splitTunnelApps", [{ name: "x", active: true }], []],
    ["null apps become the empty list", "splitTunnelApps", null, []],
    [
      "routes: IP becomes IpAddress, system false",
      "splitTunnelRoutes",
      [{ route_type: "IP", name: "1.1.1.1", active: true }],
      [{ route_type: "IpAddress", name: "1.1.1.1", active: true, system: false }],
    ],
    ["an unknown mode changes nothing", "splitTunnelMode", "Both", "Exclude"],
    ["a mode in other case is taken", "splitTunnelMode", "include", "Include"],
    ["favourites as JSON text", "favoritedVpnServers", '["de-1"]', ["de-1"]],
    ["favourites of numbers change nothing", "favoritedVpnServers", [1], []],
    ["a preset number changes nothing", "selectedGamePreset", 3, null],
    ["a legacy sound is normalised", "captureSound", "voce", "voice"],
    ["any other key takes the value", "overlayMonitor", 2, 2],
  ];
  test.each(cases)("%s", (_name, key, value, want) => {
    const store = createOptionsStore();
    const before = structuredClone(store.getState().options);
    applyOptionChanged(store, { key, value });
    const after = store.getState().options as unknown as Record<string, unknown>;
    if (want === undefined) expect(after).toEqual(before);
    else expect(after[key]).toEqual(want);
  });

  test("language re-activates only after loading", () => {
    const store = createOptionsStore();
    const onLanguage = vi.fn();
    applyOptionChanged(store, { key: "language", value: "Deutsch" }, onLanguage);
    expect(onLanguage).not.toHaveBeenCalled();
    dispatcherFor(store)({ type: "loaded", loadError: null });
    applyOptionChanged(store, { key: "language", value: "العربية" }, onLanguage);
    expect(onLanguage).toHaveBeenCalledWith("العربية");
  });
});

describe("selections", () => {
  const pick = (o: OptionsRecord) => ({ pipTray: o.pipTray, language: o.language });

  test("a selection keeps its value's identity until one of its own options changes", () => {
    const store = createOptionsStore();
    const dispatch = dispatcherFor(store);
    const read = selectionOf(store, pick, sameFields);
    const first = read();
    expect(read()).toBe(first);
    dispatch({ type: "set", key: "overlayItems", value: [{ id: 1, label: "", source: "Fps", index: 0 }] });
    expect(read()).toBe(first);
    dispatch({ type: "replace", options: { ...store.getState().options } });
    expect(read()).toBe(first);
    dispatch({ type: "set", key: "language", value: "Deutsch" });
    const second = read();
    expect(second).not.toBe(first);
    expect(second).toEqual({ pipTray: first.pipTray, language: "Deutsch" });
  });

  test("a new reader hands back the value a component last showed while it still holds", () => {
    const store = createOptionsStore();
    const shown = { value: selectionOf(store, pick, sameFields)() };
    dispatcherFor(store)({ type: "set", key: "trayIcon", value: false });
    expect(selectionOf(store, pick, sameFields, () => shown)()).toBe(shown.value);
    dispatcherFor(store)({ type: "set", key: "pipTray", value: !shown.value.pipTray });
    expect(selectionOf(store, pick, sameFields, () => shown)()).not.toBe(shown.value);
  });

  test.each([
    [{ a: 1, b: "x" }, { a: 1, b: "x" }, true],
    [{ a: 1, b: "x" }, { a: 1, b: "y" }, false],
    [{ a: [] }, { a: [] }, false],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: NaN }, { a: NaN }, true],
  ])("sameFields(%o, %o) is %s", (a, b, want) => {
    expect(sameFields<Record<string, unknown>>(a, b)).toBe(want);
  });
});
