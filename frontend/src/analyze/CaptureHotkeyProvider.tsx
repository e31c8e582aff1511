"use client";
// The capture hotkey's context, mounted once around every main-window page: the keybind and
// sound follow the options at once.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { emitTo } from "../shell/bridge/bridge";
import { useOptionValues } from "../shell/options/OptionsStateProvider";
import { realRuntimeBridge, type RuntimeBridge } from "../live-boost/runtime/bridge";
import { analyzeReady } from "./ready";
import {
  CaptureHotkeyController,
  outsideCaptureHotkeyText,
  type CaptureHotkeyEffects,
  type CaptureHotkeyState,
  type StartCaptureHandler,
} from "./captureHotkey";

export interface CaptureHotkeyValue extends CaptureHotkeyState {
  setOptimisticActiveRecordingId(id: string | null): void;
  setStartCaptureHandler(handler: StartCaptureHandler | null): void;
  suspendHotkey(): void;
  resumeHotkey(): void;
}

const Context = createContext<CaptureHotkeyValue | null>(null);

export const realHotkeyEffects: CaptureHotkeyEffects = {
  now: () => Date.now(),
  play: (src) => new Audio(src).play(),
  emitError: (text) => emitTo("main", "error_event", text),
};

export function CaptureHotkeyProvider({
  children,
  bridge = realRuntimeBridge,
  effects = realHotkeyEffects,
}: {
  children: ReactNode;
  bridge?: RuntimeBridge;
  effects?: CaptureHotkeyEffects;
}) {
  const { captureKeybind, captureSound } = useOptionValues("captureKeybind", "captureSound");
  const [controller] = useState(
    () => new CaptureHotkeyController(bridge, effects, { keybind: captureKeybind, sound: captureSound }),
  );
  useEffect(() => {
    let live = true;
    void analyzeReady().then(() => live && controller.mount());
    return () => {
      live = false;
      controller.unmount();
    };
  }, [controller]);
  useEffect(() => controller.setOptions(captureKeybind, captureSound), [controller, captureKeybind, captureSound]);
  const state = useSyncExternalStore(controller.subscribe, controller.snapshot, controller.snapshot);
  const value = useMemo(
    () => ({
      ...state,
      setOptimisticActiveRecordingId: controller.setOptimisticActiveRecordingId,
      setStartCaptureHandler: controller.setStartCaptureHandler,
      suspendHotkey: controller.suspendHotkey,
      resumeHotkey: controller.resumeHotkey,
    }),
    [state, controller],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function useCaptureHotkey(): CaptureHotkeyValue {
  const value = useContext(Context);
  if (!value) throw new Error(outsideCaptureHotkeyText);
  return value;
}
