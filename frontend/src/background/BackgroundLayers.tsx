"use client";
// The frame's background layers: a backdrop blur over the picture, or the dot pattern without one.
import { DotPattern } from "./DotPattern";
import { useBackground } from "./BackgroundApplier";
import css from "./background.module.css";

export function BackgroundLayers() {
  const { imageShown, blur, dots } = useBackground();
  if (imageShown)
    return blur > 0 ? (
      <div
        className={css.blurLayer}
        data-background-blur={blur}
        style={{ backdropFilter: `blur(${blur}px)` }}
        aria-hidden
      />
    ) : null;
  return dots ? <DotPattern animated={dots.animated} rate={dots.rate} pauseWhenUnfocused /> : null;
}
