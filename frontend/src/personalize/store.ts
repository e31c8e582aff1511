// The personalise page's engine: one store per visit, holding the Windows settings status and
// defaults, the edits in flight and the page's view state. Loads are numbered and applied per
// section, so an older answer never overwrites a newer one, and a key edited since a load began
// (or still being written) keeps the value the page shows. Single edits run side by side; a batch
// (a category reset, an undo in the review, reset all) waits for them and blocks new ones.
import { createStore, type StoreApi } from "zustand/vanilla";
import {
  windowsCustomizeSectionsMismatch,
  windowsCustomizeStatusMismatch,
  type DisplayInfo,
} from "../contract/personalize";
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/frame/texts";
import { allItems, categoryById, itemOf, needsExplorerRestart, type Item } from "./catalogue";
import { customizeErrorText } from "./errors";
import {
  isChanged,
  isVisible,
  itemLabel,
  sectionsOfKeys,
  valueOf,
  visibleItems,
  withValue,
  type SettingValue,
  type Status,
} from "./rules";

export type NoticeKind = "success" | "error" | "warning";

export interface PersonalizeDeps {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  log(line: string): void;
  notify(kind: NoticeKind, text: string): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  now(): number;
}

export const nightLightDebounceMs = 50;
export const countdownTickMs = 250;
// A whole load gives up after this many answers whose plan differs from the defaults'.
const planReadAttempts = 3;

export type BatchScope = { kind: "category"; id: string } | { kind: "setting"; key: string } | { kind: "all" };

// The back-end's ticket of a display change; its id goes back unchanged with keep or revert.
export interface PendingDisplayChange {
  id: string | number;
  revertAfterMs: number;
  deadline: number;
}

export interface PersonalizeState {
  status: Status | null;
  defaults: Status | null;
  loadError: string | null;
  loading: boolean;
  // Keys whose controls are disabled while their write runs ("display.hdr." + id and the like
  // for the display).
  pending: ReadonlySet<string>;
  batch: boolean;
  restartNeeded: boolean;
  restarting: boolean;
  category: string | null;
  highlight: string | null;
  homeScroll: number;
  homeRow: string | null;
  query: string;
  reviewOpen: boolean;
  resetOpen: boolean;
  displayChange: PendingDisplayChange | null;
  displaySecondsLeft: number;
  displayBusy: boolean;
  displayFailed: boolean;
}

export interface PersonalizeActions {
  load(): Promise<void>;
  refreshPower(): Promise<void>;
  readSections(sections: string[]): Promise<void>;
  toggle(key: string, enabled: boolean): Promise<void>;
  choose(key: string, value: number): Promise<void>;
  runBatch(scope: BatchScope): Promise<void>;
  restartExplorer(): Promise<void>;
  openSettings(uri: string): Promise<void>;
  setHdr(id: string, enabled: boolean): Promise<void>;
  setResolution(id: string, width: number, height: number, refresh: number): Promise<void>;
  swapResolutions(): Promise<void>;
  keepDisplayChange(): Promise<void>;
  revertDisplayChange(): Promise<void>;
  setNightLightStrength(value: number): void;
  // Resolves once every write the page started has ended (tests, batches).
  settled(): Promise<void>;
  dispose(): void;
  set(patch: Partial<PersonalizeState>): void;
}

export type PersonalizeStore = StoreApi<PersonalizeState & { actions: PersonalizeActions }>;

const initialState: PersonalizeState = {
  status: null,
  defaults: null,
  loadError: null,
  loading: false,
  pending: new Set(),
  batch: false,
  restartNeeded: false,
  restarting: false,
  category: null,
  highlight: null,
  homeScroll: 0,
  homeRow: null,
  query: "",
  reviewOpen: false,
  resetOpen: false,
  displayChange: null,
  displaySecondsLeft: 0,
  displayBusy: false,
  displayFailed: false,
};

// The whole status as section parts; the monitors are a section of their own.
type Parts = Record<string, unknown>;

function wholeParts(status: Status): Parts {
  const { monitors, monitorsError, ...display } = status.display;
  const { windowsBuild: _b, installedPackages: _p, ...sections } = status;
  return { ...sections, display, monitors: { monitors, monitorsError } };
}

function sectionParts(answer: Record<string, unknown>): Parts {
  const { monitors, monitorsError, ...rest } = answer;
  return "monitors" in answer ? { ...rest, monitors: { monitors, monitorsError } } : rest;
}

const isDisplayKey = (key: string) =>
  key.startsWith("display.hdr.") || key.startsWith("display.resolution.") || key === "display.swapResolutions";

interface ApplyResult {
  applied: number;
  failed: { key: string; error: string }[];
  explorerRestarted: boolean;
}

function applyResultOf(v: unknown): ApplyResult | null {
  if (typeof v !== "object" || v === null) return null;
  const r = v as Record<string, unknown>;
  if (typeof r.applied !== "number" || typeof r.explorerRestarted !== "boolean" || !Array.isArray(r.failed)) return null;
  const failed: ApplyResult["failed"] = [];
  for (const f of r.failed) {
    if (typeof f !== "object" || f === null) return null;
    const { key, error } = f as Record<string, unknown>;
    if (typeof key !== "string" || typeof error !== "string") return null;
    failed.push({ key, error });
  }
  return { applied: r.applied, failed, explorerRestarted: r.explorerRestarted };
}

function pendingChangeOf(v: unknown): { id: string | number; revertAfterMs: number } | null {
  if (typeof v !== "object" || v === null) return null;
  const { id, revertAfterMs } = v as Record<string, unknown>;
  const known = typeof id === "string" || (typeof id === "number" && Number.isSafeInteger(id));
  return known && typeof revertAfterMs === "number" && revertAfterMs >= 0 ? { id: id as string | number, revertAfterMs } : null;
}

export const secondsLeft = (deadline: number, now: number): number => Math.max(0, Math.ceil((deadline - now) / 1000));

const clamp = (v: number) => Math.min(100, Math.max(0, Math.round(v)));

export function createPersonalizeStore(deps: PersonalizeDeps): PersonalizeStore {
  let loadSeq = 0;
  // section -> the number of the load that last wrote it
  const sectionLoad = new Map<string, number>();
  let editCounter = 0;
  // key -> the edit counter of its last edit
  const lastEdit = new Map<string, number>();
  // key -> its writes in flight
  const inFlight = new Map<string, number>();
  const running = new Set<Promise<unknown>>();
  // The single writes in flight, which a batch waits for.
  const singleWrites = new Set<Promise<unknown>>();
  let loadedOnce = false;
  let countdown: unknown = null;
  let autoReverted = false;
  // The night-light strength: the value Windows confirmed, the debounce timer, the write queue
  // and the number of the newest value entered.
  let confirmedStrength: number | null = null;
  let strengthTimer: unknown = null;
  let strengthWrite: (() => void) | null = null;
  let strengthQueue: Promise<void> = Promise.resolve();
  let strengthEntered = 0;

  let store: PersonalizeStore;
  const get = () => store.getState();
  const set = (patch: Partial<PersonalizeState>) => {
    store.setState(patch);
  };

  const track = <T>(p: Promise<T>, single = false): Promise<T> => {
    running.add(p);
    if (single) singleWrites.add(p);
    void p
      .finally(() => {
        running.delete(p);
        singleWrites.delete(p);
      })
      .catch(() => {});
    return p;
  };

  const setPending = (key: string, on: boolean) => {
    const next = new Set(get().pending);
    if (on) next.add(key);
    else next.delete(key);
    set({ pending: next });
  };

  const markEdited = (key: string) => lastEdit.set(key, ++editCounter);
  const protectedSince = (key: string, mark: number) => (lastEdit.get(key) ?? 0) > mark || (inFlight.get(key) ?? 0) > 0;

  const setValue = (key: string, value: SettingValue | null) => {
    const status = get().status;
    if (status) set({ status: withValue(status, key, value) });
  };

  const setMonitors = (monitors: DisplayInfo[]) => {
    const status = get().status;
    if (status) set({ status: { ...status, display: { ...status.display, monitors } } });
  };

  // Applies a load's parts section by section.
  function applyParts(seq: number, mark: number, parts: Parts, whole: Status | null) {
    let status = get().status;
    if (!status) {
      if (!whole) return;
      status = whole;
      for (const section of Object.keys(parts)) sectionLoad.set(section, seq);
      loadedOnce = true;
      confirmedStrength = whole.display.nightLightStrength;
      set({ status, loadError: null });
      return;
    }
    if (whole) status = { ...status, windowsBuild: whole.windowsBuild, installedPackages: whole.installedPackages };
    const keep = [...lastEdit.keys()].filter((k) => protectedSince(k, mark));
    for (const [section, value] of Object.entries(parts)) {
      if ((sectionLoad.get(section) ?? 0) > seq) continue;
      sectionLoad.set(section, seq);
      if (section === "monitors") {
        const answer = value as { monitors: DisplayInfo[]; monitorsError: string | null };
        const keepList = answer.monitorsError !== null || keep.some(isDisplayKey);
        status = {
          ...status,
          display: {
            ...status.display,
            monitors: keepList ? status.display.monitors : answer.monitors,
            monitorsError: answer.monitorsError,
          },
        };
        continue;
      }
      const previous = status;
      let next: Status = { ...status, [section]: value } as Status;
      if (section === "display")
        next = {
          ...next,
          display: { ...next.display, monitors: previous.display.monitors, monitorsError: previous.display.monitorsError },
        };
      for (const key of keep) {
        if (isDisplayKey(key) || !key.startsWith(`${section}.`)) continue;
        const current = valueOf(previous, key);
        if (current !== undefined) next = withValue(next, key, current);
      }
      if (section === "display" && !keep.includes("display.nightLightStrength"))
        confirmedStrength = next.display.nightLightStrength;
      status = next;
    }
    set({ status });
  }

  const checked = (answer: unknown, mismatch: (v: unknown) => string | null): Record<string, unknown> => {
    const fault = mismatch(answer);
    if (fault !== null) throw new Error(`unexpected answer: ${fault}`);
    return answer as Record<string, unknown>;
  };

  // Reads `read` with the defaults until both name the same power plan.
  async function readWithDefaults(read: () => Promise<Record<string, unknown>>) {
    for (let attempt = 1; ; attempt++) {
      const [answer, defaultsAnswer] = await Promise.all([read(), deps.invoke("get_windows_customize_defaults")]);
      const defaults = checked(defaultsAnswer, windowsCustomizeStatusMismatch) as unknown as Status;
      const plan = (answer.power as { planId?: string } | undefined)?.planId;
      if (plan === undefined || plan === defaults.power.planId) return { answer, defaults };
      if (attempt >= planReadAttempts) throw "power_plan_changed";
    }
  }

  async function readWhole(): Promise<void> {
    const seq = ++loadSeq;
    const mark = editCounter;
    const { answer, defaults } = await readWithDefaults(async () =>
      checked(await deps.invoke("get_windows_customize_status"), windowsCustomizeStatusMismatch),
    );
    const status = answer as unknown as Status;
    applyParts(seq, mark, wholeParts(status), status);
    set({ defaults });
  }

  async function readSectionsNow(sections: string[] | null): Promise<void> {
    if (sections === null) return readWhole();
    if (sections.length === 0) return;
    const seq = ++loadSeq;
    const mark = editCounter;
    const read = async () =>
      checked(await deps.invoke("get_windows_customize_sections", { sections }), windowsCustomizeSectionsMismatch);
    if (sections.includes("power")) {
      const { answer, defaults } = await readWithDefaults(read);
      applyParts(seq, mark, sectionParts(answer), null);
      set({ defaults });
    } else {
      applyParts(seq, mark, sectionParts(await read()), null);
    }
  }

  const rereadLogged = (sections: string[] | null, prefix: string) =>
    readSectionsNow(sections).catch((e: unknown) => deps.log(`${prefix}: ${errorText(e)}`));

  async function load(): Promise<void> {
    set({ loading: true });
    try {
      await readWhole();
    } catch (e) {
      deps.log(`failed to load Windows customize status: ${errorText(e)}`);
      if (!loadedOnce) set({ loadError: customizeErrorText(e) });
    } finally {
      set({ loading: false });
    }
  }

  // One key written on its own: shown at once, rolled back on failure, read back afterwards.
  function singleEdit(key: string, value: SettingValue, call: () => Promise<unknown>): Promise<void> {
    if (get().batch || !get().status) return Promise.resolve();
    const previous = valueOf(get().status, key) ?? null;
    markEdited(key);
    inFlight.set(key, (inFlight.get(key) ?? 0) + 1);
    setPending(key, true);
    setValue(key, value);
    const run = (async () => {
      let answer: unknown;
      let failed = false;
      try {
        answer = await call();
      } catch (e) {
        failed = true;
        setValue(key, previous);
        deps.notify("error", customizeErrorText(e));
        deps.log(`failed to set Windows customize ${key}: ${errorText(e)}`);
      }
      inFlight.set(key, (inFlight.get(key) ?? 1) - 1);
      if (failed) {
        if (key.startsWith("power.")) await rereadLogged(["power"], "failed to refresh the power plan");
      } else {
        if (answer === true) set({ restartNeeded: false });
        else if (needsExplorerRestart(key)) set({ restartNeeded: true });
        await rereadLogged(sectionsOfKeys([key]), `failed to read Windows customize ${key} back`);
      }
      if ((inFlight.get(key) ?? 0) === 0) setPending(key, false);
    })();
    return track(run, true);
  }

  const toggle = (key: string, enabled: boolean) =>
    singleEdit(key, enabled, () => deps.invoke("set_windows_customize_bool", { key, enabled }));

  const choose = (key: string, value: number) =>
    singleEdit(key, value, () =>
      deps.invoke("set_windows_customize_choice", { key, value, powerPlanId: get().status?.power.planId ?? "" }),
    );

  function scopeItems(scope: BatchScope, status: Status): Item[] {
    if (scope.kind === "all") return allItems.filter((i) => isVisible(i, status));
    if (scope.kind === "setting") {
      const item = itemOf(scope.key);
      return item && isVisible(item, status) ? [item] : [];
    }
    const category = categoryById(scope.id);
    return category ? visibleItems(category, status) : [];
  }

  const scopeTexts = (scope: BatchScope) => {
    if (scope.kind === "category") return { nothing: textOf("pzBatchNothingCategory"), done: textOf("pzBatchDoneCategory") };
    if (scope.kind === "all") return { nothing: textOf("pzBatchNothingAll"), done: textOf("pzBatchDoneAll") };
    const item = itemOf(scope.key);
    return {
      nothing: textOf("pzBatchNothingSetting"),
      done: textOf("pzBatchDoneSetting", { 0: item ? itemLabel(item) : scope.key }),
    };
  };

  async function runBatch(scope: BatchScope): Promise<void> {
    if (get().batch) return;
    set({ batch: true });
    try {
      await Promise.allSettled([...singleWrites]);
      await readWhole();
      const { status, defaults } = get();
      if (!status) throw "missing_defaults";
      if (!defaults) throw "missing_defaults";
      const texts = scopeTexts(scope);
      const changes: Record<string, unknown>[] = [];
      const items: Item[] = [];
      for (const item of scopeItems(scope, status)) {
        if (!isChanged(item.key, status, defaults)) continue;
        const target = valueOf(defaults, item.key);
        if (item.kind === "bool" && typeof target === "boolean") changes.push({ kind: "bool", key: item.key, enabled: target });
        else if (item.kind === "choice" && typeof target === "number") changes.push({ kind: "choice", key: item.key, value: target });
        else continue;
        items.push(item);
      }
      if (changes.length === 0) {
        deps.notify("success", texts.nothing);
        return;
      }
      const before = new Map(items.map((i) => [i.key, valueOf(status, i.key) ?? null]));
      for (const item of items) {
        markEdited(item.key);
        setValue(item.key, valueOf(defaults, item.key) ?? null);
      }
      let result: ApplyResult;
      try {
        const answer = await deps.invoke("apply_windows_customize_changes", { changes, powerPlanId: status.power.planId });
        const r = applyResultOf(answer);
        if (!r) throw new Error(`unexpected answer: ${JSON.stringify(answer)}`);
        result = r;
      } catch (e) {
        const error = errorText(e);
        result = { applied: 0, failed: items.map((i) => ({ key: i.key, error })), explorerRestarted: false };
      }
      for (const f of result.failed) deps.log(`skipped Windows customize ${f.key} while applying a batch: ${f.error}`);
      try {
        await readSectionsNow(sectionsOfKeys(items.map((i) => i.key)));
      } catch (e) {
        deps.log(`failed to read Windows customize settings back after a batch: ${errorText(e)}`);
        for (const f of result.failed) if (before.has(f.key)) setValue(f.key, before.get(f.key)!);
      }
      const failedKeys = new Set(result.failed.map((f) => f.key));
      const allDenied = result.failed.length > 0 && result.failed.every((f) => f.error === "access_denied");
      if (result.failed.length === 0) deps.notify("success", texts.done);
      else if (items.every((i) => failedKeys.has(i.key)))
        deps.notify("error", textOf(allDenied ? "pzBatchBlocked" : "pzBatchFailed"));
      else {
        const names: string[] = [];
        for (const f of result.failed) {
          const item = itemOf(f.key);
          const label = item ? itemLabel(item) : f.key;
          if (!names.includes(label)) names.push(label);
        }
        const partial = textOf("pzBatchPartial", { names: names.join(", ") });
        deps.notify("warning", allDenied ? `${partial} ${textOf("pzBatchPartialBlocked")}` : partial);
      }
      if (result.explorerRestarted) set({ restartNeeded: false });
      else if (items.some((i) => !failedKeys.has(i.key) && needsExplorerRestart(i.key))) set({ restartNeeded: true });
    } catch (e) {
      deps.log(`failed to restore Windows defaults: ${errorText(e)}`);
      deps.notify("error", customizeErrorText(e));
    } finally {
      set({ batch: false });
    }
  }

  async function restartExplorer(): Promise<void> {
    if (get().restarting) return;
    set({ restarting: true });
    try {
      await deps.invoke("restart_windows_explorer");
      set({ restartNeeded: false });
      deps.notify("success", textOf("pzExplorerRestarted"));
    } catch (e) {
      deps.notify("error", textOf("pzExplorerRestartFailed"));
      deps.log(`failed to restart Explorer: ${errorText(e)}`);
    } finally {
      set({ restarting: false });
    }
  }

  async function openSettings(uri: string): Promise<void> {
    try {
      await deps.invoke("open_windows_customize_settings", { uri });
    } catch (e) {
      deps.notify("error", textOf("pzOpenSettingsFailed"));
      deps.log(`failed to open Windows Settings ${uri}: ${errorText(e)}`);
    }
  }

  // ---- display ----------------------------------------------------------------------------

  function displayEdit(
    pendingKey: string,
    optimistic: (monitors: DisplayInfo[]) => DisplayInfo[],
    call: () => Promise<unknown>,
    then?: (answer: unknown) => void,
  ): Promise<void> {
    const status = get().status;
    if (get().batch || !status) return Promise.resolve();
    const before = status.display.monitors;
    markEdited(pendingKey);
    inFlight.set(pendingKey, (inFlight.get(pendingKey) ?? 0) + 1);
    setPending(pendingKey, true);
    setMonitors(optimistic(before));
    const run = (async () => {
      try {
        const answer = await call();
        then?.(answer);
      } catch (e) {
        setMonitors(before);
        deps.notify("error", customizeErrorText(e));
        deps.log(`failed to set Windows customize ${pendingKey}: ${errorText(e)}`);
      }
      inFlight.set(pendingKey, (inFlight.get(pendingKey) ?? 1) - 1);
      await rereadLogged(["monitors"], "failed to read the displays back");
      if ((inFlight.get(pendingKey) ?? 0) === 0) setPending(pendingKey, false);
    })();
    return track(run, true);
  }

  const withMonitor = (id: string, change: (m: DisplayInfo) => DisplayInfo) => (monitors: DisplayInfo[]) =>
    monitors.map((m) => (m.id === id ? change(m) : m));

  const stopCountdown = () => {
    if (countdown !== null) deps.clearTimer(countdown);
    countdown = null;
  };

  function tick() {
    countdown = null;
    const change = get().displayChange;
    if (!change) return;
    const left = secondsLeft(change.deadline, deps.now());
    set({ displaySecondsLeft: left });
    if (left === 0) {
      if (!autoReverted) {
        autoReverted = true;
        void revertDisplayChange();
      }
      return;
    }
    countdown = deps.setTimer(tick, countdownTickMs);
  }

  function openDisplayChange(answer: unknown) {
    const change = pendingChangeOf(answer);
    if (!change) throw new Error(`unexpected answer: ${JSON.stringify(answer)}`);
    stopCountdown();
    autoReverted = false;
    const deadline = deps.now() + change.revertAfterMs;
    set({
      displayChange: { ...change, deadline },
      displaySecondsLeft: secondsLeft(deadline, deps.now()),
      displayBusy: false,
      displayFailed: false,
    });
    countdown = deps.setTimer(tick, countdownTickMs);
  }

  const setHdr = (id: string, enabled: boolean) =>
    displayEdit(
      `display.hdr.${id}`,
      withMonitor(id, (m) => ({ ...m, hdrEnabled: enabled })),
      () => deps.invoke("set_windows_customize_hdr", { id, enabled }),
    );

  const setResolution = (id: string, width: number, height: number, refresh: number) =>
    displayEdit(
      `display.resolution.${id}`,
      withMonitor(id, (m) => ({ ...m, width, height, refresh })),
      () => deps.invoke("set_windows_customize_resolution", { id, width, height, refresh }),
      openDisplayChange,
    );

  function swapResolutions(): Promise<void> {
    const sorted = [...(get().status?.display.monitors ?? [])].sort((a, b) => a.number - b.number);
    const [a, b] = sorted;
    const swap = (monitors: DisplayInfo[]) =>
      a && b
        ? monitors.map((m) =>
            m.id === a.id
              ? { ...m, width: b.width, height: b.height, refresh: b.refresh }
              : m.id === b.id
                ? { ...m, width: a.width, height: a.height, refresh: a.refresh }
                : m,
          )
        : monitors;
    return displayEdit("display.swapResolutions", swap, () => deps.invoke("swap_windows_customize_resolutions"), openDisplayChange);
  }

  async function finishDisplayChange(keep: boolean): Promise<void> {
    const change = get().displayChange;
    if (!change || get().displayBusy) return;
    set({ displayBusy: true });
    try {
      await deps.invoke(keep ? "keep_windows_customize_display_change" : "revert_windows_customize_display_change", {
        id: change.id,
      });
      stopCountdown();
      set({ displayChange: null, displayFailed: false });
    } catch (e) {
      set({ displayFailed: true });
      deps.notify("error", customizeErrorText(e));
      deps.log(`failed to ${keep ? "keep" : "revert"} the display change ${change.id}: ${errorText(e)}`);
    } finally {
      set({ displayBusy: false });
    }
    await rereadLogged(["monitors"], "failed to read the displays back");
  }

  const keepDisplayChange = () => track(finishDisplayChange(true));
  const revertDisplayChange = () => track(finishDisplayChange(false));

  // ---- night light strength ---------------------------------------------------------------

  async function writeStrength(value: number, entered: number): Promise<void> {
    try {
      await deps.invoke("set_windows_customize_choice", { key: "display.nightLightStrength", value });
      confirmedStrength = value;
    } catch (e) {
      deps.notify("error", customizeErrorText(e));
      deps.log(`failed to set Windows customize display.nightLightStrength: ${errorText(e)}`);
      try {
        const answer = checked(
          await deps.invoke("get_windows_customize_sections", { sections: ["display"] }),
          windowsCustomizeSectionsMismatch,
        );
        const strength = (answer.display as { nightLightStrength: number } | undefined)?.nightLightStrength;
        if (strength !== undefined) confirmedStrength = strength;
      } catch (readError) {
        deps.log(`failed to read the night light strength back: ${errorText(readError)}`);
      }
      if (entered === strengthEntered && confirmedStrength !== null) setValue("display.nightLightStrength", confirmedStrength);
    } finally {
      inFlight.set("display.nightLightStrength", (inFlight.get("display.nightLightStrength") ?? 1) - 1);
    }
  }

  function setNightLightStrength(raw: number): void {
    if (get().batch || !get().status || !Number.isFinite(raw)) return;
    const value = clamp(raw);
    const entered = ++strengthEntered;
    markEdited("display.nightLightStrength");
    setValue("display.nightLightStrength", value);
    if (strengthTimer !== null) deps.clearTimer(strengthTimer);
    strengthWrite = () => {
      strengthTimer = null;
      strengthWrite = null;
      inFlight.set("display.nightLightStrength", (inFlight.get("display.nightLightStrength") ?? 0) + 1);
      strengthQueue = track(strengthQueue.then(() => writeStrength(value, entered)), true);
    };
    strengthTimer = deps.setTimer(strengthWrite, nightLightDebounceMs);
  }

  async function settled(): Promise<void> {
    while (running.size > 0) await Promise.allSettled([...running]);
  }

  // Stops the timers and sends a strength still waiting for its pause; the store stays usable
  // (a page mounted again in development keeps it).
  function dispose() {
    stopCountdown();
    if (strengthTimer !== null) deps.clearTimer(strengthTimer);
    strengthWrite?.();
  }

  const actions: PersonalizeActions = {
    load: () => track(load()),
    refreshPower: () => track(rereadLogged(["power"], "failed to refresh the power plan")),
    readSections: (sections) => track(readSectionsNow(sections)),
    toggle,
    choose,
    runBatch: (scope) => track(runBatch(scope)),
    restartExplorer,
    openSettings,
    setHdr,
    setResolution,
    swapResolutions,
    keepDisplayChange,
    revertDisplayChange,
    setNightLightStrength,
    settled,
    dispose,
    set,
  };
  store = createStore<PersonalizeState & { actions: PersonalizeActions }>()(() => ({ ...initialState, actions }));
  return store;
}
