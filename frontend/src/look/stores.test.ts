import { afterEach, describe, expect, test } from "vitest";
import { installFakeBridge, removeFakeBridge, settle } from "../shell/testing/fakeBridge";
import { cleanFontPreferences, createFontStore, faceWeight } from "./fontStore";
import { cleanArtworkPreferences, createArtworkStore } from "./themeStore";

describe("cleaning the theme preferences", () => {
  test.each([
    ["an unknown background becomes none", { themeArtworkId: "nope" }, { themeArtworkId: null }],
    ["a known background stays", { themeArtworkId: "golden-coast" }, { themeArtworkId: "golden-coast" }],
    [
      "a style of another background, or of an unknown one, is dropped",
      { styleByArtwork: { "smoke-breach": "linen", "knit-sweater": "linen", nope: "tier-one", "night-vision": 3 } },
      { styleByArtwork: { "knit-sweater": "linen" } },
    ],
    [
      "a lettering of another family is dropped",
      { letteringByLanguage: { illustrated: "titillium", tactical: "titillium", knit: "kalam", nope: "kalam" } },
      { letteringByLanguage: { tactical: "titillium" } },
    ],
    ["blur 8 becomes off", { themeBlur: 8 }, { themeBlur: "off" }],
    ["a known blur stays", { themeBlur: "strong" }, { themeBlur: "strong" }],
    ["null members are the defaults", { themeArtworkId: null, styleByArtwork: null, letteringByLanguage: null }, {}],
    ['"{}" texts are the defaults', { styleByArtwork: "{}", letteringByLanguage: "{}" }, {}],
  ])("%s", (_, doc, expected) => {
    expect(cleanArtworkPreferences(doc)).toEqual({
      themeArtworkId: null,
      styleByArtwork: {},
      letteringByLanguage: {},
      themeBlur: "off",
      ...expected,
    });
  });
});

describe("theme store", () => {
  afterEach(removeFakeBridge);

  test("a bootstrap is ready at once and cleaned", () => {
    installFakeBridge();
    const { store } = createArtworkStore({
      themeArtworkId: "smoke-breach",
      styleByArtwork: { "smoke-breach": "linen" },
    });
    expect(store.getState()).toMatchObject({ status: "ready", themeArtworkId: "smoke-breach", styleByArtwork: {} });
  });

  test("without one it loads once, cleans the document and saves each change of the four keys only", async () => {
    const bridge = installFakeBridge()
      .answer("plugin:store-sync|load", () => ({ themeArtworkId: "nope", themeBlur: "light" }))
      .answer("plugin:store-sync|patch", () => null);
    const { store, start } = createArtworkStore(undefined);
    expect(store.getState().status).toBe("loading");
    start();
    start();
    await settle();
    expect(store.getState()).toMatchObject({ status: "ready", themeArtworkId: null, themeBlur: "light" });
    store.getState().chooseTheme("golden-coast");
    store.getState().chooseTheme("golden-coast");
    store.getState().chooseStyle("golden-coast", "festival");
    store.getState().chooseLettering("illustrated", "shantell");
    store.getState().setThemeBlur("light");
    await settle();
    const cmds = bridge.commands().map((c) => c.cmd);
    expect(cmds.filter((c) => c === "plugin:store-sync|load")).toHaveLength(1);
    const patches = bridge.commands().filter((c) => c.cmd === "plugin:store-sync|patch");
    expect(patches).toHaveLength(3);
    expect(patches.at(-1)!.args).toEqual({
      store: "artwork_style_preferences",
      state: {
        themeArtworkId: "golden-coast",
        styleByArtwork: { "golden-coast": "festival" },
        letteringByLanguage: { illustrated: "shantell" },
        themeBlur: "light",
      },
    });
  });

  test("a failed load: error, no theme, and the log line", async () => {
    const bridge = installFakeBridge().answer("plugin:store-sync|load", () => {
      throw "disk gone";
    });
    const { store, start } = createArtworkStore(undefined);
    store.setState({ themeArtworkId: "smoke-breach" });
    start();
    await settle();
    await settle();
    expect(store.getState()).toMatchObject({ status: "error", themeArtworkId: null });
    expect(bridge.logged()).toEqual(["Failed to load artwork style preferences: disk gone"]);
  });
});

describe("cleaning the font preferences", () => {
  const font = (extra: Record<string, unknown>) => ({
    path: "C:\\fonts\\a.ttf",
    name: "A",
    weightMin: 400,
    weightMax: 400,
    italic: false,
    ...extra,
  });
  test.each([
    ["700/300 becomes 400/400", font({ weightMin: 700, weightMax: 300 }), { weightMin: 400, weightMax: 400 }],
    ["weight 0 becomes 400/400", font({ weightMin: 0, weightMax: 700 }), { weightMin: 400, weightMax: 400 }],
    [
      "a fractional weight counts as missing",
      font({ weightMin: 300.5, weightMax: 700 }),
      { weightMin: 400, weightMax: 400 },
    ],
    ["a range stays", font({ weightMin: 300, weightMax: 700 }), { weightMin: 300, weightMax: 700 }],
    ['italic "true" is false', font({ italic: "true" }), { italic: false }],
    ["italic true stays", font({ italic: true }), { italic: true }],
    ["an empty name is none", font({ name: "" }), { name: null }],
    ["a name that is not a text is none", font({ name: 5 }), { name: null }],
  ])("%s", (_, entry, expected) => {
    expect(cleanFontPreferences({ customFonts: [entry] }).customFonts[0]).toMatchObject(expected);
  });

  test("entries without a text path and duplicates are dropped; a selection outside the list is none", () => {
    const prefs = cleanFontPreferences({
      customFonts: [
        { path: "a.ttf" },
        { path: "" },
        { path: 3 },
        "b.ttf",
        { path: "a.ttf", name: "second" },
        { path: "c.otf" },
      ],
      selectedFontPath: "b.ttf",
    });
    expect(prefs.customFonts.map((f) => f.path)).toEqual(["a.ttf", "c.otf"]);
    expect(prefs.customFonts[0]!.name).toBeNull();
    expect(prefs.selectedFontPath).toBeNull();
    expect(cleanFontPreferences({ customFonts: [{ path: "c.otf" }], selectedFontPath: "c.otf" }).selectedFontPath).toBe(
      "c.otf",
    );
    expect(cleanFontPreferences(null)).toEqual({ customFonts: [], selectedFontPath: null });
  });
});

describe("font store", () => {
  afterEach(removeFakeBridge);
  const entry = (path: string) => ({ path, name: null, weightMin: 400, weightMax: 400, italic: false });

  test("bootstrapped until synchronised; operations refused until ready, then add, select and remove", async () => {
    installFakeBridge()
      .answer("plugin:store-sync|load", () => ({ customFonts: [entry("a.ttf")], selectedFontPath: "a.ttf" }))
      .answer("plugin:store-sync|patch", () => null);
    const { store, start } = createFontStore({ customFonts: [entry("a.ttf")], selectedFontPath: "a.ttf" });
    expect(store.getState().status).toBe("bootstrapped");
    store.getState().selectFont(null);
    expect(store.getState().selectedFontPath).toBe("a.ttf");
    start();
    await settle();
    expect(store.getState().status).toBe("ready");
    store.getState().addCustomFont(entry("b.ttf"));
    expect(store.getState()).toMatchObject({
      selectedFontPath: "b.ttf",
      customFonts: [entry("b.ttf"), entry("a.ttf")],
    });
    store.getState().addCustomFont({ ...entry("a.ttf"), name: "A again" });
    expect(store.getState().customFonts.map((f) => [f.path, f.name])).toEqual([
      ["a.ttf", "A again"],
      ["b.ttf", null],
    ]);
    store.getState().selectFont("elsewhere.ttf");
    expect(store.getState().selectedFontPath).toBe("a.ttf");
    store.getState().removeCustomFont("a.ttf");
    expect(store.getState()).toMatchObject({ selectedFontPath: null, customFonts: [entry("b.ttf")] });
  });

  test("a failed save once ready is logged and keeps the store ready", async () => {
    const bridge = installFakeBridge()
      .answer("plugin:store-sync|load", () => ({}))
      .answer("plugin:store-sync|patch", () => {
        throw "disk full";
      });
    const { store, start } = createFontStore(undefined);
    start();
    await settle();
    store.getState().addCustomFont(entry("a.ttf"));
    await settle();
    await settle();
    expect(store.getState().status).toBe("ready");
    expect(bridge.logged()).toEqual(["Failed to sync font preferences: disk full"]);
  });

  test("a failed synchronisation is an error (and logged) unless already ready", async () => {
    const bridge = installFakeBridge().answer("plugin:store-sync|load", () => {
      throw "no store";
    });
    const { store, start } = createFontStore(undefined);
    expect(store.getState().status).toBe("loading");
    start();
    await settle();
    await settle();
    expect(store.getState().status).toBe("error");
    expect(bridge.logged()).toEqual(["Failed to sync font preferences: no store"]);
    store.getState().addCustomFont(entry("a.ttf"));
    expect(store.getState().customFonts).toEqual([]);
  });
});

test.each([
  [700, 700, "700"],
  [300, 700, "300 700"],
])("face weight %i..%i is %s", (weightMin, weightMax, expected) => {
  expect(faceWeight({ weightMin, weightMax })).toBe(expected);
});
