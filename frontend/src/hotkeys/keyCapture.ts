"use client";
// Capturing a combination from the keyboard: modifiers in press order, then the other keys;
// it ends on the first key release after something was recorded. While listening every key
// event's default action is prevented.
import { useCallback, useEffect, useRef, useState } from "react";

export interface KeyLike {
  key: string;
  code: string;
  location?: number;
  repeat?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
  getModifierState?(key: string): boolean;
}

export interface Captured {
  code: string;
  display: string;
}

const modifierKeys = new Set(["Alt", "AltGraph", "Control", "Meta", "Shift", "OS"]);
const numpadLocation = 3;

function keyCode(e: KeyLike): string {
  if (e.key === "Enter" && (e.location === numpadLocation || e.code === "NumpadEnter")) return "Enter";
  if (e.code) return e.code;
  if (e.key === " ") return "Space";
  if (/^[A-Za-z][A-Za-z0-9]+$/.test(e.key)) return e.key;
  return "Unidentified";
}

export class KeyCapture {
  private modifiers: string[] = [];
  private codes: string[] = [];
  private shown: string[] = [];

  // The combination so far.
  pressed(): string {
    return [...this.modifiers, ...this.codes].join("+");
  }

  keyDown(e: KeyLike): void {
    if (e.repeat) return;
    const held: [string, boolean][] = [
      ["Ctrl", !!e.ctrlKey || e.key === "Control"],
      ["Alt", !!e.altKey || e.key === "Alt" || e.key === "AltGraph" || !!e.getModifierState?.("AltGraph")],
      ["Shift", !!e.shiftKey || e.key === "Shift"],
      ["Super", !!e.metaKey || e.key === "Meta" || e.key === "OS"],
    ];
    for (const [name, on] of held) if (on && !this.modifiers.includes(name)) this.modifiers.push(name);
    if (modifierKeys.has(e.key)) return;
    const code = keyCode(e);
    if (this.codes.includes(code)) return;
    this.codes.push(code);
    this.shown.push(/^[A-Za-z]$/.test(e.key) ? e.key.toUpperCase() : code);
  }

  // The result on a release once something was recorded, else null (keep listening).
  keyUp(): Captured | null {
    if (this.modifiers.length === 0 && this.codes.length === 0) return null;
    return { code: this.pressed(), display: [...this.modifiers, ...this.shown].join("+") };
  }
}

// Listening on the window while capturing; `onCaptured` receives the code and display forms.
export function useHotkeyCapture(onCaptured: (c: Captured) => void) {
  const [isCapturing, setCapturing] = useState(false);
  const [pressedKeybind, setPressed] = useState("");
  const callback = useRef(onCaptured);
  callback.current = onCaptured;
  useEffect(() => {
    if (!isCapturing) return;
    const capture = new KeyCapture();
    const down = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      capture.keyDown(e);
      setPressed(capture.pressed());
    };
    const up = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const done = capture.keyUp();
      if (!done) return;
      setCapturing(false);
      setPressed("");
      callback.current(done);
    };
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
    };
  }, [isCapturing]);
  const onStartCapture = useCallback(() => {
    setPressed("");
    setCapturing(true);
  }, []);
  const onStopCapture = useCallback(() => setCapturing(false), []);
  return { isCapturing, pressedKeybind, onStartCapture, onStopCapture };
}

export interface KeyboardLayoutApi {
  getLayoutMap(): Promise<ReadonlyMap<string, string>>;
}

// Where the page's focus is told: the window, in the page.
export interface FocusHost {
  hasFocus(): boolean;
  addEventListener(type: "focus" | "blur", listener: () => void): void;
  removeEventListener(type: "focus" | "blur", listener: () => void): void;
}

export const layoutPollMs = 1000;

const sameMap = (a: ReadonlyMap<string, string> | null, b: ReadonlyMap<string, string>) =>
  a !== null && a.size === b.size && [...b].every(([k, v]) => a.get(k) === v);

// Reads the layout map when the page gains focus and every second while it has focus; `onChange`
// hears a map only when it differs from the last one. Returns the stop.
export function watchKeyboardLayout(
  keyboard: KeyboardLayoutApi,
  host: FocusHost,
  onChange: (map: ReadonlyMap<string, string>) => void,
  timers: { set(run: () => void, ms: number): unknown; clear(handle: unknown): void } = {
    set: (run, ms) => setInterval(run, ms),
    clear: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
  },
): () => void {
  let live = true;
  let last: ReadonlyMap<string, string> | null = null;
  const read = () => {
    keyboard.getLayoutMap().then(
      (map) => {
        if (!live || sameMap(last, map)) return;
        last = new Map(map);
        onChange(last);
      },
      () => {},
    );
  };
  let timer: unknown = null;
  const focus = () => {
    read();
    timer ??= timers.set(read, layoutPollMs);
  };
  const blur = () => {
    if (timer !== null) timers.clear(timer);
    timer = null;
  };
  if (host.hasFocus()) focus();
  host.addEventListener("focus", focus);
  host.addEventListener("blur", blur);
  return () => {
    live = false;
    blur();
    host.removeEventListener("focus", focus);
    host.removeEventListener("blur", blur);
  };
}

// The system's keyboard layout map (null where the webview offers none: the US table is shown).
export function useKeyboardLayoutMap(): ReadonlyMap<string, string> | null {
  const [layout, setLayout] = useState<ReadonlyMap<string, string> | null>(null);
  useEffect(() => {
    const keyboard = (navigator as Navigator & { keyboard?: KeyboardLayoutApi }).keyboard;
    if (!keyboard?.getLayoutMap) return;
    return watchKeyboardLayout(
      keyboard,
      {
        hasFocus: () => document.hasFocus(),
        addEventListener: (t, l) => window.addEventListener(t, l),
        removeEventListener: (t, l) => window.removeEventListener(t, l),
      },
      setLayout,
    );
  }, []);
  return layout;
}
