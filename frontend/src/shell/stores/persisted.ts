// Persisted front-end stores: a zustand store mirrored to a named document that the shell's
// store-sync plug-in keeps per user and in step across windows and the back-end. Outside the
// shell the document lives in this window's local storage under `localPrefix` + name; a
// document that is not valid JSON is removed, and other tabs' changes arrive as storage events.
import type { StoreApi } from "zustand";
import { inShell, invoke, subscribe } from "../bridge/bridge";
import { windowLabel } from "../bridge/bridge";

export const localPrefix = "vexa-store:";
export const changeEvent = "store-sync://change";

export interface PersistedStoreOptions<T> {
  autoStart?: boolean;
  // Documents only shared between windows and the back-end carry names ending "_no_persist";
  // the plug-in never writes those to disk, whatever these say.
  saveOnChange?: boolean;
  save?: boolean;
  saveOnExit?: boolean;
  partialize?: (state: T) => Partial<T>;
  filterKeys?: (keyof T)[];
  filterKeysStrategy?: "pick";
  syncOnlyOnPersistedChanges?: boolean;
  // Validates a document before it is applied; null refuses it.
  beforeApply?: (document: Record<string, unknown>) => Partial<T> | null;
  // Shapes the state before it is sent.
  beforeSend?: (state: Partial<T>) => Record<string, unknown>;
  // A failed write after the start (the default logs it to the console).
  onSaveError?: (error: unknown) => void;
}

export interface PersistedStoreHandle {
  start(): Promise<void>;
  stop(): void;
  // Writes the current state again (after a failed write); rejects with the write's error.
  save(): Promise<void>;
}

type Doc = Record<string, unknown>;
const isDoc = (v: unknown): v is Doc => typeof v === "object" && v !== null && !Array.isArray(v);

function readLocal(name: string): Doc | null {
  const text = localStorage.getItem(localPrefix + name);
  if (text === null) return null;
  try {
    const doc: unknown = JSON.parse(text);
    if (isDoc(doc)) return doc;
  } catch {
    // fall through: not valid JSON
  }
  localStorage.removeItem(localPrefix + name);
  return null;
}

export function registerPersistedStore<T extends object>(
  name: string,
  store: StoreApi<T>,
  options: PersistedStoreOptions<T> = {},
): PersistedStoreHandle {
  const persisted = (state: T): Partial<T> => {
    let part: Partial<T> = options.partialize ? options.partialize(state) : state;
    if (options.filterKeys && (options.filterKeysStrategy ?? "pick") === "pick") {
      const picked: Partial<T> = {};
      for (const k of options.filterKeys) if (k in part) picked[k] = part[k];
      part = picked;
    }
    return part;
  };
  const outgoing = (state: T) =>
    options.beforeSend ? options.beforeSend(persisted(state)) : (persisted(state) as Doc);
  let applying = false;
  const apply = (doc: unknown) => {
    if (!isDoc(doc)) return;
    const accepted = options.beforeApply ? options.beforeApply(doc) : (doc as Partial<T>);
    if (!accepted) return;
    applying = true;
    try {
      store.setState(accepted);
    } finally {
      applying = false;
    }
  };

  const write = async (state: T) => {
    const doc = outgoing(state);
    if (inShell()) await invoke("plugin:store-sync|patch", { store: name, state: doc });
    // A patch, as the plug-in's: keys this window does not send stay as they are.
    else localStorage.setItem(localPrefix + name, JSON.stringify({ ...readLocal(name), ...doc }));
  };

  let started: Promise<void> | null = null;
  const stops: (() => void)[] = [];

  const start = () => {
    started ??= (async () => {
      const shell = inShell();
      if (shell) {
        stops.push(
          subscribe<{ store?: string; state?: unknown; source?: string | null }>(changeEvent, (e) => {
            if (e.payload?.store === name && e.payload.source !== windowLabel()) apply(e.payload.state);
          }),
        );
        apply(await invoke("plugin:store-sync|load", { store: name }));
      } else {
        apply(readLocal(name));
        const onStorage = (e: StorageEvent) => {
          if (e.key === localPrefix + name) apply(e.newValue === null ? null : readLocal(name));
        };
        addEventListener("storage", onStorage);
        stops.push(() => removeEventListener("storage", onStorage));
      }
      stops.push(
        store.subscribe((state, previous) => {
          if (applying || options.saveOnChange === false) return;
          if (
            options.syncOnlyOnPersistedChanges &&
            JSON.stringify(persisted(state)) === JSON.stringify(persisted(previous))
          )
            return;
          void write(state).catch((error: unknown) =>
            options.onSaveError ? options.onSaveError(error) : console.error(`store ${name}: patch failed`, error),
          );
        }),
      );
    })();
    return started;
  };

  if (options.autoStart) void start().catch(() => {});
  return {
    start,
    stop: () => {
      for (const s of stops.splice(0)) s();
      started = null;
    },
    save: () => write(store.getState()),
  };
}

// Starts a store once and marks its owner's status from the outcome.
export async function startStore(
  handle: PersistedStoreHandle,
  setStatus: (status: "ready" | "error") => void,
  onError: (error: unknown) => void,
): Promise<void> {
  try {
    await handle.start();
    setStatus("ready");
  } catch (error) {
    setStatus("error");
    onError(error);
  }
}
