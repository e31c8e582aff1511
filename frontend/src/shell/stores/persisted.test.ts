import { afterEach, describe, expect, test } from "vitest";
import { createStore } from "zustand/vanilla";
import { installFakeBridge, removeFakeBridge, settle } from "../testing/fakeBridge";
import { installMemoryStorage, otherTabWrites, removeMemoryStorage } from "../testing/memoryStorage";
import { registerPersistedStore } from "./persisted";

interface Prefs {
  theme: string;
  blur: number;
  transient: boolean;
}

describe("persisted store in the shell", () => {
  afterEach(removeFakeBridge);

  test("loads once, sends only the picked keys, follows other windows and ignores its own changes", async () => {
    const bridge = installFakeBridge("main")
      .answer("plugin:store-sync|load", () => ({ theme: "ember", blur: 4, transient: true }))
      .answer("plugin:store-sync|patch", () => null);
    const store = createStore<Prefs>(() => ({ theme: "default", blur: 0, transient: false }));
    const handle = registerPersistedStore("artwork_style_preferences", store, {
      filterKeys: ["theme", "blur"],
      filterKeysStrategy: "pick",
      syncOnlyOnPersistedChanges: true,
    });
    await Promise.all([handle.start(), handle.start()]);
    expect(bridge.calls.filter((c) => c.cmd === "plugin:store-sync|load")).toHaveLength(1);
    expect(store.getState().theme).toBe("ember");

    store.setState({ transient: false });
    store.setState({ blur: 8 });
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === "plugin:store-sync|patch").map((c) => c.args)).toEqual([
      { store: "artwork_style_preferences", state: { theme: "ember", blur: 8 } },
    ]);

    bridge.deliver("store-sync://change", {
      store: "artwork_style_preferences",
      state: { theme: "frost", blur: 1 },
      source: "vpn_tray",
    });
    bridge.deliver("store-sync://change", {
      store: "artwork_style_preferences",
      state: { theme: "mine", blur: 1 },
      source: "main",
    });
    expect(store.getState().theme).toBe("frost");
  });

  test("a document the validating hook refuses is not applied", async () => {
    installFakeBridge().answer("plugin:store-sync|load", () => ({ theme: 5 }));
    const store = createStore<Prefs>(() => ({ theme: "default", blur: 0, transient: false }));
    await registerPersistedStore("font_preferences", store, {
      beforeApply: (doc) => (typeof doc.theme === "string" ? (doc as Partial<Prefs>) : null),
    }).start();
    expect(store.getState().theme).toBe("default");
  });
});

describe("persisted store outside the shell", () => {
  afterEach(removeMemoryStorage);

  test("reads and writes local storage; invalid JSON is removed; other tabs' changes apply", async () => {
    removeFakeBridge();
    const storage = installMemoryStorage();
    storage.setItem("vexa-store:font_preferences", "{not json");
    const store = createStore<Prefs>(() => ({ theme: "default", blur: 0, transient: false }));
    await registerPersistedStore("font_preferences", store).start();
    expect(storage.getItem("vexa-store:font_preferences")).toBeNull();
    expect(store.getState().theme).toBe("default");

    store.setState({ theme: "ember" });
    expect(JSON.parse(storage.getItem("vexa-store:font_preferences")!)).toEqual({
      theme: "ember",
      blur: 0,
      transient: false,
    });

    otherTabWrites("vexa-store:font_preferences", JSON.stringify({ theme: "frost", blur: 2, transient: false }));
    expect(store.getState()).toEqual({ theme: "frost", blur: 2, transient: false });
  });
});
