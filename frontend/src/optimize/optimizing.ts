// What "/optimizing" shows of a run: the gauge's value, the label under it, the detail lines,
// and when a finished run starts the next-steps flow.
import type { PostOptimization } from "./stores";
import type { RunState } from "./controller";

export const shownDetailLines = 10;

export interface RunView {
  status: RunState["status"];
  progress: number;
  optimizerError: string | null;
  awaitingRestorePointDecision: boolean;
  // A `Running` status was seen while this page was mounted.
  seenRunning: boolean;
}

export const failedRun = (v: RunView) =>
  v.status === "Finished" && v.optimizerError !== null && !v.awaitingRestorePointDecision;

export function displayedProgress(v: RunView): number {
  if (v.awaitingRestorePointDecision || failedRun(v)) return 0;
  if (v.status === "Finished") return 100;
  if (v.status === "Running" && v.seenRunning) return Math.min(100, Math.max(0, v.progress));
  return 0;
}

// The label as a catalogue name, or the error text itself after a failure.
export type RunLabel =
  { text: "opgPleaseWait" | "opgFinished" | "opgOptimizing" | "opgFallbackTitle" } | { error: string };

export function progressLabel(v: RunView): RunLabel {
  if (v.awaitingRestorePointDecision || v.status === "Inactive") return { text: "opgPleaseWait" };
  if (failedRun(v)) return { error: v.optimizerError as string };
  if (v.status === "Finished") return { text: "opgFinished" };
  if (v.status === "Running") return { text: "opgOptimizing" };
  return { text: "opgFallbackTitle" };
}

export const latestDetails = <T>(details: readonly T[]): T[] => details.slice(-shownDetailLines);

export const displayProgressLine = (v: RunView, displayed: number) =>
  `[OPTIMIZER] Display progress changed: progress=${v.progress} displayed=${displayed} running=${v.status === "Running"} finished=${v.status === "Finished"}`;

// All five conditions for creating the next-steps record after a run.
export function shouldCreateNextSteps(v: RunView, storeReady: boolean, post: PostOptimization | null): boolean {
  return (
    storeReady &&
    v.seenRunning &&
    v.status === "Finished" &&
    v.optimizerError === null &&
    !v.awaitingRestorePointDecision &&
    v.progress >= 100 &&
    post === null
  );
}

export const newNextSteps = (nowMs: number, bootTime: string): PostOptimization => ({
  step: 1,
  startedAt: new Date(nowMs).toISOString(),
  bootTimeAtStart: bootTime,
  restartArmed: false,
  autostartWasEnabled: false,
  startMinimizedWasEnabled: false,
});
