// The one bridge between a page and the back-end. In the shell every call goes through the
// injected bridge object; outside it (a plain browser, the static export under test) through the
// simulated back-end, which is loaded only then.
import type { EventEnvelope, ShellBridge } from "./types";

type Handler<T> = (e: EventEnvelope<T>) => void;
export type Release = () => Promise<void>;

interface Backend {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: Handler<unknown>): Promise<() => void>;
  emit(event: string, payload: unknown, target: string | null): void;
}

export function shellBridge(): ShellBridge | undefined {
  return globalThis.__VEXA_BRIDGE__;
}

let simulated: Promise<Backend> | null = null;

function backend(): Promise<Backend> | Backend {
  const bridge = shellBridge();
  if (bridge) {
    return {
      invoke: (cmd, args) => bridge.invoke(cmd, args),
      listen: (event, handler) => bridge.listen(event, handler as (e: EventEnvelope) => void),
      emit: (event, payload, target) =>
        target === null ? bridge.emit(event, payload) : bridge.emitTo(target, event, payload),
    };
  }
  simulated ??= import("../simulated/backend").then((m) => m.simulatedBackend());
  return simulated;
}

function mark(kind: "reply" | "event", name: string): void {
  const marks = globalThis.__VEXA_BRIDGE_MARKS__;
  if (marks) marks.push({ kind, name, at: performance.now() });
}

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = await backend();
  try {
    return (await b.invoke(command, args)) as T;
  } finally {
    mark("reply", command);
  }
}

// Subscribes in this window; resolves to an asynchronous release.
export async function listen<T = unknown>(event: string, handler: Handler<T>): Promise<Release> {
  const b = await backend();
  const release = await b.listen(event, (e) => {
    mark("event", event);
    handler(e as EventEnvelope<T>);
  });
  let released = false;
  return async () => {
    if (released) return;
    released = true;
    release();
  };
}

// For effects: subscribes at once and returns a synchronous clean-up. A subscription released
// before it resolved releases itself when it does, and its handler never runs after release.
export function subscribe<T = unknown>(
  event: string,
  handler: Handler<T>,
  onError?: (error: unknown) => void,
): () => void {
  let released = false;
  let release: Release | null = null;
  listen<T>(event, (e) => {
    if (!released) handler(e);
  }).then(
    (r) => {
      if (released) void r();
      else release = r;
    },
    (error: unknown) => onError?.(error),
  );
  return () => {
    released = true;
    if (release) void release();
  };
}

export function emit(event: string, payload: unknown = null): void {
  const b = backend();
  if (b instanceof Promise) void b.then((x) => x.emit(event, payload, null));
  else b.emit(event, payload, null);
}

export function emitTo(target: string, event: string, payload: unknown = null): void {
  const b = backend();
  if (b instanceof Promise) void b.then((x) => x.emit(event, payload, target));
  else b.emit(event, payload, target);
}

// A local file (custom fonts, background images) as a URL the webview may load through the
// shell's asset scheme; unchanged outside the shell.
export function convertFileSrc(path: string): string {
  if (!shellBridge()) return path;
  const encoded = encodeURIComponent(path);
  // The loopback host serves pages over http and local files below /asset/ of its own origin.
  if (typeof location !== "undefined" && location.protocol.startsWith("http"))
    return `${location.origin}/asset/${encoded}`;
  return `vexa-asset://localhost/${encoded}`;
}

// Bridge presence for the window layer: taken once, at its first use, for the life of the page.
let presence: boolean | null = null;
export const reloadText = "The connection to VEXA changed while this page was open. Please reload the application.";

export function inShell(): boolean {
  const now = shellBridge() !== undefined;
  if (presence === null) presence = now;
  else if (presence !== now) throw new Error(reloadText);
  return presence;
}

// Tests only: forget the presence taken and the simulated back-end loaded.
export function resetBridgeForTests(): void {
  presence = null;
  simulated = null;
}

export function windowLabel(): string {
  return shellBridge()?.label ?? globalThis.__VEXA_WINDOW_LABEL__ ?? "main";
}
