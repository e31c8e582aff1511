// The live boost's `enabled` flag as the home page reads it from the store "live_boost"; read
// only: the live-boost area owns and writes the document.
import { useEffect } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { registerPersistedStore } from "../shell/stores/persisted";

const flag = createStore<{ enabled: boolean }>(() => ({ enabled: false }));
const handle = registerPersistedStore("live_boost", flag, {
  saveOnChange: false,
  beforeApply: (doc) => ({ enabled: doc.enabled === true }),
});

export function useLiveBoostEnabled(): boolean {
  useEffect(() => {
    handle.start().catch(() => {});
  }, []);
  return useStore(flag, (s) => s.enabled);
}
