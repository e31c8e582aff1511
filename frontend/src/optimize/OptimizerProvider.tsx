"use client";
// The run controller of the optimizer routes, with the options it reads and writes.
import { notifications } from "@mantine/notifications";
import { usePathname } from "next/navigation";
import { createContext, useContext, useEffect, useMemo, useRef, type ReactNode } from "react";
import { useStore } from "zustand";
import { useOption, useOptionsDispatch, useOptionsReader } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import type { OptimizerConfig, PresetIndex } from "./config";
import { defaultDeps, OptimizerController, type RunState } from "./controller";

export interface OptimizerContextValue extends RunState {
  controller: OptimizerController;
  setConfig: OptimizerController["setConfig"];
  setPresetConfig: (index: PresetIndex, isCaseOne: boolean) => void;
  runOptimizer: (override?: OptimizerConfig) => Promise<void>;
  runOptimizerWithConfig: (partial: Partial<OptimizerConfig>) => Promise<void>;
  clearAwaitingRestorePointDecision: () => void;
  requestRun: () => void;
  takeRunRequest: () => boolean;
}

const OptimizerContext = createContext<OptimizerContextValue | null>(null);

const windowVisible = () => typeof document === "undefined" || document.visibilityState === "visible";

export function OptimizerProvider({ children }: { children: ReactNode }) {
  const serviceState = useOption("serviceState");
  const readOptions = useOptionsReader();
  const dispatch = useOptionsDispatch();
  const latest = useRef({ readOptions, dispatch });
  latest.current = { readOptions, dispatch };
  const controller = useMemo(
    () =>
      new OptimizerController(
        defaultDeps({
          toast: (message) => notifications.show({ color: "red", message }),
          writeLastOptimized: (seconds) => writeOption(latest.current.dispatch, "lastOptimized", seconds),
          serviceState: () => latest.current.readOptions().serviceState,
        }),
      ),
    [],
  );
  const path = usePathname() ?? "";
  const onOptimize = path.replace(/\/$/, "") === "/optimize";

  useEffect(() => {
    controller.mount();
    return () => controller.unmount();
  }, [controller]);

  useEffect(() => {
    controller.applyServiceState();
  }, [controller, serviceState]);

  useEffect(() => {
    if (onOptimize) controller.resetSkipRestorePoints();
  }, [controller, onOptimize]);

  useEffect(() => {
    if (!onOptimize) return;
    const follow = () => (windowVisible() ? controller.startProgramRefresh() : controller.stopProgramRefresh());
    follow();
    document.addEventListener("visibilitychange", follow);
    return () => {
      document.removeEventListener("visibilitychange", follow);
      controller.stopProgramRefresh();
    };
  }, [controller, onOptimize]);

  const state = useStore(controller.store);
  const value = useMemo<OptimizerContextValue>(
    () => ({
      ...state,
      controller,
      setConfig: (u) => controller.setConfig(u),
      setPresetConfig: (i, c) => controller.setPresetConfig(i, c),
      runOptimizer: (o) => controller.runOptimizer(o),
      runOptimizerWithConfig: (p) => controller.runOptimizerWithConfig(p),
      clearAwaitingRestorePointDecision: () => controller.clearAwaitingRestorePointDecision(),
      requestRun: () => controller.requestRun(),
      takeRunRequest: () => controller.takeRunRequest(),
    }),
    [state, controller],
  );
  return <OptimizerContext.Provider value={value}>{children}</OptimizerContext.Provider>;
}

export function useOptimizer(): OptimizerContextValue {
  const value = useContext(OptimizerContext);
  if (!value) throw new Error("useOptimizer must be used within OptimizerProvider");
  return value;
}

// For pages outside the optimizer routes (the home page): nothing there.
export function useOptionalOptimizer(): OptimizerContextValue | null {
  return useContext(OptimizerContext);
}
