// The interface kit's colour, shape and size settings: root attributes the token sheet reads,
// kept in the window's local storage under the same names (the head bootstrap applies them before
// the first paint), and the standard theme mode that the shell's theme sync follows.
import { create } from "zustand";
import { themeDefaults } from "../shell/startup/headBootstrap";
import { useThemeMode, type ThemeMode } from "../shell/startup/ThemeSync";

export type AppearanceName =
  "brand" | "accent" | "neutral" | "border" | "scaling" | "transition" | "solid" | "solid-style" | "surface";
export const appearanceNames: readonly AppearanceName[] = [
  "brand",
  "accent",
  "neutral",
  "border",
  "scaling",
  "transition",
  "solid",
  "solid-style",
  "surface",
];

type Values = Record<AppearanceName, string>;

const defaults = (): Values => Object.fromEntries(appearanceNames.map((n) => [n, themeDefaults[n]!])) as Values;

function fromRoot(): Values {
  const values = defaults();
  if (typeof document === "undefined") return values;
  for (const n of appearanceNames) values[n] = document.documentElement.getAttribute(`data-${n}`) ?? values[n];
  return values;
}

function store(key: string, value: string | null) {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch (error) {
    console.error(`Failed to save ${key}:`, error);
  }
}

export const useAppearanceSettings = create<{ values: Values; set(name: AppearanceName, value: string): void }>(
  (set, get) => ({
    values: fromRoot(),
    set: (name, value) => {
      document.documentElement.setAttribute(`data-${name}`, value);
      store(`data-${name}`, value);
      set({ values: { ...get().values, [name]: value } });
    },
  }),
);

// "system" removes the stored mode: the theme sync and the head bootstrap read it as the system's.
export function setThemeMode(mode: ThemeMode): void {
  store("data-theme", mode === "system" ? null : mode);
  useThemeMode.getState().setMode(mode);
}

// Every setting back to its default, the mode to the default dark.
export function resetAppearance(): void {
  setThemeMode(themeDefaults.theme as ThemeMode);
  const { set } = useAppearanceSettings.getState();
  for (const n of appearanceNames) set(n, themeDefaults[n]!);
}
