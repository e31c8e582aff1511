"use client";
// The current time, renewed on a fast period while the window is visible and focused and on a
// slow one otherwise; stopped while `running` is false.
import { useEffect, useState } from "react";

const foreground = () => document.visibilityState === "visible" && document.hasFocus();

export function useTicker(running: boolean, fastMs: number, slowMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    let timer: ReturnType<typeof setInterval> | null = null;
    const start = () => {
      if (timer) clearInterval(timer);
      setNow(Date.now());
      timer = setInterval(() => setNow(Date.now()), foreground() ? fastMs : slowMs);
    };
    start();
    window.addEventListener("focus", start);
    window.addEventListener("blur", start);
    document.addEventListener("visibilitychange", start);
    return () => {
      if (timer) clearInterval(timer);
      window.removeEventListener("focus", start);
      window.removeEventListener("blur", start);
      document.removeEventListener("visibilitychange", start);
    };
  }, [running, fastMs, slowMs]);
  return now;
}
