import { describe, expect, test } from "vitest";
import { displayKeybind, hotkeyErrorText, normaliseKeybind, validateHotkey } from "./keybind";
import { KeyCapture, watchKeyboardLayout, type KeyLike } from "./keyCapture";
import { flush } from "../shell/testing/timers";

const reservedFor = (what: string) =>
  `This shortcut is reserved for ${what}. Please choose a different key combination`;

test.each([
  ["Ctrl+KeyC", undefined, reservedFor("system clipboard operations")],
  ["Shift+Ctrl+T", undefined, reservedFor("browser operations")],
  ["Shift", undefined, reservedFor("system operations")],
  ["Ctrl+Alt", undefined, reservedFor("system operations")],
  ["Alt+F4", undefined, reservedFor("window management")],
  ["Super+KeyL", undefined, reservedFor("window management")],
  ["Win+=", undefined, reservedFor("accessibility features")],
  ["Win+Equal", undefined, reservedFor("accessibility features")],
  ["Super+NumpadAdd", undefined, reservedFor("accessibility features")],
  ["Ctrl+Alt+KeyK", undefined, null],
  ["Ctrl+KeyQ", "Ctrl+C", reservedFor("system clipboard operations")],
  ["F9", undefined, null],
  ["Ctrl+Shift+KeyY", undefined, null],
  ["", undefined, null],
])("%s (shown %s) is refused with %s", (code, display, message) => {
  const result = validateHotkey(code, display);
  expect(result).toEqual(message === null ? { valid: true } : { valid: false, message });
});

test("normalising orders modifiers, folds aliases and drops duplicates", () => {
  expect(normaliseKeybind("shift + control+keyt+ctrl")).toBe("CTRL+SHIFT+T");
  expect(normaliseKeybind("Cmd+Esc+Return")).toBe("WIN+ENTER+ESCAPE");
  expect(normaliseKeybind("Alt+ +NumpadSubtract")).toBe("ALT+MINUS+SPACE");
});

test.each([
  ["unsupported_key", "This key cannot be used in a hotkey"],
  ["invalid_hotkey", "Choose one key with any combination of modifiers"],
  ["reserved_shortcut", "This shortcut is reserved. Please choose a different key combination"],
  ["overlay_unavailable", "The overlay is unavailable. Try again in a moment"],
  ["service not connected", "Hotkey was rejected"],
])("the back-end's %s reads %s", (code, text) => {
  expect(hotkeyErrorText(new Error(code))).toBe(text);
  expect(hotkeyErrorText(code)).toBe(text);
});

test("display form: Win, letters, digits and punctuation, through the layout when it types them", () => {
  expect(displayKeybind("Ctrl+Shift+KeyY")).toBe("Ctrl+Shift+Y");
  expect(displayKeybind("Super+Digit5+Backquote+IntlBackslash+F11")).toBe("Win+5+`+IntlBackslash+F11");
  const german = new Map([
    ["KeyZ", "y"],
    ["Minus", "ß"],
    ["Equal", "\u0301"],
    ["BracketRight", "+"],
  ]);
  expect(displayKeybind("Ctrl+KeyZ+Minus+Equal+BracketRight", german)).toBe("Ctrl+Y+ß+=+]");
});

const down = (key: string, code: string, extra: Partial<KeyLike> = {}): KeyLike => ({ key, code, ...extra });

test("capture: modifiers in press order, then keys; auto-repeat adds nothing; the release delivers both forms", () => {
  const c = new KeyCapture();
  c.keyDown(down("Control", "ControlLeft", { ctrlKey: true }));
  c.keyDown(down("Shift", "ShiftLeft", { ctrlKey: true, shiftKey: true }));
  c.keyDown(down("y", "KeyY", { ctrlKey: true, shiftKey: true }));
  c.keyDown(down("y", "KeyY", { ctrlKey: true, shiftKey: true, repeat: true }));
  expect(c.pressed()).toBe("Ctrl+Shift+KeyY");
  expect(c.keyUp()).toEqual({ code: "Ctrl+Shift+KeyY", display: "Ctrl+Shift+Y" });
});

test("capture: a release before any key keeps listening; the keypad Enter is Enter; Shift alone is a combination", () => {
  const c = new KeyCapture();
  expect(c.keyUp()).toBeNull();
  c.keyDown(down("Enter", "NumpadEnter", { location: 3 }));
  expect(c.keyUp()).toEqual({ code: "Enter", display: "Enter" });
  const s = new KeyCapture();
  s.keyDown(down("Shift", "ShiftLeft", { shiftKey: true }));
  const shiftAlone = s.keyUp();
  expect(shiftAlone).toEqual({ code: "Shift", display: "Shift" });
  expect(validateHotkey(shiftAlone!.code, shiftAlone!.display)).toEqual({
    valid: false,
    message: reservedFor("system operations"),
  });
});

describe("the keyboard layout map", () => {
  class Host {
    focused = false;
    listeners = new Map<string, () => void>();
    hasFocus = () => this.focused;
    addEventListener = (t: string, l: () => void) => void this.listeners.set(t, l);
    removeEventListener = (t: string) => void this.listeners.delete(t);
    fire(t: "focus" | "blur") {
      this.focused = t === "focus";
      this.listeners.get(t)?.();
    }
  }
  const timers = () => {
    const running = new Map<number, () => void>();
    let next = 1;
    return {
      running,
      set: (run: () => void) => (running.set(next, run), next++),
      clear: (h: unknown) => void running.delete(h as number),
      tick: () => [...running.values()].forEach((r) => r()),
    };
  };

  test("read on focus and each second while focused; only a changed map is handed on", async () => {
    let current: Map<string, string> = new Map([["KeyZ", "z"]]);
    let reads = 0;
    const keyboard = { getLayoutMap: async () => (reads++, new Map(current)) };
    const host = new Host();
    const t = timers();
    const seen: ReadonlyMap<string, string>[] = [];
    const stop = watchKeyboardLayout(keyboard, host, (m) => seen.push(m), t);
    await flush();
    expect([reads, seen.length, t.running.size]).toEqual([0, 0, 0]);
    host.fire("focus");
    await flush();
    expect([reads, seen.length, t.running.size]).toEqual([1, 1, 1]);
    t.tick();
    await flush();
    expect([reads, seen.length]).toEqual([2, 1]);
    current = new Map([["KeyZ", "y"]]);
    t.tick();
    await flush();
    expect(seen.map((m) => m.get("KeyZ"))).toEqual(["z", "y"]);
    host.fire("blur");
    expect(t.running.size).toBe(0);
    stop();
    expect(host.listeners.size).toBe(0);
  });
});
