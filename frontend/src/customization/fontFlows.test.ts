import { describe, expect, it } from "vitest";
import type { FontEntry } from "../look/fontStore";
import { addFont, removeFont, type FontFlowDeps } from "./fontFlows";

const copy = { path: "C:\\data\\assets\\custom_font_1.ttf", name: null, weightMin: 300, weightMax: 700, italic: false };

// A flow's world: answers by command (a function throwing fails it), what it logged, toasted and stored.
function world(answers: Record<string, () => unknown>, checkFails = false) {
  const calls: [string, Record<string, unknown>][] = [];
  const logs: string[] = [];
  const toasts: string[] = [];
  const added: FontEntry[] = [];
  const removed: string[] = [];
  const deps: FontFlowDeps = {
    pickFile: async () => "D:\\Fonts\\test_sans-regular.ttf",
    invoke: async (command, args) => {
      calls.push([command, args]);
      return answers[command]!();
    },
    checkFace: async () => {
      if (checkFails) throw new Error("A network error occurred.");
    },
    addCustomFont: (e) => added.push(e),
    removeCustomFont: (p) => removed.push(p),
    toast: (t) => toasts.push(t),
    log: (m) => logs.push(m),
  };
  return { deps, calls, logs, toasts, added, removed };
}
const fail = (text: string) => () => {
  throw text;
};

describe("adding a font", () => {
  it("keeps the back-end's name, or makes one from the chosen file", async () => {
    const named = world({ copy_custom_font: () => ({ ...copy, name: "Test Sans" }) });
    expect(await addFont(named.deps)).toBe("added");
    expect(named.calls).toEqual([["copy_custom_font", { path: "D:\\Fonts\\test_sans-regular.ttf" }]]);
    expect(named.added).toEqual([{ ...copy, name: "Test Sans" }]);

    const unnamed = world({ copy_custom_font: () => copy });
    await addFont(unnamed.deps);
    expect(unnamed.added[0]?.name).toBe("Test Sans Regular");
  });

  it("a cancelled dialog copies nothing", async () => {
    const w = world({});
    w.deps.pickFile = async () => null;
    expect(await addFont(w.deps)).toBe("cancelled");
    expect(w.calls).toEqual([]);
  });

  it.each([
    ["file_too_large", "customFontTooLarge"],
    ["unsupported_font", "customFontUnsupported"],
    ["font_without_letters", "customFontNoLetters"],
    ["save_failed", "customFontAddFailed"],
  ])("a copy failing with %s toasts %s and logs it", async (code, text) => {
    const w = world({ copy_custom_font: fail(code) });
    expect(await addFont(w.deps)).toBe("failed");
    expect(w.toasts).toEqual([text]);
    expect(w.logs).toEqual([`Failed to add a font: ${code}`]);
    expect(w.added).toEqual([]);
  });

  it("a malformed answer is a failed copy, not a kept font", async () => {
    const w = world({ copy_custom_font: () => ({ path: "" }) });
    expect(await addFont(w.deps)).toBe("failed");
    expect(w.toasts).toEqual(["customFontAddFailed"]);
    expect(w.added).toEqual([]);
  });

  it("a copy the page cannot load is deleted again and never kept", async () => {
    const w = world({ copy_custom_font: () => copy, remove_custom_font: () => null }, true);
    expect(await addFont(w.deps)).toBe("unusable");
    expect(w.calls[1]).toEqual(["remove_custom_font", { path: copy.path }]);
    expect(w.logs[0]).toMatch(/^A new font could not be loaded: Error: A network error occurred\./);
    expect(w.toasts).toEqual(["customFontUnusable"]);
    expect(w.added).toEqual([]);
  });

  it("a failed discard is only logged", async () => {
    const w = world({ copy_custom_font: () => copy, remove_custom_font: fail("remove_failed") }, true);
    expect(await addFont(w.deps)).toBe("unusable");
    expect(w.logs[1]).toBe("Failed to discard an unusable font: remove_failed");
    expect(w.toasts).toEqual(["customFontUnusable"]);
  });
});

describe("removing a font", () => {
  it.each([
    ["succeeds", () => null, true],
    ["the back-end does not know the file", fail("not_a_saved_file"), true],
  ])("%s: the focus moves, then the entry goes", async (_, answer, ok) => {
    const w = world({ remove_custom_font: answer });
    const order: string[] = [];
    w.deps.removeCustomFont = (p) => order.push(`remove ${p}`);
    expect(await removeFont(w.deps, copy.path, () => order.push("focus"))).toBe(ok);
    expect(order).toEqual(["focus", `remove ${copy.path}`]);
    expect(w.toasts).toEqual([]);
  });

  it("any other failure keeps the entry, logs and toasts", async () => {
    const w = world({ remove_custom_font: fail("remove_failed") });
    let moved = false;
    expect(await removeFont(w.deps, copy.path, () => (moved = true))).toBe(false);
    expect(moved).toBe(false);
    expect(w.removed).toEqual([]);
    expect(w.logs).toEqual(["Failed to remove a font: remove_failed"]);
    expect(w.toasts).toEqual(["customFontRemoveFailed"]);
  });
});
