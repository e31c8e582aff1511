"use client";
// The /live-boost route: the Advanced view while it is open, else the dashboard once setup is
// completed, else the setup wizard. Another page can open the wizard in a context through the
// address's "context" query, read once at mount.
import { useLingui } from "@lingui/react";
import { lazy, Suspense, useEffect, useRef } from "react";
import { liveBoostReady } from "./ready";
import { liveBoostStore, setupContexts, type LiveBoostState, type LiveBoostStore, type SetupContext } from "./store";
import { Dashboard } from "./dashboard/Dashboard";
import { SetupWizard } from "./wizard/SetupWizard";
import css from "./wizard/wizard.module.css";

// The Advanced view loads as its own chunk, when it is first opened.
const AdvancedView = lazy(() => import("./advanced/AdvancedView").then((m) => ({ default: m.AdvancedView })));

export type LiveBoostView = "loading" | "advanced" | "dashboard" | "wizard";

export function liveBoostView(
  s: Pick<LiveBoostState, "loaded" | "isAdvancedOpen" | "hasCompletedSetup">,
): LiveBoostView {
  if (!s.loaded) return "loading";
  if (s.isAdvancedOpen) return "advanced";
  return s.hasCompletedSetup ? "dashboard" : "wizard";
}

// The context asked for by the address, when it is one the wizard knows.
export function requestedContext(search: string): SetupContext | null {
  const value = new URLSearchParams(search).get("context");
  return setupContexts.includes(value as SetupContext) ? (value as SetupContext) : null;
}

export { liveBoostReady } from "./ready";

export function LiveBoostPage() {
  useLingui();
  const { store, start } = liveBoostStore();
  const view = store(liveBoostView);
  const context = useRef<SetupContext | null | undefined>(undefined);
  useEffect(() => {
    context.current = typeof location === "undefined" ? null : requestedContext(location.search);
    void liveBoostReady().then(start);
  }, [start]);
  const loaded = store((s) => s.loaded);
  useEffect(() => {
    // Once the document is read: a context opens the wizard when setup was not completed.
    if (!loaded || context.current === undefined) return;
    const asked = context.current;
    context.current = null;
    if (asked && !store.getState().hasCompletedSetup) store.getState().actions.restartSetup(asked);
  }, [loaded, store]);
  switch (view) {
    case "loading":
      return <div className={css.wizard} aria-busy="true" />;
    case "advanced":
      return (
        <Suspense fallback={<div className={css.wizard} aria-busy="true" />}>
          <AdvancedView store={store} />
        </Suspense>
      );
    case "dashboard":
      return <Dashboard store={store} />;
    case "wizard":
      return <SetupWizard store={store} />;
  }
}
