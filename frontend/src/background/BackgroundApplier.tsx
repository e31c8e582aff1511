"use client";
// The main window's background: resets a seasonal picture out of its season, puts the picture
// (an artwork theme's, else the chosen one) on the page body with its size and dim, and tells the
// start-up gate once a wanted picture has decoded or failed. The frame draws the blur layer and,
// without a picture, the dot pattern from what this provides.
import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { useArtwork } from "../look/context";
import { artworkStore } from "../look/themeStore";
import { convertFileSrc } from "../shell/bridge/bridge";
import { errorDetail, safeLogError } from "../shell/bridge/errors";
import { useOptionValues, useOptionsDispatch } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import { backgroundStore, blurPixels, dimStrength, flickerRate } from "./preferences";
import { cssSize, cssUrl, outOfSeason, pictureSource } from "./rules";
import "./imageBackground.css";

export interface BackgroundValue {
  // A wanted picture has decoded or failed (or none is wanted).
  resolved: boolean;
  imageShown: boolean;
  blur: number;
  dots: { animated: boolean; rate: number } | null;
}

const BackgroundContext = createContext<BackgroundValue>({ resolved: true, imageShown: false, blur: 0, dots: null });
export const useBackground = () => useContext(BackgroundContext);

// A loadable address of the picture, or null: a built-in path as it is, anything else through the
// shell's asset conversion.
function pictureAddress(source: string | null, builtIn: boolean): string | null {
  if (source === null) return null;
  if (builtIn) return source;
  try {
    return convertFileSrc(source);
  } catch (error) {
    safeLogError(`Failed to convert background image path: ${errorDetail(error)}`);
    return null;
  }
}

// Decodes an address once; true when done (loaded or failed).
function useDecoded(address: string | null): boolean {
  const [done, setDone] = useState<string | null>(null);
  useEffect(() => {
    if (address === null) return;
    let live = true;
    const img = new Image();
    img.src = address;
    img.decode().then(
      () => live && setDone(address),
      () => live && setDone(address),
    );
    return () => {
      live = false;
    };
  }, [address]);
  return address === null || done === address;
}

const bodyProperties = ["--image-background-url", "--image-background-size", "--image-background-dim"];

export function BackgroundApplier({ children }: { children: ReactNode }) {
  const options = useOptionValues(
    "backgroundImagePath",
    "backgroundMode",
    "backgroundPatternAnimation",
    "useImageBackground",
  );
  const dispatch = useOptionsDispatch();
  const { artwork, seasonNow } = useArtwork();
  const { store, start } = backgroundStore();
  useEffect(start, [start]);
  const prefs = useStore(store);
  const themeBlur = useStore(artworkStore().store, (s) => s.themeBlur);
  const path = options.backgroundImagePath;

  useEffect(() => {
    if (outOfSeason(path, seasonNow)) {
      writeOption(dispatch, "useImageBackground", false);
      writeOption(dispatch, "backgroundImagePath", null);
    }
  }, [path, seasonNow, dispatch]);

  const { source, size, builtIn } = pictureSource(artwork, path, options.backgroundMode, seasonNow);
  const wanted = artwork !== null || (options.useImageBackground && source !== null);
  const address = wanted ? pictureAddress(source, builtIn) : null;
  const decoded = useDecoded(address);
  const shown = address !== null;
  const dim = dimStrength[prefs.imageDim];

  useLayoutEffect(() => {
    const body = document.body;
    if (address === null) return;
    body.setAttribute("data-image-background", "active");
    body.style.setProperty("--image-background-url", cssUrl(address));
    body.style.setProperty("--image-background-size", cssSize(size));
    body.style.setProperty("--image-background-dim", String(dim));
    return () => {
      body.removeAttribute("data-image-background");
      for (const p of bodyProperties) body.style.removeProperty(p);
    };
  }, [shown, address, size, dim]);

  const blur = shown ? blurPixels[artwork ? themeBlur : prefs.imageBlur] : 0;
  const animated = !options.useImageBackground && options.backgroundPatternAnimation && prefs.status === "ready";
  const rate = flickerRate[prefs.speed];
  const value = useMemo<BackgroundValue>(
    () => ({ resolved: decoded, imageShown: shown, blur, dots: shown ? null : { animated, rate } }),
    [decoded, shown, blur, animated, rate],
  );
  return <BackgroundContext.Provider value={value}>{children}</BackgroundContext.Provider>;
}
