"use client";
// The main window's start-up effects, run once after the first render, in order.
import { useEffect, useRef, type ReactNode } from "react";
import { invoke, subscribe } from "../shell/bridge/bridge";
import { errorDialogOpening, useErrorQueue } from "../shell/notices/ErrorDialog";
import { forceCloseUpdatePrompt } from "../shell/notices/Notices";
import { logInvokeFailure, safeLogError } from "../shell/bridge/errors";
import { currentWindow } from "../shell/bridge/platform";
import { useOptionValues } from "../shell/options/OptionsStateProvider";
import { startOptimizerStores } from "./areaProviders";
import { useCapabilities } from "../shell/startup/CapabilitiesProvider";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { installGlobalErrorCapture, suppressContextMenu } from "../shell/startup/globalErrorCapture";
import { afterFirstFrame, revealMainWindow } from "../shell/startup/reveal";

export const firstUpdateCheckMs = 4000;

// Leftover locks of a closed dialog, when no modal dialog is open. An error dialog that was asked to
// open a moment ago is not on the page yet: it counts as open, so a focus that arrives in between does
// not throw its text away.
export function cleanStaleModals(): void {
  if (document.querySelector('[role="dialog"][aria-modal="true"]')) return;
  if (errorDialogOpening()) return;
  forceCloseUpdatePrompt();
  useErrorQueue.getState().clear();
  const unlock = (el: HTMLElement) => {
    el.style.removeProperty("overflow");
    el.style.removeProperty("pointer-events");
    el.removeAttribute("aria-hidden");
    el.removeAttribute("inert");
  };
  unlock(document.body);
  unlock(document.documentElement);
  for (const child of Array.from(document.body.children))
    if (child instanceof HTMLElement && !child.matches(hiddenByDesign)) unlock(child);
}

// Children of the body that hide themselves from screen readers for good, not locks a dialog
// left: the background's decorative layer and the chart library's text-measuring span.
const hiddenByDesign = "[data-decorative], #recharts_measurement_span";

let revealed = false;

// Once per page.
async function reveal(): Promise<void> {
  if (revealed) return;
  revealed = true;
  await revealMainWindow({
    label: currentWindow().label,
    generation: globalThis.__VEXA_MAIN_WINDOW_GENERATION__ ?? 0,
    invoke,
    afterFirstFrame: () => afterFirstFrame(),
    log: safeLogError,
  });
}

export function StartupEffects({ children }: { children: ReactNode }) {
  const { setCheckUpdates } = useGlobalState();
  const { status, capabilities } = useCapabilities();
  const { pipTray } = useOptionValues("pipTray");
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    // After this commit: a dialog opened during start-up (the option store's load failure)
    // mounts its portal in an effect, and must not count as stale.
    const firstClean = setTimeout(cleanStaleModals, 0);
    addEventListener("focus", cleanStaleModals);
    startOptimizerStores().catch((error: unknown) =>
      safeLogError(`optimizer stores failed to start: ${String(error)}`),
    );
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
    // The update toast was clicked: check now, so the prompt offers the update.
    const stopUpdateRequests = subscribe("update_prompt_requested", () => setCheckUpdates((n) => n + 1));
    return () => {
      clearTimeout(firstClean);
      removeEventListener("focus", cleanStaleModals);
      stopMenu();
      stopUpdateRequests();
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
