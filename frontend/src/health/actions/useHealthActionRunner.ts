// One runner per view: a default action and the actions the view follows. It shows the run the
// view started, else a followed active run, else a followed settled run, wherever it was started.
import { useCallback, useEffect, useRef, useState } from "react";
import type { ActionRun, ActionStage } from "../../contract/optimizer";
import { subscribe } from "../../shell/bridge/bridge";
import { actionRunRegistry, useActionRegistry, type ActionRunRegistry } from "./registry";
import {
  dismissRun,
  requestWithServiceRetry,
  shownProgress,
  shownRun,
  shownStage,
  startAction,
  turnedSucceeded,
  type OwnRequest,
  type SeenRun,
} from "./runner";
import { runResult, type RunResult } from "./texts";

export interface RunnerHandlers {
  // An `optimizer_failed` of the shown run.
  onFailure?: (payload: Record<string, unknown>) => void;
  // The shown run turned succeeded.
  onComplete?: (operation: string) => void;
}

export interface HealthActionRunner {
  run: ActionRun | null;
  running: boolean;
  progress: number;
  stage: ActionStage | null;
  result: RunResult | null;
  start: (action?: string, extra?: Record<string, unknown>) => Promise<void>;
  dismiss: () => Promise<void>;
}

export interface RunnerOptions extends RunnerHandlers {
  registry?: ActionRunRegistry;
  request?: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  uuid?: () => string;
}

export function useHealthActionRunner(
  defaultAction: string,
  followedActions: readonly string[],
  options: RunnerOptions = {},
): HealthActionRunner {
  const registry = options.registry ?? actionRunRegistry;
  const request = options.request ?? requestWithServiceRetry;
  const snapshot = useActionRegistry(registry);
  const [own, setOwn] = useState<OwnRequest | null>(null);
  const run = shownRun(snapshot, own, followedActions);
  const handlers = useRef<RunnerHandlers>(options);
  handlers.current = options;

  // Failures of the shown run go to the view. Followed for as long as the run is shown: the
  // registry may report it failed before its `optimizer_failed` arrives.
  const shownId = run?.run_id ?? null;
  useEffect(() => {
    if (!shownId) return;
    return subscribe<Record<string, unknown>>("optimizer_failed", (e) => {
      if (e.payload && typeof e.payload === "object" && e.payload.run_id === shownId)
        handlers.current.onFailure?.(e.payload);
    });
  }, [shownId]);

  // Completion: a shown run turning succeeded, not one already finished when first seen.
  const previous = useRef<SeenRun | null>(null);
  useEffect(() => {
    const prev = previous.current;
    previous.current = run ? { id: run.run_id, status: run.status } : null;
    if (run && turnedSucceeded(prev, run)) handlers.current.onComplete?.(run.operation);
  });

  const start = useCallback(
    (action: string = defaultAction, extra: Record<string, unknown> = {}) =>
      startAction(action, extra, { registry, request, uuid: options.uuid ?? (() => crypto.randomUUID()), setOwn }),
    [defaultAction, registry, request, options.uuid],
  );
  const dismiss = useCallback(async () => {
    const id = run?.status !== "running" ? run?.run_id : null;
    setOwn(null);
    if (id) await dismissRun(id, registry, request);
  }, [run?.status, run?.run_id, registry, request]);

  return {
    run,
    running: run?.status === "running",
    progress: run ? shownProgress(run) : 0,
    stage: run ? shownStage(run) : null,
    result: run ? runResult(run) : null,
    start,
    dismiss,
  };
}
