// The colour scheme an active artwork style forces on the interface kit (none: the standard mode).
// The look's artwork provider sets it; the kit and the theme sync read it.
import { create } from "zustand";

// A light or dark colour scheme.
export type Mode = "light" | "dark";

export const useLookScheme = create<{ artworkMode: Mode | null; setArtworkMode(mode: Mode | null): void }>(
  (set, get) => ({
    artworkMode: null,
    setArtworkMode: (artworkMode) => {
      if (get().artworkMode !== artworkMode) set({ artworkMode });
    },
  }),
);
