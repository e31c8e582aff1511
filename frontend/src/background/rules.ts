// What the background options and preferences mean: the picture a path names, the stray own
// picture an older version left, the motion of the dots, and the picture as a CSS value.
import { builtInBackgroundOfPath, isAvailable, type Background } from "../look/catalogue";
import { imageLimit, type OwnImage, type Speed } from "./preferences";

export type Motion = "still" | Speed;
export const motions: readonly Motion[] = ["still", "slow", "normal", "fast"];

export const currentMotion = (speed: Speed, animated: boolean): Motion => (animated ? speed : "still");

// The writes of choosing a motion: still keeps the stored speed.
export function motionWrites(motion: Motion): { speed: Speed | null; backgroundPatternAnimation: boolean } {
  return motion === "still"
    ? { speed: null, backgroundPatternAnimation: false }
    : { speed: motion, backgroundPatternAnimation: true };
}

// A built-in picture path that is out of season at `now`.
export function outOfSeason(path: string | null, now: Date): boolean {
  const b = builtInBackgroundOfPath(path);
  return b !== null && !isAvailable(b, now);
}

// The current picture when it is an own image missing from the list, else null.
export function strayPicture(path: string | null, images: readonly OwnImage[]): string | null {
  if (path === null || path === "" || builtInBackgroundOfPath(path) !== null) return null;
  return images.some((i) => i.path === path) ? null : path;
}

// The own images the chooser shows: the stray picture first, then the list.
export function shownImages(path: string | null, images: readonly OwnImage[]): OwnImage[] {
  const stray = strayPicture(path, images);
  return stray === null ? [...images] : [{ path: stray, name: null }, ...images];
}

export const canAddImage = (path: string | null, images: readonly OwnImage[]) =>
  shownImages(path, images).length < imageLimit;

// The picture of the frame and its size, before the address conversion.
export function pictureSource(
  artwork: Background | null,
  path: string | null,
  mode: string,
  now: Date,
): { source: string | null; size: string; builtIn: boolean } {
  if (artwork) return { source: artwork.image, size: "cover", builtIn: true };
  if (path === null || path === "" || outOfSeason(path, now)) return { source: null, size: mode, builtIn: false };
  return { source: path, size: mode, builtIn: builtInBackgroundOfPath(path) !== null };
}

// The fits the picture settings offer; anything else in the option draws like "cover".
export const fits = ["cover", "contain", "100% 100%", "auto"] as const;
export const cssSize = (mode: string) => ((fits as readonly string[]).includes(mode) ? mode : "cover");

// A quoted CSS url() whose text cannot end the string or the declaration.
export function cssUrl(address: string): string {
  const escaped = address
    .replace(/[\\"]/g, "\\$&")
    .replace(/\r\n|[\n\r\f]/g, (m) => (m === "\f" ? "\\c " : m === "\r" ? "\\d " : "\\a "));
  return `url("${escaped}")`;
}
