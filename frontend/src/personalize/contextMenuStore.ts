// The context-menu editor's engine: the scan (kept 60 s across category switches, never re-read on
// focus, a failed read retried once), the view, the selection, the dialogs, and the actions of one
// user step sent side by side. Every step ends with a fresh read, and any success marks the
// page's restart-needed flag, since Explorer shows menu changes after a restart.
import { createStore, type StoreApi } from "zustand/vanilla";
import {
  contextMenuSnapshotMismatch,
  type ContextMenuAction,
  type ContextMenuSnapshot,
} from "../contract/context_menu";
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";
import type { AddTarget, ContextMenuView } from "./contextMenu";
import type { PersonalizeDeps } from "./store";

export const scanFreshMs = 60_000;

export const contextMenuErrorCodes = [
  "invalid_path",
  "invalid_label",
  "invalid_command",
  "invalid_entry",
  "unsupported_command",
  "unsupported_child_creation",
  "read_only",
  "unexpected_registration",
  "applies_to_conflict",
  "not_found",
  "access_denied",
  "already_exists",
  "scan_failed",
  "service_unavailable",
  "service_unreachable",
  "service_timeout",
] as const;
const codes: ReadonlySet<string> = new Set(contextMenuErrorCodes);

// The text shown for a failed read or action: its code's text, else the one fallback.
export function contextMenuErrorText(error: unknown): string {
  const text = errorText(error);
  return textOf(codes.has(text) ? `cmError_${text}` : "cmErrorFallback");
}

export type ActionDialog = { kind: "rename" | "command" | "delete"; id: string };

export interface ContextMenuState {
  scan: ContextMenuSnapshot | null;
  reading: boolean;
  // The error text of the last failed read (older data may still show).
  readError: string | null;
  view: ContextMenuView;
  selectedId: string | null;
  addTarget: AddTarget | null;
  dialog: ActionDialog | null;
  // A dialog's save runs, and its failure text.
  saving: boolean;
  dialogError: string | null;
  // Actions of a switch, group button or Enable/Disable run.
  running: boolean;
  // The failure dialog's error code or text.
  failure: string | null;
}

export interface ContextMenuActions {
  // Reads unless a scan younger than 60 s is at hand (`force` reads anyway).
  read(force?: boolean): Promise<void>;
  // A switch, group button or Enable/Disable: failures open the failure dialog.
  run(actions: ContextMenuAction[]): Promise<void>;
  // A dialog's step: true when every action succeeded (the dialog then closes).
  save(actions: ContextMenuAction[]): Promise<boolean>;
  set(patch: Partial<ContextMenuState>): void;
}

export type ContextMenuStore = StoreApi<ContextMenuState & { actions: ContextMenuActions }>;

export function createContextMenuStore(
  deps: Pick<PersonalizeDeps, "invoke" | "log" | "now"> & { markRestartNeeded(): void },
): ContextMenuStore {
  let loadedAt = -Infinity;
  let readNumber = 0;

  const actions: ContextMenuActions = {
    read: (force = false) => read(force),
    run: async (list) => {
      set({ running: true });
      const failure = await apply(list);
      set({ running: false, failure });
    },
    save: async (list) => {
      set({ saving: true, dialogError: null });
      const failure = await apply(list);
      set({ saving: false, dialogError: failure === null ? null : contextMenuErrorText(failure) });
      return failure === null;
    },
    set: (patch) => set(patch),
  };
  const store = createStore<ContextMenuState & { actions: ContextMenuActions }>()(() => ({
    scan: null,
    reading: false,
    readError: null,
    view: "windows",
    selectedId: null,
    addTarget: null,
    dialog: null,
    saving: false,
    dialogError: null,
    running: false,
    failure: null,
    actions,
  }));
  const set = (patch: Partial<ContextMenuState>) => store.setState(patch);

  async function readOnce(): Promise<ContextMenuSnapshot> {
    const answer = await deps.invoke("get_context_menu_entries");
    const mismatch = contextMenuSnapshotMismatch(answer);
    if (mismatch) throw new Error(`unexpected answer: ${mismatch}`);
    return answer as ContextMenuSnapshot;
  }

  async function read(force: boolean): Promise<void> {
    if (!force && store.getState().scan && deps.now() - loadedAt < scanFreshMs) return;
    const mine = ++readNumber;
    set({ reading: true });
    let scan: ContextMenuSnapshot | null = null;
    let failure: unknown = null;
    for (let attempt = 0; attempt < 2 && scan === null; attempt++) {
      try {
        scan = await readOnce();
      } catch (e) {
        failure = e;
        deps.log(`failed to read context menu entries: ${errorText(e)}`);
      }
    }
    if (mine !== readNumber) return;
    if (scan) {
      loadedAt = deps.now();
      set({ scan, reading: false, readError: null });
    } else set({ reading: false, readError: contextMenuErrorText(failure) });
  }

  // Sends the step's actions side by side; answers the first failure's error text, or null.
  async function apply(list: ContextMenuAction[]): Promise<string | null> {
    const results = await Promise.allSettled(
      list.map((action) => deps.invoke("apply_context_menu_action", { action })),
    );
    if (results.some((r) => r.status === "fulfilled")) deps.markRestartNeeded();
    const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
    if (failed)
      deps.log(`context menu action ${list[results.indexOf(failed)]!.type} failed: ${errorText(failed.reason)}`);
    await read(true);
    return failed ? errorText(failed.reason) : null;
  }

  return store;
}
