// A number counted up from where it stands to its target over `durationMs` (ease-out); at once
// when the user asks for reduced motion or the target is unknown. The motion preference is read
// as the page renders, so a reduced-motion page never paints an intermediate value.
//
// The count goes in whole numbers, as the page shows it: a frame renders only when the whole
// number changes, and between two changes no frame is asked for at all. The ease-out tells when
// the next whole number is due; a timer wakes the count one frame before it, and the frame that
// follows shows it (the frame it would show in counting every frame). A value that moves by one
// point each second, as the memory in use does, would otherwise keep the page drawing frames
// nearly all the time.
import { useEffect, useRef, useState } from "react";

const prefersReducedMotion = () =>
  typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

export interface CountUpFrames {
  now(): number;
  requestFrame(step: (time: number) => void): number;
  cancelFrame(handle: number): void;
  // Runs `run` once after `ms` milliseconds.
  setTimer(run: () => void, ms: number): number;
  cancelTimer(handle: number): void;
}

const browserFrames: CountUpFrames = {
  now: () => performance.now(),
  requestFrame: (step) => requestAnimationFrame(step),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setTimer: (run, ms) => window.setTimeout(run, ms),
  cancelTimer: (handle) => window.clearTimeout(handle),
};

// How long before a whole number is due its frame is asked for.
const frameLeadMs = 16;

// Counts from `origin` to `target`: `onProgress` gets the exact value of each frame that runs
// (where a later count starts from), `onShown` only the whole numbers as they change, the target
// last. Answers the stop.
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
  let frame: number | null = null;
  let timer: number | null = null;
  // When the count leaves the whole number `whole` for the next one towards the target: the end
  // when `whole` is the target's.
  const nextDue = (whole: number) => {
    if (durationMs <= 0 || Math.round(target) === whole) return start + durationMs;
    const boundary = whole + Math.sign(target - origin) * 0.5;
    const part = Math.min(1, Math.max(0, (boundary - origin) / (target - origin)));
    return start + (1 - Math.cbrt(1 - part)) * durationMs;
  };
  const schedule = () => {
    const wait = nextDue(shown) - frameLeadMs - frames.now();
    if (wait <= 0) frame = frames.requestFrame(step);
    else
      timer = frames.setTimer(() => {
        timer = null;
        frame = frames.requestFrame(step);
      }, wait);
  };
  function step(t: number) {
    frame = null;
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
    if (p < 1) schedule();
  }
  schedule();
  return () => {
    if (frame !== null) frames.cancelFrame(frame);
    if (timer !== null) frames.cancelTimer(timer);
  };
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
