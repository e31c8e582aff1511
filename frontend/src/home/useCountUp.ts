// A number counted up from where it stands to its target over `durationMs` (ease-out); at once
// when the user asks for reduced motion or the target is unknown.
import { useReducedMotion } from "@mantine/hooks";
import { useEffect, useRef, useState } from "react";

export function useCountUp(target: number | null, durationMs: number): number | null {
  const reduced = useReducedMotion();
  const [shown, setShown] = useState<number | null>(reduced ? target : target === null ? null : 0);
  const from = useRef(0);
  useEffect(() => {
    if (target === null || reduced) {
      setShown(target);
      if (target !== null) from.current = target;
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
  return shown;
}
