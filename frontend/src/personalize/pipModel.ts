// The picture-in-picture model the Extras category and the `pip_controls` window share: the
// candidate windows, the selected one, its click-through status and its size. Refreshes are
// numbered and note the local-change counter, so an answer that a newer refresh or a local change
// (a choice, a window the back-end reported, a size change) has overtaken is dropped. Resizes go
// out 120 ms after the last change. The chosen window is remembered in local storage, so its size
// comes back on the next refresh.
import { createStore, type StoreApi } from "zustand/vanilla";
import { clickThroughStatusMismatch, type ClickThroughStatus } from "../contract/app_records";
import { pipWindowInfoMismatch, type PipWindowInfo } from "../contract/personalize";
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";
import { customizeErrorText } from "./errors";
import type { PersonalizeDeps } from "./store";

export const pipResizeDelayMs = 120;
export const pipMemoryKey = "vexa.windows-customize.pip-memory";
export const pipLimits = { minWidth: 160, maxWidth: 1920, minHeight: 90, maxHeight: 1080, step: 10 } as const;
const defaultAspect = 16 / 9;

const clamp = (v: number, lo: number, hi: number) =>
  Math.min(hi, Math.max(lo, Math.round(Number.isFinite(v) ? v : lo)));
export const clampWidth = (w: number) => clamp(w, pipLimits.minWidth, pipLimits.maxWidth);
export const clampHeight = (h: number) => clamp(h, pipLimits.minHeight, pipLimits.maxHeight);

export interface PipMemory {
  processName: string;
  title: string;
  width: number;
  height: number;
}

type KeyValueStorage = Pick<Storage, "getItem" | "setItem">;

// The remembered window, only when well-formed; its size clamped.
export function readPipMemory(storage: KeyValueStorage | null): PipMemory | null {
  try {
    const raw = storage?.getItem(pipMemoryKey);
    if (!raw) return null;
    const v = JSON.parse(raw) as Record<string, unknown> | null;
    if (typeof v !== "object" || v === null) return null;
    const { processName, title, width, height } = v;
    if (typeof processName !== "string" || typeof title !== "string") return null;
    if (typeof width !== "number" || typeof height !== "number" || !Number.isFinite(width) || !Number.isFinite(height))
      return null;
    return { processName, title, width: clampWidth(width), height: clampHeight(height) };
  } catch {
    return null;
  }
}

// The window to select after a refresh; first match wins.
export function chooseWindow(
  windows: readonly PipWindowInfo[],
  named: string | null,
  memory: PipMemory | null,
  selected: string | null,
): PipWindowInfo | null {
  const byHandle = (h: string | null) => (h === null ? undefined : windows.find((w) => w.hwnd === h));
  return (
    byHandle(named) ??
    (memory ? windows.find((w) => w.processName === memory.processName && w.title === memory.title) : undefined) ??
    (memory ? windows.find((w) => w.processName === memory.processName) : undefined) ??
    byHandle(selected) ??
    windows.find((w) => w.likelyPip) ??
    windows[0] ??
    null
  );
}

// The name the `pip_controls` window shows.
export const pipDisplayName = (w: PipWindowInfo): string => w.processName.trim() || w.title.trim() || w.display;

export interface PipState {
  windows: PipWindowInfo[];
  selectedHwnd: string | null;
  status: ClickThroughStatus;
  busy: boolean;
  width: number;
  height: number;
  // Width / height of the selected window; null until one is known.
  aspect: number | null;
}

export interface PipActions {
  // Refreshes, reads the status and follows the back-end's events.
  open(): void;
  // Stops following and drops refreshes and the pending resize.
  close(): void;
  refresh(reportEmpty: boolean, named?: string | null): Promise<void>;
  choose(hwnd: string): void;
  toggleClickThrough(): Promise<void>;
  scaleWidth(width: number): void;
  setWidth(width: number): void;
  setHeight(height: number): void;
}

export type PipStore = StoreApi<PipState & { actions: PipActions }>;

export interface PipDeps extends Pick<PersonalizeDeps, "invoke" | "log" | "notify" | "setTimer" | "clearTimer"> {
  // Follows an event's payload; returns the release.
  listen(event: string, handler: (payload: unknown) => void): () => void;
  storage: KeyValueStorage | null;
}

export const selectedWindow = (s: PipState): PipWindowInfo | null =>
  s.windows.find((w) => w.hwnd === s.selectedHwnd) ?? null;
export const sizeControlsDisabled = (s: PipState): boolean => s.busy || selectedWindow(s) === null;

export function createPipModel(deps: PipDeps): PipStore {
  let refreshNumber = 0;
  let localChanges = 0;
  let resizeTimer: unknown = null;
  let releases: (() => void)[] = [];
  let remembered: string | null = null;

  const actions: PipActions = {
    open: () => open(),
    close: () => close(),
    refresh: (reportEmpty, named = null) => refresh(reportEmpty, named),
    choose: (hwnd) => choose(hwnd),
    toggleClickThrough: () => toggle(),
    scaleWidth: (w) => {
      const width = clampWidth(w);
      resizeTo(width, clampHeight(width / (store.getState().aspect ?? defaultAspect)));
    },
    setWidth: (w) => resizeTo(clampWidth(w), store.getState().height),
    setHeight: (h) => resizeTo(store.getState().width, clampHeight(h)),
  };
  const store = createStore<PipState & { actions: PipActions }>()(() => ({
    windows: [],
    selectedHwnd: null,
    status: { enabled: false, display: null },
    busy: false,
    width: 480,
    height: 270,
    aspect: null,
    actions,
  }));
  const set = (patch: Partial<PipState>) => store.setState(patch);

  const fail = (prefix: string, error: unknown, fallback: string) => {
    deps.log(`${prefix}${errorText(error)}`);
    deps.notify("error", customizeErrorText(error, fallback));
  };

  const rememberHandle = (hwnd: string | null) => {
    if (hwnd === null || hwnd === remembered) return;
    remembered = hwnd;
    deps.invoke("remember_pip_window", { hwnd }).catch(() => {});
  };

  const rememberWindow = (w: PipWindowInfo) => {
    const memory: PipMemory = { processName: w.processName, title: w.title, width: w.width, height: w.height };
    try {
      deps.storage?.setItem(pipMemoryKey, JSON.stringify(memory));
    } catch {
      // A full or unavailable storage only loses the memory.
    }
  };

  // Selects `w`, takes its size and aspect; remembers it unless told not to.
  const select = (windows: PipWindowInfo[], w: PipWindowInfo | null, remember: boolean) => {
    set({
      windows,
      selectedHwnd: w?.hwnd ?? null,
      ...(w ? { width: w.width, height: w.height, aspect: w.height > 0 ? w.width / w.height : null } : {}),
    });
    if (w && remember) rememberWindow(w);
    rememberHandle(w?.hwnd ?? null);
  };

  const cancelResize = () => {
    if (resizeTimer !== null) deps.clearTimer(resizeTimer);
    resizeTimer = null;
  };

  const replaced = (list: PipWindowInfo[], w: PipWindowInfo) =>
    list.some((x) => x.hwnd === w.hwnd) ? list.map((x) => (x.hwnd === w.hwnd ? w : x)) : [...list, w];

  async function refresh(reportEmpty: boolean, named: string | null) {
    const number = ++refreshNumber;
    const changes = localChanges;
    const current = () => number === refreshNumber && changes === localChanges;
    let windows: PipWindowInfo[];
    try {
      const answer = await deps.invoke("list_pip_windows");
      if (!Array.isArray(answer) || answer.some((w) => pipWindowInfoMismatch(w) !== null))
        throw new Error("unexpected answer");
      windows = answer as PipWindowInfo[];
    } catch (error) {
      if (current()) fail("failed to list PiP windows: ", error, "pzPipListFailed");
      return;
    }
    if (!current()) return;
    const memory = readPipMemory(deps.storage);
    let chosen = chooseWindow(windows, named, memory, store.getState().selectedHwnd);
    let restored = true;
    if (chosen && memory && (chosen.width !== memory.width || chosen.height !== memory.height)) {
      try {
        const answer = await deps.invoke("resize_pip_window", {
          hwnd: chosen.hwnd,
          width: memory.width,
          height: memory.height,
        });
        if (pipWindowInfoMismatch(answer) !== null) throw new Error("unexpected answer");
        const resized = answer as PipWindowInfo;
        windows = replaced(windows, resized);
        chosen = resized;
      } catch (error) {
        restored = false;
        if (current()) fail("failed to restore PiP size: ", error, "pzPipResizeFailed");
      }
      if (!current()) return;
    }
    select(windows, chosen, restored);
    if (reportEmpty && windows.length === 0) deps.notify("warning", textOf("pzPipNoneFound"));
  }

  function choose(hwnd: string) {
    const w = store.getState().windows.find((x) => x.hwnd === hwnd);
    if (!w) return;
    cancelResize();
    localChanges++;
    select(store.getState().windows, w, true);
  }

  function resizeTo(width: number, height: number) {
    localChanges++;
    set({ width, height });
    cancelResize();
    const hwnd = store.getState().selectedHwnd;
    if (hwnd === null) return;
    resizeTimer = deps.setTimer(() => {
      resizeTimer = null;
      void sendResize(hwnd, width, height);
    }, pipResizeDelayMs);
  }

  async function sendResize(hwnd: string, width: number, height: number) {
    try {
      const answer = await deps.invoke("resize_pip_window", { hwnd, width, height });
      if (pipWindowInfoMismatch(answer) !== null) throw new Error("unexpected answer");
      const w = answer as PipWindowInfo;
      const s = store.getState();
      const windows = replaced(s.windows, w);
      if (s.selectedHwnd === w.hwnd) {
        // The window's own answer shows unless the user has moved on meanwhile.
        set({ windows, ...(resizeTimer === null ? { width: w.width, height: w.height } : {}) });
        rememberWindow(w);
      } else set({ windows });
    } catch (error) {
      fail("failed to resize PiP window: ", error, "pzPipResizeFailed");
    }
  }

  async function toggle() {
    const s = store.getState();
    if (s.busy) return;
    let call: Promise<unknown>;
    if (s.status.enabled) call = deps.invoke("disable_pip_click_through");
    else if (s.selectedHwnd !== null) call = deps.invoke("enable_pip_click_through", { hwnd: s.selectedHwnd });
    else return deps.notify("warning", textOf("pzError_pip_window_not_selected"));
    set({ busy: true });
    try {
      const answer = await call;
      if (clickThroughStatusMismatch(answer) !== null) throw new Error("unexpected answer");
      set({ status: answer as ClickThroughStatus });
    } catch (error) {
      fail("failed to toggle PiP click-through: ", error, "pzPipClickThroughFailed");
    } finally {
      set({ busy: false });
    }
  }

  function open() {
    close();
    releases = [
      deps.listen("pip_click_through_changed", (payload) => {
        if (clickThroughStatusMismatch(payload) === null) set({ status: payload as ClickThroughStatus });
      }),
      deps.listen("pip_window_updated", (payload) => {
        if (pipWindowInfoMismatch(payload) !== null) return;
        const w = payload as PipWindowInfo;
        localChanges++;
        select(replaced(store.getState().windows, w), w, true);
      }),
      deps.listen("pip_hotkey_failed", (payload) => {
        const code = typeof payload === "string" ? payload : errorText(payload);
        deps.log(`PiP click-through hotkey failed: ${code}`);
        deps.notify("error", customizeErrorText(code, "pzPipClickThroughFailed"));
      }),
    ];
    void refresh(false, null);
    deps
      .invoke("get_pip_click_through_status")
      .then((answer) => {
        if (clickThroughStatusMismatch(answer) !== null) throw new Error("unexpected answer");
        set({ status: answer as ClickThroughStatus });
      })
      .catch((error: unknown) => deps.log(`failed to read PiP click-through status: ${errorText(error)}`));
  }

  function close() {
    for (const release of releases) release();
    releases = [];
    refreshNumber++;
    cancelResize();
  }

  return store;
}
