// The background preferences of a window, persisted as `background_preferences`: the dots'
// flicker speed, the picture's dim and blur levels and the user's own images, newest first.
import { create } from "zustand";
import { errorDetail, safeLogError } from "../shell/bridge/errors";
import { registerPersistedStore } from "../shell/stores/persisted";

export type Speed = "slow" | "normal" | "fast";
export type Level = "off" | "light" | "medium" | "strong";
export const speeds: readonly Speed[] = ["slow", "normal", "fast"];
export const levels: readonly Level[] = ["off", "light", "medium", "strong"];

export const imageLimit = 6;
export const imageExtensions = ["jpg", "png", "jpeg", "webp", "bmp", "gif"];
export const dimStrength: Record<Level, number> = { off: 0, light: 0.45, medium: 0.65, strong: 0.8 };
export const blurPixels: Record<Level, number> = { off: 0, light: 6, medium: 14, strong: 24 };
export const flickerRate: Record<Speed, number> = { slow: 0.25, normal: 0.5, fast: 1 };

export interface OwnImage {
  path: string;
  name: string | null;
}

export interface BackgroundPreferences {
  speed: Speed;
  imageDim: Level;
  imageBlur: Level;
  customImages: OwnImage[];
}

export type BackgroundStatus = "loading" | "ready" | "error";

export interface BackgroundState extends BackgroundPreferences {
  status: BackgroundStatus;
  setSpeed(speed: Speed): void;
  setImageDim(level: Level): void;
  setImageBlur(level: Level): void;
  addCustomImage(image: OwnImage): void;
  removeCustomImage(path: string): void;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const oneOf = <T extends string>(list: readonly T[], v: unknown, fallback: T): T =>
  list.includes(v as T) ? (v as T) : fallback;

export function cleanImage(value: unknown): OwnImage | null {
  if (!isRecord(value) || typeof value.path !== "string" || value.path === "") return null;
  return { path: value.path, name: typeof value.name === "string" && value.name !== "" ? value.name : null };
}

export function cleanBackgroundPreferences(doc: unknown): BackgroundPreferences {
  const d = isRecord(doc) ? doc : {};
  const customImages: OwnImage[] = [];
  for (const raw of Array.isArray(d.customImages) ? d.customImages : []) {
    const image = cleanImage(raw);
    if (image && !customImages.some((e) => e.path === image.path)) customImages.push(image);
  }
  return {
    speed: oneOf(speeds, d.speed, "normal"),
    imageDim: oneOf(levels, d.imageDim, "strong"),
    imageBlur: oneOf(levels, d.imageBlur, "off"),
    customImages,
  };
}

export const backgroundDefaults = (): BackgroundPreferences => cleanBackgroundPreferences({});

export function createBackgroundStore() {
  const store = create<BackgroundState>((set, get) => ({
    ...backgroundDefaults(),
    status: "loading",
    setSpeed: (speed) => {
      if (speeds.includes(speed) && get().speed !== speed) set({ speed });
    },
    setImageDim: (imageDim) => {
      if (levels.includes(imageDim) && get().imageDim !== imageDim) set({ imageDim });
    },
    setImageBlur: (imageBlur) => {
      if (levels.includes(imageBlur) && get().imageBlur !== imageBlur) set({ imageBlur });
    },
    addCustomImage: (image) => {
      const clean = cleanImage(image);
      if (clean) set({ customImages: [clean, ...get().customImages.filter((e) => e.path !== clean.path)] });
    },
    removeCustomImage: (path) => {
      const list = get().customImages;
      if (list.some((e) => e.path === path)) set({ customImages: list.filter((e) => e.path !== path) });
    },
  }));
  const sync = registerPersistedStore<BackgroundState>("background_preferences", store, {
    saveOnChange: true,
    autoStart: false,
    filterKeys: ["speed", "imageDim", "imageBlur", "customImages"],
    filterKeysStrategy: "pick",
    syncOnlyOnPersistedChanges: true,
    beforeApply: (doc) => cleanBackgroundPreferences(doc),
    onSaveError: (error) => safeLogError(`Failed to save background preferences: ${errorDetail(error)}`),
  });
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    sync.start().then(
      () => store.setState({ status: "ready" }),
      (error: unknown) => {
        safeLogError(`Failed to load background preferences: ${errorDetail(error)}`);
        store.setState({ status: "error" });
      },
    );
  };
  return { store, start };
}

let windowStore: ReturnType<typeof createBackgroundStore> | null = null;
export function backgroundStore() {
  windowStore ??= createBackgroundStore();
  return windowStore;
}
