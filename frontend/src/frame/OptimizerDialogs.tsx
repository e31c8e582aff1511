"use client";
// The optimizer's dialogs in the main window's frame: the next steps after a run (loaded once a
// next-steps record exists) and the drift notice with the scheduler's disable warnings.
import { lazy, Suspense, useEffect, useState } from "react";
import { useStore } from "zustand";
import { shellBridge } from "../shell/bridge/bridge";
import { DriftDialog } from "../health/scheduler/DriftDialog";
import { optimizerReports } from "../optimize/stores";

const NextStepsDialog = lazy(() => import("../optimize/NextStepsDialog").then((m) => ({ default: m.NextStepsDialog })));

export function OptimizerFrameDialogs() {
  const wanted = useStore(optimizerReports.store, (s) => s.hydrationStatus === "ready" && s.postOptimization !== null);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    if (wanted) setLoaded(true);
  }, [wanted]);
  useEffect(() => {
    if (!shellBridge()) void import("../optimize/simulated").then((m) => m.registerOptimizerCommands());
  }, []);
  return (
    <>
      {loaded && (
        <Suspense fallback={null}>
          <NextStepsDialog />
        </Suspense>
      )}
      <DriftDialog />
    </>
  );
}
