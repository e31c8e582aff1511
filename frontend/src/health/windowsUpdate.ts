// The Windows Update check: asks the back-end whether updates are pending, keeps the answer in
// the store "windows_update" across starts (`result`, `checkedAt`, `ignoredAlert`), backs off
// after failures and lets the user ignore the current alert. The main frame's background check
// and the sidebar badge reach it through the shell's Windows Update area.
import { createStore } from "zustand/vanilla";
import { invoke } from "../shell/bridge/bridge";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { useWindowsUpdateArea, windowsUpdateFailure } from "../shell/stores/windowsUpdate";
import { registerPersistedStore } from "../shell/stores/persisted";

export interface UpdateResult {
  state: "completed" | "incomplete";
  updateCount: number;
  rebootRequired: boolean;
}
export interface UpdateAlert {
  updateCount: number;
  rebootRequired: boolean;
}

export interface WindowsUpdateState {
  result: UpdateResult | null;
  checkedAt: string | null;
  ignoredAlert: UpdateAlert | null;
  checking: boolean;
  // null, an error state of the answer, "incomplete" or "failed" (the call itself failed).
  error: string | null;
  lastAttemptAt: number | null;
  incompleteChecks: number;
  loadStatus: "idle" | "loading" | "ready" | "error";
}

const hourMs = 3_600_000;
export const dayMs = 24 * hourMs;

const isCount = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
const validDate = (v: unknown): v is string => typeof v === "string" && Number.isFinite(Date.parse(v));

// A stored document is used only whole: a result of a known state with a count and a flag, and a
// valid check time; anything else starts all three empty.
export function loadedDocument(
  doc: Record<string, unknown>,
): Pick<WindowsUpdateState, "result" | "checkedAt" | "ignoredAlert"> {
  const r = doc.result as Record<string, unknown> | null | undefined;
  const valid =
    typeof r === "object" &&
    r !== null &&
    (r.state === "completed" || r.state === "incomplete") &&
    isCount(r.updateCount) &&
    typeof r.rebootRequired === "boolean" &&
    validDate(doc.checkedAt);
  if (!valid) return { result: null, checkedAt: null, ignoredAlert: null };
  const a = doc.ignoredAlert as Record<string, unknown> | null | undefined;
  const ignoredAlert =
    typeof a === "object" && a !== null && isCount(a.updateCount) && typeof a.rebootRequired === "boolean"
      ? { updateCount: a.updateCount, rebootRequired: a.rebootRequired }
      : null;
  return {
    result: {
      state: r.state as UpdateResult["state"],
      updateCount: r.updateCount as number,
      rebootRequired: r.rebootRequired as boolean,
    },
    checkedAt: doc.checkedAt as string,
    ignoredAlert,
  };
}

export function alertOf(result: UpdateResult | null): UpdateAlert | null {
  if (!result || (result.updateCount <= 0 && !result.rebootRequired)) return null;
  return { updateCount: result.updateCount, rebootRequired: result.rebootRequired };
}

export function isCovered(alert: UpdateAlert, ignored: UpdateAlert | null): boolean {
  return (
    ignored !== null && alert.updateCount <= ignored.updateCount && (!alert.rebootRequired || ignored.rebootRequired)
  );
}

// The sidebar's count: the pending updates of an alert that is not ignored (a bare restart is 1).
export function badgeCountOf(s: Pick<WindowsUpdateState, "result" | "ignoredAlert">): number {
  const alert = alertOf(s.result);
  if (!alert || isCovered(alert, s.ignoredAlert)) return 0;
  return alert.updateCount > 0 ? alert.updateCount : 1;
}

export function backoffMs(s: Pick<WindowsUpdateState, "error" | "incompleteChecks">): number {
  if (s.error === "turnedOff" || s.error === "managedByPolicy") return dayMs;
  if (s.incompleteChecks > 0) return Math.min(hourMs * 2 ** (s.incompleteChecks - 1), dayMs);
  return hourMs;
}

export function isDue(s: WindowsUpdateState, now: number): boolean {
  if (s.checking) return false;
  if (s.lastAttemptAt !== null && now - s.lastAttemptAt < backoffMs(s)) return false;
  if (s.error !== null || s.result?.state === "incomplete" || s.checkedAt === null) return true;
  const checked = Date.parse(s.checkedAt);
  return now - checked >= dayMs || checked > now;
}

interface Answer {
  state: string;
  updateCount: number;
  rebootRequired: boolean | null;
}

function readAnswer(value: unknown): Answer | null {
  const v = value as Record<string, unknown> | null;
  if (typeof v !== "object" || v === null || typeof v.state !== "string") return null;
  return {
    state: v.state,
    updateCount: isCount(v.updateCount) ? v.updateCount : 0,
    rebootRequired: typeof v.rebootRequired === "boolean" ? v.rebootRequired : null,
  };
}

// The state after an answer of `check_windows_updates`.
export function applyAnswer(s: WindowsUpdateState, answer: Answer, now: number): Partial<WindowsUpdateState> {
  const nowIso = new Date(now).toISOString();
  // An answer that says no restart is pending clears a stored flag, in the ignored alert too.
  const withoutRestart = (): Partial<WindowsUpdateState> =>
    answer.rebootRequired === false
      ? {
          result: s.result ? { ...s.result, rebootRequired: false } : null,
          ignoredAlert: s.ignoredAlert ? { ...s.ignoredAlert, rebootRequired: false } : null,
        }
      : {};
  if (answer.state === "incomplete" && answer.updateCount === 0 && !answer.rebootRequired)
    return { error: "incomplete", incompleteChecks: s.incompleteChecks + 1, ...withoutRestart() };
  if (answer.state === "completed" || answer.state === "incomplete") {
    const result: UpdateResult = {
      state: answer.state,
      updateCount: answer.updateCount,
      rebootRequired: answer.rebootRequired ?? s.result?.rebootRequired ?? false,
    };
    const alert = alertOf(result);
    const ignoredAlert = !alert
      ? null
      : result.state === "completed" && isCovered(alert, s.ignoredAlert)
        ? alert
        : s.ignoredAlert;
    return {
      result,
      checkedAt: nowIso,
      error: null,
      incompleteChecks: answer.state === "incomplete" ? s.incompleteChecks + 1 : 0,
      ignoredAlert,
    };
  }
  if (answer.rebootRequired === true)
    return {
      error: answer.state,
      result: { state: "incomplete", updateCount: s.result?.updateCount ?? 0, rebootRequired: true },
      checkedAt: s.checkedAt ?? nowIso,
    };
  return { error: answer.state, ...withoutRestart() };
}

export interface WindowsUpdateDeps {
  now: () => number;
  call: (command: string) => Promise<unknown>;
  log: (line: string) => void;
  // Runs `f` once when the program's window next gains focus.
  onNextFocus: (f: () => void) => void;
}

const defaultDeps: WindowsUpdateDeps = {
  now: () => Date.now(),
  call: (command) => invoke(command),
  log: safeLogError,
  onNextFocus: (f) => {
    if (typeof window !== "undefined") window.addEventListener("focus", () => f(), { once: true });
  },
};

export function createWindowsUpdateStore(deps: WindowsUpdateDeps = defaultDeps) {
  const store = createStore<WindowsUpdateState>(() => ({
    result: null,
    checkedAt: null,
    ignoredAlert: null,
    checking: false,
    error: null,
    lastAttemptAt: null,
    incompleteChecks: 0,
    loadStatus: "idle",
  }));
  const handle = registerPersistedStore("windows_update", store, {
    filterKeys: ["result", "checkedAt", "ignoredAlert"],
    syncOnlyOnPersistedChanges: true,
    beforeApply: loadedDocument,
  });
  let loading: Promise<void> | null = null;
  let running: Promise<void> | null = null;

  const ensureLoaded = (): Promise<void> => {
    loading ??= (async () => {
      store.setState({ loadStatus: "loading" });
      try {
        await handle.start();
        store.setState({ loadStatus: "ready" });
      } catch (error) {
        store.setState({ loadStatus: "error" });
        loading = null;
        throw error;
      }
    })();
    return loading;
  };

  const check = (): Promise<void> => {
    running ??= (async () => {
      try {
        await ensureLoaded();
        store.setState({ checking: true, error: null, lastAttemptAt: deps.now() });
        try {
          const answer = readAnswer(await deps.call("check_windows_updates"));
          if (!answer) throw new Error("unexpected answer of check_windows_updates");
          store.setState((s) => applyAnswer(s, answer, deps.now()));
        } catch (error) {
          deps.log(`check_windows_updates failed: ${errorText(error)}`);
          store.setState({ error: "failed" });
        }
      } finally {
        store.setState({ checking: false });
        running = null;
      }
    })();
    return running;
  };

  return {
    store,
    ensureLoaded,
    check,
    isDue: () => isDue(store.getState(), deps.now()),
    ignoreAlert: () => store.setState((s) => ({ ignoredAlert: alertOf(s.result) })),
    restoreNotifications: () => store.setState({ ignoredAlert: null }),
    // Opens the Settings page; a check runs when the window next gains focus (after one running).
    openWindowsUpdate: async () => {
      await ensureLoaded();
      await deps.call("open_windows_update");
      deps.onNextFocus(() => void (running ?? Promise.resolve()).then(() => check()).catch(() => {}));
    },
    stop: () => handle.stop(),
  };
}

export type WindowsUpdateStore = ReturnType<typeof createWindowsUpdateStore>;

// The main window's one store, behind the shell's Windows Update area and badge.
export const windowsUpdate = createWindowsUpdateStore();

function registerArea(w: WindowsUpdateStore): void {
  useWindowsUpdateArea.setState({
    initialise: () => w.ensureLoaded(),
    isCheckDue: () => w.isDue(),
    runCheck: () => w.check(),
    badgeCount: badgeCountOf(w.store.getState()),
  });
  w.store.subscribe((s) => useWindowsUpdateArea.setState({ badgeCount: badgeCountOf(s) }));
}
registerArea(windowsUpdate);

export function logInitFailure(error: unknown): void {
  safeLogError(`${windowsUpdateFailure}${errorText(error)}`);
}
