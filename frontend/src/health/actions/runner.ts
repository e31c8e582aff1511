// Starting a maintenance action and choosing which run a view shows. One run at a time: a start
// refused because the same action already runs adopts that run instead of queueing a second one.
import type { ActionRun } from "../../contract/optimizer";
import { invokeWithServiceRetry } from "../../shell/bridge/retry";
import { errorText } from "../../shell/bridge/errors";
import type { ActionRegistry, ActionRunRegistry } from "./registry";
import { busyText } from "./texts";

export const alreadyActive = "Action already active";

// The run a view asked for: shown running at 0 % until the registry reports it.
export interface OwnRequest {
  runId: string;
  operation: string;
}

export class ActionBusyError extends Error {
  readonly operation: string | null;
  constructor(operation: string | null) {
    super(busyText(operation));
    this.name = "ActionBusyError";
    this.operation = operation;
  }
}

const runOf = (registry: ActionRegistry | null, runId: string) =>
  [registry?.active, registry?.settled].find((r): r is ActionRun => !!r && r.run_id === runId) ?? null;

// The run of the view's own request; failing that the registry's active run of a followed
// operation; failing that its settled run of one.
export function shownRun(
  registry: ActionRegistry | null,
  own: OwnRequest | null,
  followed: readonly string[],
): ActionRun | null {
  if (own) {
    return (
      runOf(registry, own.runId) ?? {
        operation: own.operation,
        run_id: own.runId,
        status: "running",
        progress: 0,
        stage: null,
        outcome: null,
        failure: null,
      }
    );
  }
  const follows = (r: ActionRun | null | undefined): r is ActionRun => !!r && followed.includes(r.operation);
  if (follows(registry?.active)) return registry.active;
  if (follows(registry?.settled)) return registry.settled;
  return null;
}

// 100 once succeeded, else the whole part of the reported progress.
export function shownProgress(run: ActionRun): number {
  if (run.status === "succeeded") return 100;
  const p = typeof run.progress === "number" && Number.isFinite(run.progress) ? Math.trunc(run.progress) : 0;
  return Math.min(100, Math.max(0, p));
}

export interface SeenRun {
  id: string | null;
  status: string;
}

// Whether the shown run just turned succeeded: not one already finished when first seen, nor the
// same succeeded run seen again.
export function turnedSucceeded(previous: SeenRun | null, run: ActionRun | null): boolean {
  return (
    run?.status === "succeeded" && previous !== null && !(previous.id === run.run_id && previous.status === "succeeded")
  );
}

export const shownStage = (run: ActionRun) => (run.status === "running" ? run.stage : null);

export interface StartDeps {
  registry: ActionRunRegistry;
  uuid: () => string;
  request: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  // The view's own request changed (a new run id, an adopted one, or none after a failed start).
  setOwn: (own: OwnRequest | null) => void;
}

export const requestWithServiceRetry = (command: string, args: Record<string, unknown>) =>
  invokeWithServiceRetry(command, args, { maxRetries: 3 });

// Starts `action` (extra fields such as `selectedIds` go along); resolves once the back-end took
// the request or an active run of the same action was adopted. Rejects with `ActionBusyError`
// when another action runs, else with the back-end's error.
export async function startAction(action: string, extra: Record<string, unknown>, deps: StartDeps): Promise<void> {
  const runId = deps.uuid();
  deps.setOwn({ runId, operation: action });
  try {
    await deps.registry.ready();
    await deps.request("health_action", { action, runId, ...extra });
  } catch (error) {
    if (!errorText(error).includes(alreadyActive)) {
      deps.setOwn(null);
      throw error;
    }
    const active = (await deps.registry.fetch())?.active ?? null;
    if (active && active.operation === action) {
      deps.setOwn(active.run_id ? { runId: active.run_id, operation: action } : null);
      return;
    }
    deps.setOwn(null);
    throw new ActionBusyError(active?.operation ?? null);
  }
  await deps.registry.fetch();
}

// Dismissing a finished run: acknowledged to the back-end (errors ignored) and dropped locally.
export async function dismissRun(
  runId: string,
  registry: ActionRunRegistry,
  request: StartDeps["request"],
): Promise<void> {
  registry.dropSettled(runId);
  try {
    await request("acknowledge_action_run", { runId });
  } catch {
    // The back-end keeps the settled run; this view no longer shows it.
  }
}
