// The theme preferences: the chosen artwork background, the style last chosen per background,
// the lettering per family and the background blur. Persisted as `artwork_style_preferences`;
// every value read is cleaned against the catalogue.
import { create } from "zustand";
import { errorDetail, safeLogError } from "../shell/bridge/errors";
import { registerPersistedStore } from "../shell/stores/persisted";
import { findBackground, findFamily, isStyleOf } from "./catalogue";

export type BlurLevel = "off" | "light" | "medium" | "strong";
export const blurLevels: readonly BlurLevel[] = ["off", "light", "medium", "strong"];

export interface ArtworkPreferences {
  themeArtworkId: string | null;
  styleByArtwork: Record<string, string>;
  letteringByLanguage: Record<string, string>;
  themeBlur: BlurLevel;
}

export interface ArtworkState extends ArtworkPreferences {
  status: "loading" | "ready" | "error";
  chooseTheme(id: string | null): void;
  chooseStyle(backgroundId: string, styleId: string): void;
  chooseLettering(familyId: string, letteringId: string): void;
  setThemeBlur(level: BlurLevel): void;
}

export const artworkDefaults: ArtworkPreferences = {
  themeArtworkId: null,
  styleByArtwork: {},
  letteringByLanguage: {},
  themeBlur: "off",
};

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// Maps keep only entries whose key and value `keep` accepts; anything but an object is empty.
function cleanMap(value: unknown, keep: (key: string, value: unknown) => boolean): Record<string, string> {
  const out: Record<string, string> = {};
  if (!isRecord(value)) return out;
  for (const [k, v] of Object.entries(value)) if (typeof v === "string" && keep(k, v)) out[k] = v;
  return out;
}

export function cleanArtworkPreferences(doc: unknown): ArtworkPreferences {
  const d = isRecord(doc) ? doc : {};
  return {
    themeArtworkId: findBackground(d.themeArtworkId)?.id ?? null,
    styleByArtwork: cleanMap(d.styleByArtwork, (bg, style) => findBackground(bg) !== null && isStyleOf(bg, style)),
    letteringByLanguage: cleanMap(
      d.letteringByLanguage,
      (family, lettering) => findFamily(family)?.letterings.some((l) => l.id === lettering) ?? false,
    ),
    themeBlur: blurLevels.includes(d.themeBlur as BlurLevel) ? (d.themeBlur as BlurLevel) : "off",
  };
}

// The start-up bootstrap the back-end places in the page, when present (a JSON text counts too).
function bootstrap(): unknown {
  if (typeof window === "undefined") return undefined;
  const value = (window as { __VEXA_ARTWORK_BOOTSTRAP__?: unknown }).__VEXA_ARTWORK_BOOTSTRAP__;
  if (typeof value !== "string") return value ?? undefined;
  try {
    return JSON.parse(value) as unknown;
  } catch {
    return {};
  }
}

export function createArtworkStore(initial: unknown = bootstrap()) {
  const store = create<ArtworkState>((set, get) => ({
    ...(initial === undefined ? artworkDefaults : cleanArtworkPreferences(initial)),
    status: initial === undefined ? "loading" : "ready",
    chooseTheme: (id) => {
      if (get().themeArtworkId !== id) set({ themeArtworkId: id });
    },
    chooseStyle: (backgroundId, styleId) => {
      if (get().styleByArtwork[backgroundId] !== styleId)
        set({ styleByArtwork: { ...get().styleByArtwork, [backgroundId]: styleId } });
    },
    chooseLettering: (familyId, letteringId) => {
      if (get().letteringByLanguage[familyId] !== letteringId)
        set({ letteringByLanguage: { ...get().letteringByLanguage, [familyId]: letteringId } });
    },
    setThemeBlur: (level) => {
      if (get().themeBlur !== level) set({ themeBlur: level });
    },
  }));
  const sync = registerPersistedStore<ArtworkState>("artwork_style_preferences", store, {
    saveOnChange: true,
    autoStart: false,
    filterKeys: ["themeArtworkId", "styleByArtwork", "letteringByLanguage", "themeBlur"],
    filterKeysStrategy: "pick",
    syncOnlyOnPersistedChanges: true,
    beforeApply: (doc) => cleanArtworkPreferences(doc),
  });
  let started = false;
  // The first user in a window starts the synchronisation, once.
  const start = () => {
    if (started) return;
    started = true;
    sync.start().then(
      () => store.setState({ status: "ready" }),
      (error: unknown) => {
        safeLogError(`Failed to load artwork style preferences: ${errorDetail(error)}`);
        // A bootstrapped window keeps its start-up values.
        if (store.getState().status !== "ready") store.setState({ status: "error", themeArtworkId: null });
      },
    );
  };
  return { store, start };
}

let windowStore: ReturnType<typeof createArtworkStore> | null = null;
export function artworkStore() {
  windowStore ??= createArtworkStore();
  return windowStore;
}
