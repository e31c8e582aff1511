import { afterEach, describe, expect, test } from "vitest";
import { createStore } from "zustand/vanilla";
import { installFakeBridge, removeFakeBridge, settle } from "../testing/fakeBridge";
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

    bridge.deliver("store-sync://change", { store: "artwork_style_preferences", state: { theme: "frost", blur: 1 }, source: "vpn_tray" });
    bridge.deliver("store-sync://change", { store: "artwork_style_preferences", state: { theme: "mine", blur: 1 }, source: "main" });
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
