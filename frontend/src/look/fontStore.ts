// The user's own fonts and the selected interface font, persisted as `font_preferences`, and the
// page font faces made from a saved font file.
import { create } from "zustand";
import { convertFileSrc } from "../shell/bridge/bridge";
import { errorDetail, safeLogError } from "../shell/bridge/errors";
import { registerPersistedStore } from "../shell/stores/persisted";

export interface FontEntry {
  path: string;
  name: string | null;
  weightMin: number;
  weightMax: number;
  italic: boolean;
}

export interface FontPreferences {
  customFonts: FontEntry[];
  selectedFontPath: string | null;
}

export type FontStatus = "bootstrapped" | "loading" | "ready" | "error";

export interface FontState extends FontPreferences {
  status: FontStatus;
  addCustomFont(entry: FontEntry): void;
  selectFont(path: string | null): void;
  removeCustomFont(path: string): void;
}

export const fontLimit = 6;
export const fontExtensions = ["ttf", "otf"];

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const weight = (v: unknown): number | null =>
  typeof v === "number" && Number.isInteger(v) && v >= 1 && v <= 1000 ? v : null;

export function cleanFontEntry(value: unknown): FontEntry | null {
  if (!isRecord(value) || typeof value.path !== "string" || value.path === "") return null;
  let weightMin = weight(value.weightMin);
  let weightMax = weight(value.weightMax);
  if (weightMin === null || weightMax === null || weightMin > weightMax) weightMin = weightMax = 400;
  return {
    path: value.path,
    name: typeof value.name === "string" && value.name !== "" ? value.name : null,
    weightMin,
    weightMax,
    italic: value.italic === true,
  };
}

export function cleanFontPreferences(doc: unknown): FontPreferences {
  const d = isRecord(doc) ? doc : {};
  const customFonts: FontEntry[] = [];
  for (const raw of Array.isArray(d.customFonts) ? d.customFonts : []) {
    const entry = cleanFontEntry(raw);
    if (entry && !customFonts.some((e) => e.path === entry.path)) customFonts.push(entry);
  }
  const selected = customFonts.find((e) => e.path === d.selectedFontPath);
  return { customFonts, selectedFontPath: selected ? selected.path : null };
}

function bootstrap(): unknown {
  if (typeof window === "undefined") return undefined;
  const value = (window as { __VEXA_FONT_BOOTSTRAP__?: unknown }).__VEXA_FONT_BOOTSTRAP__;
  if (typeof value !== "string") return value ?? undefined;
  try {
    return JSON.parse(value) as unknown;
  } catch {
    return {};
  }
}

export function createFontStore(initial: unknown = bootstrap()) {
  const store = create<FontState>((set, get) => {
    // Every operation is refused until the preferences are ready.
    const whenReady = (change: (s: FontState) => Partial<FontState> | null) => {
      const s = get();
      if (s.status !== "ready") return;
      const next = change(s);
      if (next) set(next);
    };
    return {
      ...(initial === undefined ? { customFonts: [], selectedFontPath: null } : cleanFontPreferences(initial)),
      status: initial === undefined ? "loading" : "bootstrapped",
      addCustomFont: (entry) =>
        whenReady((s) => {
          const clean = cleanFontEntry(entry);
          if (!clean) return null;
          return {
            customFonts: [clean, ...s.customFonts.filter((e) => e.path !== clean.path)],
            selectedFontPath: clean.path,
          };
        }),
      selectFont: (path) =>
        whenReady((s) =>
          path === null || s.customFonts.some((e) => e.path === path)
            ? s.selectedFontPath === path
              ? null
              : { selectedFontPath: path }
            : null,
        ),
      removeCustomFont: (path) =>
        whenReady((s) =>
          s.customFonts.some((e) => e.path === path)
            ? {
                customFonts: s.customFonts.filter((e) => e.path !== path),
                selectedFontPath: s.selectedFontPath === path ? null : s.selectedFontPath,
              }
            : null,
        ),
    };
  });
  const sync = registerPersistedStore<FontState>("font_preferences", store, {
    saveOnChange: true,
    autoStart: false,
    filterKeys: ["customFonts", "selectedFontPath"],
    filterKeysStrategy: "pick",
    syncOnlyOnPersistedChanges: true,
    beforeApply: (doc) => cleanFontPreferences(doc),
    onSaveError: (error) => failed(error),
  });
  // Any synchronisation error: logged; an error state unless already ready.
  const failed = (error: unknown) => {
    safeLogError(`Failed to sync font preferences: ${errorDetail(error)}`);
    if (store.getState().status !== "ready") {
      store.setState({ status: "error" });
      sync.stop();
    }
  };
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    sync.start().then(
      () => {
        if (store.getState().status !== "error") store.setState({ status: "ready" });
      },
      (error: unknown) => failed(error),
    );
  };
  return { store, start };
}

let windowStore: ReturnType<typeof createFontStore> | null = null;
export function fontStore() {
  windowStore ??= createFontStore();
  return windowStore;
}

// --- Font faces ----------------------------------------------------------------------------------

export type FacePurpose = "Interface Font" | "Font Preview" | "Font Check";
let faceCounter = 0;

export const faceWeight = (e: Pick<FontEntry, "weightMin" | "weightMax">) =>
  e.weightMin === e.weightMax ? `${e.weightMin}` : `${e.weightMin} ${e.weightMax}`;

// The family name and descriptors of a new face; the counter counts for the life of the window.
export function faceDescription(entry: FontEntry, purpose: FacePurpose) {
  faceCounter += 1;
  return {
    family: `VEXA ${purpose} ${faceCounter}`,
    source: `url(${JSON.stringify(convertFileSrc(entry.path))})`,
    descriptors: {
      ascentOverride: "100.5%",
      descentOverride: "29.5%",
      lineGapOverride: "0%",
      style: entry.italic ? "italic" : "normal",
      weight: faceWeight(entry),
    } as FontFaceDescriptors,
  };
}

// A new face and its family name (the face's own `family` may come back quoted).
export function createFace(
  entry: FontEntry,
  purpose: FacePurpose,
  display?: FontDisplay,
): { face: FontFace; family: string } {
  const d = faceDescription(entry, purpose);
  return {
    face: new FontFace(d.family, d.source, display ? { ...d.descriptors, display } : d.descriptors),
    family: d.family,
  };
}
