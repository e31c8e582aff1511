"use client";
// Whether this window is shown and not minimised: one watcher per window serves every user of
// the hook. It follows `native_window_visibility_changed` (newer revisions only), asks
// `get_native_window_visibility` first, and falls back to the window's own isVisible and
// isMinimized (re-read on resize and focus changes) when the back-end has no answer. A failure
// treats the window as hidden and retries after 1 s, doubling up to 30 s.
import { useSyncExternalStore } from "react";
import { inShell, invoke, listen, type Release } from "./bridge";
import { errorText } from "./errors";
import { currentWindow } from "./platform";

interface Visibility {
  revision: number;
  shown: boolean;
}

export const firstRetryMs = 1000;
export const maxRetryMs = 30000;

export interface WatcherDeps {
  invoke: typeof invoke;
  listen: typeof listen;
  window: () => ReturnType<typeof currentWindow>;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export class NativeVisibilityWatcher {
  shown = false;
  private revision = -Infinity;
  private releases: (Release | (() => void))[] = [];
  private retryMs = firstRetryMs;
  private timer: unknown = null;
  private running = false;
  private reading = false;
  private rereadWanted = false;
  private readonly users = new Set<() => void>();

  constructor(private readonly deps: WatcherDeps) {}

  subscribe(onChange: () => void): () => void {
    this.users.add(onChange);
    if (this.users.size === 1) this.start();
    return () => {
      this.users.delete(onChange);
      if (this.users.size === 0) this.stop();
    };
  }

  private set(shown: boolean): void {
    if (shown === this.shown) return;
    this.shown = shown;
    for (const u of this.users) u();
  }

  private start(): void {
    this.running = true;
    void this.attach();
  }

  private stop(): void {
    this.running = false;
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    this.release();
  }

  private release(): void {
    for (const r of this.releases) void r();
    this.releases = [];
  }

  private async attach(): Promise<void> {
    try {
      this.releases.push(
        await this.deps.listen<Visibility>("native_window_visibility_changed", (e) => this.apply(e.payload)),
      );
      // A back-end without the window-visibility area answers "not_available": nothing published.
      const now = await this.deps.invoke<Visibility | null>("get_native_window_visibility").catch((error: unknown) => {
        if (errorText(error) === "not_available") return null;
        throw error;
      });
      if (now) {
        this.apply(now);
      } else {
        const w = this.deps.window();
        this.releases.push(await w.onResized(() => void this.readWindow()));
        this.releases.push(await w.onFocusChanged(() => void this.readWindow()));
        await this.readWindow(true);
      }
      this.retryMs = firstRetryMs;
    } catch (error) {
      this.fail(error);
    }
  }

  private apply(v: Visibility | null): void {
    if (!v || typeof v.revision !== "number" || v.revision <= this.revision) return;
    this.revision = v.revision;
    this.set(v.shown === true);
  }

  // Reads coalesced, one at a time.
  private async readWindow(rethrow = false): Promise<void> {
    if (this.reading) {
      this.rereadWanted = true;
      return;
    }
    this.reading = true;
    try {
      do {
        this.rereadWanted = false;
        const w = this.deps.window();
        const [visible, minimized] = await Promise.all([w.isVisible(), w.isMinimized()]);
        this.set(visible && !minimized);
      } while (this.rereadWanted);
    } catch (error) {
      if (rethrow) throw error;
      this.fail(error);
    } finally {
      this.reading = false;
    }
  }

  private fail(error: unknown): void {
    console.warn("Unable to observe native window visibility", error);
    this.release();
    this.set(false);
    if (!this.running) return;
    const wait = this.retryMs;
    this.retryMs = Math.min(maxRetryMs, this.retryMs * 2);
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      if (this.running) void this.attach();
    }, wait);
  }
}

let watcher: NativeVisibilityWatcher | null = null;
function windowWatcher(): NativeVisibilityWatcher {
  watcher ??= new NativeVisibilityWatcher({
    invoke,
    listen,
    window: currentWindow,
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  return watcher;
}

const documentVisible = () => typeof document === "undefined" || document.visibilityState === "visible";
const onDocument = (onChange: () => void) => {
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
};
const noSubscription = () => () => {};

export function useNativeWindowVisible(enabled = true): boolean {
  const docVisible = useSyncExternalStore(onDocument, documentVisible, () => true);
  const native = enabled && typeof window !== "undefined" && inShell();
  const shown = useSyncExternalStore(
    native ? (cb) => windowWatcher().subscribe(cb) : noSubscription,
    () => (native ? windowWatcher().shown : true),
    () => true,
  );
  return docVisible && shown;
}
