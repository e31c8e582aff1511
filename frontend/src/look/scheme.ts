// The colour scheme an active artwork style forces on the interface kit (none: the standard mode).
import { create } from "zustand";
import type { Mode } from "./catalogue";

export const useLookScheme = create<{ artworkMode: Mode | null; setArtworkMode(mode: Mode | null): void }>(
  (set, get) => ({
    artworkMode: null,
    setArtworkMode: (artworkMode) => {
      if (get().artworkMode !== artworkMode) set({ artworkMode });
    },
  }),
);
