"use client";
// The frame analyzer's shared state for the capture card and the tabs: the recordings, the
// selection, the games to capture and the capture operations.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { emitTo } from "../shell/bridge/bridge";
import { errorText } from "../shell/bridge/errors";
import { logTo, realRuntimeBridge, type RuntimeBridge } from "../live-boost/runtime/bridge";
import { useActiveGame } from "../live-boost/runtime/ActiveGameProvider";
import type { ActiveGame, ActiveGames } from "../live-boost/runtime/activeGames";
import { liveBoostReady } from "../live-boost/ready";
import { analyzeReady } from "./ready";
import { useCaptureHotkey } from "./CaptureHotkeyProvider";
import { AnalyzeModel, type AnalyzeEffects, type AnalyzeState, type CreateTarget } from "./model";

export interface AnalyzeValue extends AnalyzeState {
  setPrimaryRecordings(ids: string[]): void;
  recordingRecording: string | null;
  isRecording: boolean;
  recordingStartedAt: number | null;
  games: ActiveGames;
  gameIcons: Record<string, string | null>;
  selectedGame: [string, ActiveGame] | null;
  setSelectedGame(selected: [string, ActiveGame] | null): void;
  setManualInput(text: string): void;
  setInvalidInput(invalid: boolean): void;
  captureTime: number;
  captureDelay: number;
  hotkeyRegistrationErrorMessage: string | null;
  createRecording(target: CreateTarget): Promise<string>;
  startRecording(): Promise<void>;
  stopRecording(): Promise<void>;
  deleteRecording(id: string): Promise<void>;
  getRecordingStatistics(id: string, useFps?: boolean): Promise<unknown>;
  getSensorStatistics(id: string): Promise<unknown>;
  hydrate(id: string): Promise<void>;
  isLoadedInFull(id: string): boolean;
}

export const outsideAnalyzeText = "useAnalyze must be used within an AnalyzeProvider";

const Context = createContext<AnalyzeValue | null>(null);

export const realAnalyzeEffects: AnalyzeEffects = {
  emitError: (text) => emitTo("main", "error_event", text),
  setTimer: (ms, run) => {
    const t = setTimeout(run, ms);
    return () => clearTimeout(t);
  },
};

export function AnalyzeProvider({
  children,
  captureTime,
  captureDelay,
  bridge = realRuntimeBridge,
  effects = realAnalyzeEffects,
}: {
  children: ReactNode;
  captureTime: number;
  captureDelay: number;
  bridge?: RuntimeBridge;
  effects?: AnalyzeEffects;
}) {
  const hotkey = useCaptureHotkey();
  const active = useActiveGame();
  const [model] = useState(() => new AnalyzeModel(bridge, effects));
  // The model reads the latest inputs when an operation runs.
  model.setInputs({
    games: active.games,
    selectedGame: active.selectedGame,
    captureTime,
    captureDelay,
    activeRecordingId: hotkey.activeRecordingId,
    setOptimisticActiveRecordingId: hotkey.setOptimisticActiveRecordingId,
  });
  useEffect(() => {
    let live = true;
    void Promise.all([analyzeReady(), liveBoostReady()]).then(() => live && model.mount());
    return () => {
      live = false;
      model.unmount();
    };
  }, [model]);
  const { setStartCaptureHandler } = hotkey;
  useEffect(() => {
    setStartCaptureHandler(model.startRecording);
    return () => setStartCaptureHandler(null);
  }, [model, setStartCaptureHandler]);
  const state = useSyncExternalStore(model.subscribe, model.snapshot, model.snapshot);
  const value = useMemo<AnalyzeValue>(
    () => ({
      ...state,
      setPrimaryRecordings: model.setPrimaryRecordings,
      recordingRecording: hotkey.activeRecordingId,
      isRecording: hotkey.activeRecordingId !== null,
      recordingStartedAt: hotkey.activeRecordingStartedAt,
      games: active.games,
      gameIcons: active.gameIcons,
      selectedGame: active.selectedGame,
      setSelectedGame: active.setSelectedGame,
      setManualInput: model.setManualInput,
      setInvalidInput: model.setInvalidInput,
      captureTime,
      captureDelay,
      hotkeyRegistrationErrorMessage: hotkey.hotkeyRegistrationErrorMessage,
      createRecording: model.createRecording,
      startRecording: model.startRecording,
      stopRecording: model.stopRecording,
      deleteRecording: model.deleteRecording,
      getRecordingStatistics: model.getRecordingStatistics,
      getSensorStatistics: model.getSensorStatistics,
      hydrate: model.hydrate,
      isLoadedInFull: model.isLoadedInFull,
    }),
    [state, model, hotkey, active, captureTime, captureDelay],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function useAnalyze(): AnalyzeValue {
  const value = useContext(Context);
  if (!value) throw new Error(outsideAnalyzeText);
  return value;
}

// A start from the play button or the field's Enter key: a failure is shown as the error dialog.
export function startFromPage(analyze: AnalyzeValue, bridge: RuntimeBridge = realRuntimeBridge): void {
  analyze.startRecording().catch((error: unknown) => {
    logTo(bridge, `[useAnalyze] startRecording failed: ${errorText(error)}`);
    emitTo("main", "error_event", errorText(error));
  });
}

// "Stop" and "Cancel": a failed stop is logged; the next `recording_update` settles the card.
export function stopFromPage(analyze: AnalyzeValue, bridge: RuntimeBridge = realRuntimeBridge): void {
  analyze
    .stopRecording()
    .catch((error: unknown) => logTo(bridge, `[useAnalyze] stop_recording failed: ${errorText(error)}`));
}
