"use client";
// The category colours as the active look shows them: as given, or mixed toward the artwork
// style's paper.
import { useMemo } from "react";
import { useArtwork } from "../../look/context";
import { styledColour } from "./categories";

export function usePalette(): (colour: string) => string {
  const { style } = useArtwork();
  const paper = style?.palette.paper ?? null;
  const mode = style?.mode ?? null;
  return useMemo(() => {
    const target = paper && mode ? { paper, mode } : null;
    const cache = new Map<string, string>();
    return (colour: string) => {
      let c = cache.get(colour);
      if (c === undefined) cache.set(colour, (c = styledColour(colour, target)));
      return c;
    };
  }, [paper, mode]);
}

// Dark text on light tiles, light text on dark ones (relative luminance of the sRGB colour).
export function textOn(colour: string): string {
  const h = colour.replace("#", "");
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(h.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  const l = 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
  return l > 0.36 ? "#101216" : "#FFFFFF";
}
