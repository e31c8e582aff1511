"use client";
import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type Dispatch,
  type ReactNode,
  type SetStateAction,
} from "react";
import { flushSync } from "react-dom";
import { invoke, subscribe } from "../bridge/bridge";
import { SystemFollower, type SystemChange } from "./systemChange";

// The fields the shell reads of a system state; the record's full shape is the service's.
export interface SystemState {
  gpus?: { memory?: { total?: number } }[];
  [field: string]: unknown;
}

type Setter<T> = Dispatch<SetStateAction<T>>;
// The shell's state but the system record: it changes when the user or the account does, so its
// readers are not rendered again on every reading of the system (`useSystemState`).
export interface GlobalState {
  authState: unknown;
  setAuthState: Setter<unknown>;
  authLoading: boolean;
  checkUpdates: number;
  setCheckUpdates: Setter<number>;
  // The check the user asked for (its `checkUpdates` value), answered even when no update exists.
  userUpdateCheck: number;
  setUserUpdateCheck: Setter<number>;
  releaseNotesTick: number;
  setReleaseNotesTick: Setter<number>;
  profileIconRefreshKey: number;
  setProfileIconRefreshKey: Setter<number>;
  settingsVisible: boolean;
  setSettingsVisible: Setter<boolean>;
  profileContextVisible: boolean;
  setProfileContextVisible: Setter<boolean>;
}

// The system record, told again about once a second.
export interface SystemStateValue {
  system: SystemState | null;
  setSystem: (s: SystemState | null) => void;
  systemUpdateTick: number;
}

const Context = createContext<GlobalState | null>(null);
const SystemContext = createContext<SystemStateValue | null>(null);

export function sortGpus(system: SystemState): SystemState {
  if (!Array.isArray(system.gpus)) return system;
  const gpus = [...system.gpus].sort((a, b) => (b.memory?.total ?? 0) - (a.memory?.total ?? 0));
  return { ...system, gpus };
}

export function GlobalStateProvider({ children }: { children: ReactNode }) {
  const [authState, setAuthState] = useState<unknown>(null);
  const [authLoading, setAuthLoading] = useState(true);
  const [system, setSystemRaw] = useState<SystemState | null>(null);
  const [systemUpdateTick, setTick] = useState(0);
  const [checkUpdates, setCheckUpdates] = useState(0);
  const [userUpdateCheck, setUserUpdateCheck] = useState(0);
  const [releaseNotesTick, setReleaseNotesTick] = useState(0);
  const [profileIconRefreshKey, setProfileIconRefreshKey] = useState(0);
  const [settingsVisible, setSettingsVisible] = useState(false);
  const [profileContextVisible, setProfileContextVisible] = useState(false);
  // A change that leaves the GPUs as they were keeps the sorted list shown before, so a memo on
  // the GPUs holds across readings of the rest.
  const sortedGpus = useRef<{ from: unknown; sorted: SystemState }>({ from: undefined, sorted: {} });
  const setSystem = useRef((s: SystemState | null) => {
    let next: SystemState | null = null;
    if (s) {
      const last = sortedGpus.current;
      if (Array.isArray(s.gpus) && s.gpus === last.from) next = { ...s, gpus: last.sorted.gpus };
      else {
        next = sortGpus(s);
        sortedGpus.current = { from: s.gpus, sorted: next };
      }
    }
    setSystemRaw(next);
    if (s) setTick((t) => t + 1);
  }).current;
  useEffect(() => {
    // A failure ("Auth" while nobody is signed in) leaves the state signed out.
    invoke("get_auth_state").then(
      (state) => {
        setAuthState(state ?? null);
        setAuthLoading(false);
      },
      () => setAuthLoading(false),
    );
    // Committed at once: a new name or a sign-out shows on every page within the frame.
    const stopAuth = subscribe("auth_state_change", (e) => flushSync(() => setAuthState(e.payload ?? null)));
    // The record read whole, then followed change by change; a change that cannot be placed (the
    // read not answered yet, one missed) reads the whole again.
    const follower = new SystemFollower<SystemState>();
    let reading = false;
    const read = () => {
      if (reading) return;
      reading = true;
      // A failure of this call is left to the unhandled-rejection log.
      void invoke<(SystemState & { changeSeq?: number }) | null>("get_system_state")
        .then((s) => {
          const record = follower.whole(s);
          if (record) setSystem(record);
        })
        .finally(() => (reading = false));
    };
    read();
    const stopWhole = subscribe<SystemState & { changeSeq?: number }>("system_update", (e) => {
      const record = follower.whole(e.payload);
      if (record) setSystem(record);
    });
    const stopChange = subscribe<SystemChange>("system_change", (e) => {
      const { record, resync } = follower.change(e.payload);
      if (resync) read();
      else if (record) setSystem(record);
    });
    const stopSystem = () => {
      stopWhole();
      stopChange();
    };
    return () => {
      stopAuth();
      stopSystem();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const state = useMemo<GlobalState>(
    () => ({
      authState,
      setAuthState,
      authLoading,
      checkUpdates,
      setCheckUpdates,
      userUpdateCheck,
      setUserUpdateCheck,
      releaseNotesTick,
      setReleaseNotesTick,
      profileIconRefreshKey,
      setProfileIconRefreshKey,
      settingsVisible,
      setSettingsVisible,
      profileContextVisible,
      setProfileContextVisible,
    }),
    [
      authState,
      authLoading,
      checkUpdates,
      userUpdateCheck,
      releaseNotesTick,
      profileIconRefreshKey,
      settingsVisible,
      profileContextVisible,
    ],
  );
  const systemState = useMemo<SystemStateValue>(
    () => ({ system, setSystem, systemUpdateTick }),
    [system, setSystem, systemUpdateTick],
  );
  return (
    <Context.Provider value={state}>
      <SystemContext.Provider value={systemState}>{children}</SystemContext.Provider>
    </Context.Provider>
  );
}

export function useGlobalState(): GlobalState {
  const value = useContext(Context);
  if (!value) throw new Error("useGlobalState must be used within a GlobalStateProvider");
  return value;
}

export function useSystemState(): SystemStateValue {
  const value = useContext(SystemContext);
  if (!value) throw new Error("useSystemState must be used within a GlobalStateProvider");
  return value;
}
