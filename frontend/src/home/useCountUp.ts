// A number counted up from where it stands to its target over `durationMs` (ease-out); at once
// when the user asks for reduced motion or the target is unknown. The motion preference is read
// as the page renders, so a reduced-motion page never paints an intermediate value.
import { useEffect, useRef, useState } from "react";

const prefersReducedMotion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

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
    const start = performance.now();
    const origin = from.current;
    let frame = requestAnimationFrame(function step(t) {
      const p = Math.min(1, (t - start) / durationMs);
      const value = origin + (target - origin) * (1 - (1 - p) ** 3);
      from.current = value;
      setShown(value);
      if (p < 1) frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [target, durationMs, reduced]);
  if (target !== null && reduced) return target;
  return target !== null && shown === null ? from.current : shown;
}
