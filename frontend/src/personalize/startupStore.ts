// The startup apps panel's engine: the cached list, the filter, the item in the details dialog
// and the switches in flight. Reads are numbered, so an answer that a newer read or a finished
// switch has overtaken is dropped; a failed read is retried after 1, 2 and 4 s. Each switch runs
// on its own; the list is read again once the last one in flight has ended.
import { createStore, type StoreApi } from "zustand/vanilla";
import { startupItemsStatusMismatch, type StartupItemsStatus } from "../contract/startup";
import { errorText } from "../shell/bridge/errors";
import { customizeErrorText } from "./errors";
import type { PersonalizeDeps } from "./store";
import type { StartupFilter } from "./startup";

export const startupRetryDelaysMs = [1000, 2000, 4000] as const;

export interface StartupState {
  list: StartupItemsStatus | null;
  reading: boolean;
  // The last read failed (a list read before stays).
  readFailed: boolean;
  filter: StartupFilter;
  detailsId: string | null;
  // Item id -> the value its switch is being set to.
  switching: ReadonlyMap<string, boolean>;
}

export interface StartupActions {
  // Reads at once (the panel opening, the page shown again, "Reload", "Try again").
  read(): Promise<void>;
  toggle(id: string): Promise<void>;
  setFilter(filter: StartupFilter): void;
  showDetails(id: string | null): void;
  dispose(): void;
}

export type StartupStore = StoreApi<StartupState & { actions: StartupActions }>;

export function createStartupStore(
  deps: Pick<PersonalizeDeps, "invoke" | "log" | "notify" | "setTimer" | "clearTimer">,
): StartupStore {
  let readNumber = 0;
  let retryTimer: unknown = null;
  const actions: StartupActions = {
    read: () => readAttempt(0),
    toggle: (id) => toggle(id),
    setFilter: (filter) => set({ filter }),
    showDetails: (detailsId) => set({ detailsId }),
    dispose: () => {
      cancelRetry();
      readNumber++;
      set({ reading: false });
    },
  };
  const store = createStore<StartupState & { actions: StartupActions }>()(() => ({
    list: null,
    reading: false,
    readFailed: false,
    filter: "all",
    detailsId: null,
    switching: new Map(),
    actions,
  }));
  const set = (patch: Partial<StartupState>) => store.setState(patch);

  const cancelRetry = () => {
    if (retryTimer !== null) deps.clearTimer(retryTimer);
    retryTimer = null;
  };

  async function readAttempt(attempt: number): Promise<void> {
    cancelRetry();
    const mine = ++readNumber;
    set({ reading: true });
    let answer: unknown;
    let failure: string | null = null;
    try {
      answer = await deps.invoke("list_startup_items");
      const mismatch = startupItemsStatusMismatch(answer);
      if (mismatch) failure = `unexpected answer: ${mismatch}`;
    } catch (e) {
      failure = errorText(e);
    }
    if (mine !== readNumber) return;
    if (failure === null) {
      set({ list: answer as StartupItemsStatus, reading: false, readFailed: false });
      return;
    }
    deps.log(`failed to list startup apps: ${failure}`);
    set({ reading: false, readFailed: true });
    const delay = startupRetryDelaysMs[attempt];
    if (delay !== undefined) retryTimer = deps.setTimer(() => void readAttempt(attempt + 1), delay);
  }

  async function toggle(id: string): Promise<void> {
    const { list, switching } = store.getState();
    const item = list?.items.find((i) => i.id === id);
    if (!item || switching.has(id)) return;
    const enabled = !item.enabled;
    set({ switching: new Map(switching).set(id, enabled) });
    try {
      await deps.invoke("set_startup_item_enabled", { id, enabled });
      // A read that began before the switch would show the old value.
      readNumber++;
      const now = store.getState().list;
      set({
        reading: false,
        list: now && { ...now, items: now.items.map((i) => (i.id === id ? { ...i, enabled } : i)) },
      });
    } catch (e) {
      deps.log(`failed to set startup app ${id}: ${errorText(e)}`);
      deps.notify("error", customizeErrorText(e));
    }
    const rest = new Map(store.getState().switching);
    rest.delete(id);
    set({ switching: rest });
    if (rest.size === 0) await readAttempt(0);
  }

  return store;
}
