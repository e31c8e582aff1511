// What the pieces of the personalise page's store share (./store puts them together): its state
// and actions, the writes in flight, the marks of the edits made since a load began, and the
// values the page shows.
import type { StoreApi } from "zustand/vanilla";
import type { DisplayInfo } from "../contract/personalize";
import { withValue, type SettingValue, type Status } from "./rules";

export type NoticeKind = "success" | "error" | "warning";

export interface PersonalizeDeps {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  log(line: string): void;
  notify(kind: NoticeKind, text: string): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  now(): number;
}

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

// The status as the store holds it, and the edits and writes of the visit.
export interface StoreCore {
  deps: PersonalizeDeps;
  get(): PersonalizeState;
  set(patch: Partial<PersonalizeState>): void;
  // Keeps a promise among those `settled` waits for; a single write also among those a batch waits for.
  track<T>(p: Promise<T>, single?: boolean): Promise<T>;
  running: Set<Promise<unknown>>;
  singleWrites: Set<Promise<unknown>>;
  // key -> its writes in flight
  inFlight: Map<string, number>;
  // The number of the latest edit: a load marks its start with it.
  editMark(): number;
  markEdited(key: string): void;
  editedKeys(): string[];
  // Whether a key was edited since `mark`, or is still being written.
  protectedSince(key: string, mark: number): boolean;
  setPending(key: string, on: boolean): void;
  setValue(key: string, value: SettingValue | null): void;
  setMonitors(monitors: DisplayInfo[]): void;
  // The night-light strength Windows confirmed last.
  confirmedStrength: number | null;
}

export function createCore(deps: PersonalizeDeps, store: () => PersonalizeStore): StoreCore {
  let editCounter = 0;
  // key -> the edit counter of its last edit
  const lastEdit = new Map<string, number>();
  const inFlight = new Map<string, number>();
  const running = new Set<Promise<unknown>>();
  // The single writes in flight, which a batch waits for.
  const singleWrites = new Set<Promise<unknown>>();
  const get = () => store().getState();
  const set = (patch: Partial<PersonalizeState>) => {
    store().setState(patch);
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

  const setValue = (key: string, value: SettingValue | null) => {
    const status = get().status;
    if (status) set({ status: withValue(status, key, value) });
  };

  const setMonitors = (monitors: DisplayInfo[]) => {
    const status = get().status;
    if (status) set({ status: { ...status, display: { ...status.display, monitors } } });
  };

  return {
    deps,
    get,
    set,
    track,
    running,
    singleWrites,
    inFlight,
    editMark: () => editCounter,
    markEdited: (key) => lastEdit.set(key, ++editCounter),
    editedKeys: () => [...lastEdit.keys()],
    protectedSince: (key, mark) => (lastEdit.get(key) ?? 0) > mark || (inFlight.get(key) ?? 0) > 0,
    setPending,
    setValue,
    setMonitors,
    confirmedStrength: null,
  };
}
