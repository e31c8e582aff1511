"use client";
// The active-game context of the main window: one tracker for every page, started with the
// window's providers.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { liveBoostReady } from "../ready";
import { ActiveGameTracker, type ActiveGame, type ActiveGameState } from "./activeGames";
import { realRuntimeBridge, type RuntimeBridge } from "./bridge";

export interface ActiveGameContextValue extends ActiveGameState {
  setSelectedGame(selected: [string, ActiveGame] | null): void;
}

const Context = createContext<ActiveGameContextValue | null>(null);

export const outsideProviderText = "useActiveGame must be used within an ActiveGameProvider";

export function ActiveGameProvider({
  children,
  bridge = realRuntimeBridge,
}: {
  children: ReactNode;
  bridge?: RuntimeBridge;
}) {
  const [tracker] = useState(() => new ActiveGameTracker(bridge));
  useEffect(() => {
    let live = true;
    void liveBoostReady().then(() => {
      if (live) void tracker.mount();
    });
    return () => {
      live = false;
      tracker.unmount();
    };
  }, [tracker]);
  const state = useSyncExternalStore(tracker.subscribe, tracker.snapshot, tracker.snapshot);
  const value = useMemo(() => ({ ...state, setSelectedGame: tracker.setSelectedGame }), [state, tracker]);
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function useActiveGame(): ActiveGameContextValue {
  const value = useContext(Context);
  if (!value) throw new Error(outsideProviderText);
  return value;
}

// A view of given games and boost states (the dashboard's smoothed view) for the cards below it.
export function ActiveGameView({ value, children }: { value: ActiveGameContextValue; children: ReactNode }) {
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

// The shell's summary: whether any game runs, and the selected one.
export function useActiveGamesSummary(): {
  anyRunning: boolean;
  selectedGame: { key: string; title: string; creation_time: string | null } | null;
} {
  const value = useContext(Context);
  const selected = value?.selectedGame ?? null;
  const anyRunning = value !== null && Object.keys(value.games).length > 0;
  return useMemo(
    () => ({ anyRunning, selectedGame: selected ? { key: selected[0], ...selected[1] } : null }),
    [anyRunning, selected],
  );
}
