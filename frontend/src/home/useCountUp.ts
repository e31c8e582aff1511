// A number counted up from where it stands to its target over `durationMs` (ease-out); at once
// when the user asks for reduced motion or the target is unknown. The motion preference is read
// as the page renders, so a reduced-motion page never paints an intermediate value.
//
// The count goes in whole numbers, as the page shows it: a frame renders only when the whole
// number changes. (A value that moves by one point each second, as the memory in use does, would
// otherwise render the page in every frame of the count, most of the time.)
import { useEffect, useRef, useState } from "react";

const prefersReducedMotion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

export interface CountUpFrames {
  now(): number;
  requestFrame(step: (time: number) => void): number;
  cancelFrame(handle: number): void;
}

const browserFrames: CountUpFrames = {
  now: () => performance.now(),
  requestFrame: (step) => requestAnimationFrame(step),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
};

// Counts from `origin` to `target`: `onProgress` gets each frame's exact value (where a later
// count starts from), `onShown` only the whole numbers as they change, the target last. Answers
// the stop.
export function countUp(
  origin: number,
  target: number,
  durationMs: number,
  onProgress: (value: number) => void,
  onShown: (whole: number) => void,
  frames: CountUpFrames = browserFrames,
): () => void {
  const start = frames.now();
  let shown = Math.round(origin);
  let told: number | null = null;
  let frame = frames.requestFrame(function step(t) {
    const p = durationMs > 0 ? Math.min(1, Math.max(0, (t - start) / durationMs)) : 1;
    const value = p < 1 ? origin + (target - origin) * (1 - (1 - p) ** 3) : target;
    onProgress(value);
    const whole = p < 1 ? Math.round(value) : target;
    // The end always tells the target, once.
    if (whole !== shown || (p === 1 && told !== target)) {
      shown = whole;
      told = whole;
      onShown(whole);
    }
    if (p < 1) frame = frames.requestFrame(step);
  });
  return () => frames.cancelFrame(frame);
}

export function useCountUp(target: number | null, durationMs: number): number | null {
  const reduced = prefersReducedMotion();
  const [shown, setShown] = useState<number | null>(null);
  const from = useRef(0);
  useEffect(() => {
    if (target === null || reduced) {
      if (target !== null) from.current = target;
      setShown(target);
      return;
    }
    return countUp(
      from.current,
      target,
      durationMs,
      (value) => (from.current = value),
      (whole) => setShown(whole),
    );
  }, [target, durationMs, reduced]);
  if (target !== null && reduced) return target;
  return target !== null && shown === null ? Math.round(from.current) : shown;
}
