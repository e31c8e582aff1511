"use client";
// The main window's start-up effects, run once after the first render, in order.
import { useEffect, useRef, type ReactNode } from "react";
import { invoke } from "../bridge/bridge";
import { errorDetail, logInvokeFailure, safeLogError } from "../bridge/errors";
import { currentWindow } from "../bridge/platform";
import { useOptionsState } from "../options/OptionsStateProvider";
import { useCapabilities } from "./CapabilitiesProvider";
import { useGlobalState } from "./GlobalStateProvider";
import { installGlobalErrorCapture, suppressContextMenu } from "./globalErrorCapture";

export const revealFallbackMs = 150;
export const firstUpdateCheckMs = 4000;

// Two animation frames or 150 ms, whichever comes first (a hidden window may draw no frame).
export function afterFirstFrame(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, revealFallbackMs);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}

// Leftover locks of a closed dialog, when no modal dialog is open.
export function cleanStaleModals(): void {
  if (document.querySelector('[role="dialog"][aria-modal="true"]')) return;
  const unlock = (el: HTMLElement) => {
    el.style.removeProperty("overflow");
    el.style.removeProperty("pointer-events");
    el.removeAttribute("aria-hidden");
    el.removeAttribute("inert");
  };
  unlock(document.body);
  unlock(document.documentElement);
  for (const child of Array.from(document.body.children)) if (child instanceof HTMLElement) unlock(child);
}

let revealed = false;

async function reveal(): Promise<boolean> {
  const w = currentWindow();
  if (w.label !== "main") return false;
  if (revealed) return true;
  revealed = true;
  const generation = globalThis.__VEXA_MAIN_WINDOW_GENERATION__ ?? 0;
  try {
    const prepared = await invoke<boolean>("prepare_main_window", { generation });
    if (prepared === true) {
      await afterFirstFrame();
      await invoke("reveal_main_window", { generation });
    }
  } catch (error) {
    safeLogError(`failed to show window: ${errorDetail(error)}`);
  }
  return true;
}

export function StartupEffects({ children }: { children: ReactNode }) {
  const { setCheckUpdates } = useGlobalState();
  const { status, capabilities } = useCapabilities();
  const { pipTray } = useOptionsState();
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    cleanStaleModals();
    addEventListener("focus", cleanStaleModals);
    let timer: ReturnType<typeof setTimeout> | undefined;
    void (async () => {
      try {
        await reveal();
      } finally {
        timer = setTimeout(() => setCheckUpdates(1), firstUpdateCheckMs);
      }
    })();
    installGlobalErrorCapture();
    const stopMenu = suppressContextMenu();
    return () => {
      removeEventListener("focus", cleanStaleModals);
      stopMenu();
      if (timer) clearTimeout(timer);
    };
  }, [setCheckUpdates]);

  useEffect(() => {
    if (status !== "ready" || !capabilities.tray) return;
    const command = pipTray ? "start_tray_app" : "stop_tray_app";
    invoke(command, { target: "pip" }).catch((error: unknown) => logInvokeFailure(command, error));
  }, [status, capabilities.tray, pipTray]);

  return <>{children}</>;
}
