// One optimizer run at a time: the configuration the user builds, the run's progress, details
// and failure, the pending restore-point decision and the installed programs that debloat can
// remove. The React provider wraps one of these per mount of the optimizer routes' layout.
import { createStore } from "zustand/vanilla";
import { subscribe } from "../shell/bridge/bridge";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { invokeWithServiceRetry } from "../shell/bridge/retry";
import { textOf } from "../shell/kit/texts";
import {
  cloneConfig,
  configurationCountLine,
  emptyConfig,
  presetConfig,
  withEffectiveServices,
  type OptimizerConfig,
  type PresetIndex,
} from "./config";
import { optimizerErrorMessage } from "./errors";

export type RunStatus = "Inactive" | "Running" | "Finished";

export interface RunState {
  config: OptimizerConfig;
  status: RunStatus;
  progress: number;
  progressTitle: readonly [string, string];
  // The catalogue name of the text shown when the run has finished.
  progressMessage: string;
  optimizerError: string | null;
  details: { id: number; text: string }[];
  awaitingRestorePointDecision: boolean;
  programs: string[];
}

export const progressTitles = ["Optimizing...", "Finished optimizing"] as const;
// The catalogue name of the text a finished run shows (the page looks it up when it renders).
export const progressMessageText = "opgRestartToApply";
export const finishDelayMs = 50;
export const immediateFailureMs = 100;
export const programRefreshMs = 5000;

export interface ControllerDeps {
  now: () => number;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  log: (line: string) => void;
  toast: (message: string) => void;
  writeLastOptimized: (seconds: number) => void;
  serviceState: () => Partial<Record<string, unknown>> | null | undefined;
  // Where a committed run request waits for the progress page: it outlives a reload of the
  // window's document (a full navigation to the progress route), never the window's session.
  runRequests: RunRequestStore;
}

// The configuration of the run the wizard committed, until the progress page starts it.
export interface RunRequestStore {
  save(config: OptimizerConfig): void;
  take(): OptimizerConfig | null;
}

export const runRequestKey = "vexa-optimizer:run-request";

// The window session's storage; without one (no document), nothing outlives the controller.
export function sessionRunRequests(storage: () => Storage | null = defaultSessionStorage): RunRequestStore {
  return {
    save(config) {
      try {
        storage()?.setItem(runRequestKey, JSON.stringify(config));
      } catch {
        // Storage refused (full or disabled): the request lives in memory only.
      }
    },
    take() {
      const store = storage();
      if (!store) return null;
      let text: string | null = null;
      try {
        text = store.getItem(runRequestKey);
        store.removeItem(runRequestKey);
      } catch {
        return null;
      }
      if (text === null) return null;
      try {
        const parsed: unknown = JSON.parse(text);
        return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)
          ? { ...emptyConfig(), ...(parsed as Partial<OptimizerConfig>) }
          : null;
      } catch {
        return null;
      }
    },
  };
}

function defaultSessionStorage(): Storage | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

export const defaultDeps = (partial: Partial<ControllerDeps> = {}): ControllerDeps => ({
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  log: safeLogError,
  toast: () => {},
  writeLastOptimized: () => {},
  serviceState: () => null,
  runRequests: sessionRunRequests(),
  ...partial,
});

const asRecord = (v: unknown): Record<string, unknown> =>
  typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};

export class OptimizerController {
  readonly store = createStore<RunState>(() => ({
    config: emptyConfig(),
    status: "Inactive",
    progress: 0,
    progressTitle: progressTitles,
    progressMessage: progressMessageText,
    optimizerError: null,
    details: [],
    awaitingRestorePointDecision: false,
    programs: [],
  }));
  private runListeners: (() => void)[] = [];
  private finalised = false;
  private startedAt = 0;
  private nextDetailId = 0;
  private runRequest = false;
  private releaseFailed: (() => void) | null = null;
  private releasePrograms: (() => void) | null = null;
  private loop: { timer: unknown; stopped: boolean } | null = null;

  constructor(private readonly deps: ControllerDeps = defaultDeps()) {}

  // Mount: failure logging, the program list and its updates.
  mount(): void {
    this.releaseFailed = subscribe("optimizer_failed", (e) => this.onFailed(e.payload));
    this.releasePrograms = subscribe<unknown>("programs_update", (e) => this.setPrograms(e.payload));
    invokeWithServiceRetry<unknown>("list_programs", {}, { maxRetries: 0 }).then(
      (list) => this.setPrograms(list),
      (error: unknown) => this.deps.log(`Failed to list programs: ${errorText(error)}`),
    );
  }

  unmount(): void {
    this.releaseFailed?.();
    this.releasePrograms?.();
    this.releaseRun();
    this.stopProgramRefresh();
  }

  private setPrograms(list: unknown): void {
    if (Array.isArray(list)) this.store.setState({ programs: list.filter((n): n is string => typeof n === "string") });
  }

  // While the optimize route is shown: refresh the installed programs, one request at a time,
  // the next one 5 s after the previous ended.
  startProgramRefresh(): void {
    if (this.loop) return;
    const loop = { timer: null as unknown, stopped: false };
    this.loop = loop;
    const attempt = () => {
      if (loop.stopped) return;
      invokeWithServiceRetry("optimizer_action", { action: "update_programs" }, { maxRetries: 2 })
        .catch((error: unknown) => this.deps.log(`Failed to refresh programs: ${errorText(error)}`))
        .finally(() => {
          if (!loop.stopped) loop.timer = this.deps.setTimer(attempt, programRefreshMs);
        });
    };
    attempt();
  }

  stopProgramRefresh(): void {
    if (!this.loop) return;
    this.loop.stopped = true;
    if (this.loop.timer !== null) this.deps.clearTimer(this.loop.timer);
    this.loop = null;
  }

  setConfig(update: OptimizerConfig | ((c: OptimizerConfig) => OptimizerConfig)): void {
    this.store.setState((s) => ({ config: typeof update === "function" ? update(s.config) : update }));
  }

  setPresetConfig(index: PresetIndex, isCaseOne: boolean): void {
    this.setConfig(presetConfig(index, isCaseOne));
  }

  // The services map rebuilt from the option `serviceState`, the configuration's own entries kept.
  applyServiceState(): void {
    this.setConfig((c) => withEffectiveServices(c, this.deps.serviceState()));
  }

  resetSkipRestorePoints(): void {
    this.setConfig((c) => ({ ...c, skip_restore_points: null }));
  }

  clearAwaitingRestorePointDecision(): void {
    this.store.setState({ awaitingRestorePointDecision: false });
  }

  // The wizard commits the run of the configuration it built; the progress page takes it once,
  // from this controller or, after a reload of the document, from the window's session.
  requestRun(): void {
    this.runRequest = true;
    this.deps.runRequests.save(cloneConfig(this.store.getState().config));
  }

  takeRunRequest(): boolean {
    const requested = this.runRequest;
    this.runRequest = false;
    const saved = this.deps.runRequests.take();
    if (requested) return true;
    if (!saved) return false;
    this.setConfig(saved);
    return true;
  }

  runOptimizerWithConfig(partial: Partial<OptimizerConfig>): Promise<void> {
    this.setConfig((c) => ({ ...c, ...partial }));
    return this.runOptimizer();
  }

  async runOptimizer(override?: OptimizerConfig): Promise<void> {
    const state = this.store.getState();
    if (state.status === "Running" && !state.awaitingRestorePointDecision) {
      console.warn("Optimizer already running");
      return;
    }
    this.startedAt = this.deps.now();
    this.releaseRun();
    this.finalised = false;
    this.nextDetailId = 0;
    // A new run: the status of the one before (finished, failed or stopped for the restore-point
    // question) no longer describes anything, so "Finished optimizing" cannot show for this one
    // before it even started.
    this.store.setState({
      status: "Inactive",
      awaitingRestorePointDecision: false,
      progress: 0,
      details: [],
      optimizerError: null,
      progressTitle: progressTitles,
      progressMessage: progressMessageText,
    });
    this.runListeners.push(
      subscribe<unknown>("optimizer_progress", (e) => this.onProgress(e.payload)),
      subscribe<unknown>("optimizer_details", (e) => this.onDetail(e.payload)),
    );
    const config = withEffectiveServices(
      cloneConfig(override ?? this.store.getState().config),
      this.deps.serviceState(),
    );
    this.deps.log(configurationCountLine(config));
    try {
      await invokeWithServiceRetry("optimizer_action", { action: "run_optimizer", config }, { maxRetries: 0 });
      const now = this.store.getState();
      if (!this.finalised && !now.awaitingRestorePointDecision && now.status !== "Running")
        this.store.setState({ status: "Running" });
    } catch (error) {
      const text = errorText(error);
      const message = text.toLowerCase().includes("service not connected") ? textOf("opgServiceUnavailable") : text;
      this.finalised = true;
      this.releaseRun();
      this.deps.toast(message);
      this.deps.log(`[OPTIMIZER] Failed to run optimizer: ${text}`);
      this.store.setState({ optimizerError: message, status: "Finished" });
      throw error;
    }
  }

  private releaseRun(): void {
    for (const release of this.runListeners.splice(0)) release();
  }

  private onProgress(payload: unknown): void {
    if (this.finalised || !Array.isArray(payload)) return;
    const [increment, finished] = payload;
    if (finished === true) {
      this.finalised = true;
      this.releaseRun();
      // A run that finished before the answer to its start came was accepted all the same: it is
      // Running until its status becomes Finished, as every finished run is.
      this.store.setState({ progress: 100, details: [], status: "Running" });
      this.deps.writeLastOptimized(Math.floor(this.deps.now() / 1000));
      this.deps.setTimer(() => this.store.setState({ status: "Finished" }), finishDelayMs);
      return;
    }
    if (typeof increment === "number" && Number.isFinite(increment))
      this.store.setState((s) => ({ progress: Math.min(100, s.progress + increment) }));
  }

  private onDetail(payload: unknown): void {
    if (this.finalised || typeof payload !== "string") return;
    if (payload.startsWith("Run optimizer aborted:")) this.deps.log(payload);
    const id = this.nextDetailId++;
    this.store.setState((s) => ({ details: [...s.details, { id, text: payload }] }));
  }

  private onFailed(payload: unknown): void {
    const { operation, message_id, technical_details, severity } = asRecord(payload);
    this.deps.log(
      `[Optimizer Failed] operation=${String(operation)} severity=${String(severity)} technical_details=${String(technical_details)}`,
    );
    if (operation !== "run_optimizer" || this.finalised) return;
    this.finalised = true;
    this.releaseRun();
    const messageText = typeof message_id === "string" && message_id !== "" ? optimizerErrorMessage(message_id) : null;
    if (technical_details === "restore_points_unavailable") {
      const immediate = this.deps.now() - this.startedAt < immediateFailureMs;
      this.store.setState({
        awaitingRestorePointDecision: true,
        progress: 0,
        details: [],
        optimizerError: messageText,
        status: immediate ? "Inactive" : "Finished",
      });
      return;
    }
    this.store.setState((s) => ({
      progress: 0,
      details: [],
      optimizerError: s.optimizerError ?? messageText ?? textOf("opgOptimizerFailed"),
      status: "Finished",
    }));
  }
}
