"use client";
// The theme mode ("light", "dark" or "system") kept in step between windows: the main window
// broadcasts `appearance_theme_changed`, every window follows that event and changes of the
// local-storage key "data-theme" made by other windows.
import { useEffect } from "react";
import { create } from "zustand";
import { emit, subscribe } from "../bridge/bridge";
import { errorDetail } from "../bridge/errors";
import { useLookScheme } from "./lookScheme";

export type ThemeMode = "light" | "dark" | "system";
const isMode = (v: unknown): v is ThemeMode => v === "light" || v === "dark" || v === "system";

function storedMode(): ThemeMode {
  try {
    const v = localStorage.getItem("data-theme");
    return isMode(v) ? v : "system";
  } catch {
    return "system";
  }
}

export const useThemeMode = create<{ mode: ThemeMode; setMode(mode: ThemeMode): void }>((set) => ({
  mode: typeof window === "undefined" ? "system" : storedMode(),
  setMode: (mode) => set({ mode }),
}));

export function resolvedTheme(mode: ThemeMode): "light" | "dark" {
  if (mode !== "system") return mode;
  return typeof matchMedia !== "undefined" && matchMedia("(prefers-color-scheme: light)").matches ? "light" : "dark";
}

// The root's mode: an active artwork style's, else the standard mode ("system" followed live).
function useRootMode(mode: ThemeMode) {
  const artworkMode = useLookScheme((s) => s.artworkMode);
  useEffect(() => {
    const root = document.documentElement;
    const apply = () => root.setAttribute("data-theme", artworkMode ?? resolvedTheme(mode));
    apply();
    if (mode !== "system" || artworkMode || typeof matchMedia === "undefined") return;
    const query = matchMedia("(prefers-color-scheme: light)");
    query.addEventListener("change", apply);
    return () => query.removeEventListener("change", apply);
  }, [mode, artworkMode]);
}

export function ThemeSync({ broadcast }: { broadcast: boolean }) {
  const mode = useThemeMode((s) => s.mode);
  useRootMode(mode);
  useEffect(() => {
    if (!broadcast) return;
    try {
      emit("appearance_theme_changed", mode);
    } catch (error) {
      console.error(`Failed to broadcast appearance theme: ${errorDetail(error)}`);
    }
  }, [mode, broadcast]);
  useEffect(() => {
    const stop = subscribe(
      "appearance_theme_changed",
      (e) => {
        if (isMode(e.payload) && e.payload !== useThemeMode.getState().mode) useThemeMode.getState().setMode(e.payload);
      },
      (error) => console.error(`Failed to sync appearance theme: ${errorDetail(error)}`),
    );
    const onStorage = (e: StorageEvent) => {
      if (e.key !== "data-theme") return;
      useThemeMode.getState().setMode(e.newValue === null ? "system" : isMode(e.newValue) ? e.newValue : "system");
    };
    addEventListener("storage", onStorage);
    return () => {
      stop();
      removeEventListener("storage", onStorage);
    };
  }, []);
  return null;
}
