// The live boost's `enabled` flag as the home page reads it: the window's one "live_boost" store.
import { useEffect } from "react";
import { useStore } from "zustand";
import { liveBoostStore } from "../live-boost/store";

export function useLiveBoostEnabled(): boolean {
  const { store, start } = liveBoostStore();
  useEffect(() => start(), [start]);
  return useStore(store, (s) => s.enabled === true);
}
