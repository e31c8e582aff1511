// The main window's one copy of the back-end's action-run registry ({version, active, settled}).
// The first user subscribes to "action_runs_changed" and fetches "get_action_runs"; the frame's
// slot keeps it subscribed while it is mounted. An update replaces the copy only when its version
// is newer; while a run is active the registry is fetched again `refetchDelayMs` after the last
// update, so a lost event cannot leave a run shown as running for ever.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { useEffect } from "react";
import type { ActionRegistry, ActionRun } from "../../contract/optimizer";
import { invoke, listen, shellBridge, type Release } from "../../shell/bridge/bridge";
import { errorText, safeLogError } from "../../shell/bridge/errors";

export type { ActionRegistry };

export interface RegistryState {
  registry: ActionRegistry | null;
}

export const changedEvent = "action_runs_changed";
export const defaultRefetchDelayMs = 60_000;

const isRun = (v: unknown): v is ActionRun =>
  typeof v === "object" &&
  v !== null &&
  typeof (v as ActionRun).operation === "string" &&
  typeof (v as ActionRun).status === "string";

// A registry from an event or an answer, or null when it is not one.
export function readRegistry(value: unknown): ActionRegistry | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.version !== "number" || !Number.isFinite(v.version)) return null;
  return {
    version: v.version,
    active: isRun(v.active) ? v.active : null,
    settled: isRun(v.settled) ? v.settled : null,
  };
}

export interface RegistryDeps {
  invoke: typeof invoke;
  listen: typeof listen;
  log: (line: string) => void;
  refetchDelayMs: number;
  // Resolves once the back-end knows the commands (the simulated one learns them first).
  ready: () => Promise<void>;
}

let simulatedReady: Promise<void> | null = null;
const simulatedCommandsReady = (): Promise<void> => {
  if (shellBridge()) return Promise.resolve();
  simulatedReady ??= import("./simulated").then((m) => m.registerActionRunCommands());
  return simulatedReady;
};

export class ActionRunRegistry {
  readonly store = createStore<RegistryState>(() => ({ registry: null }));
  private users = 0;
  private release: Release | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private deps: RegistryDeps;

  constructor(deps: Partial<RegistryDeps> = {}) {
    this.deps = {
      invoke,
      listen,
      log: safeLogError,
      refetchDelayMs: defaultRefetchDelayMs,
      ready: simulatedCommandsReady,
      ...deps,
    };
  }

  // Takes an update; true when it replaced the copy (a newer version, or the first one).
  accept(value: unknown): boolean {
    const next = readRegistry(value);
    if (!next) return false;
    const held = this.store.getState().registry;
    if (held && next.version <= held.version) return false;
    this.store.setState({ registry: next });
    this.scheduleRefetch(next);
    return true;
  }

  // Fetches the registry; failures are logged and never block the view.
  async fetch(): Promise<ActionRegistry | null> {
    try {
      await this.deps.ready();
      this.accept(await this.deps.invoke("get_action_runs"));
    } catch (error) {
      this.deps.log("actionRuns: failed to fetch get_action_runs: " + errorText(error));
    }
    // An unchanged answer is no update: while the run is still active, ask again later.
    const held = this.store.getState().registry;
    if (held && this.timer === null) this.scheduleRefetch(held);
    return held;
  }

  ready(): Promise<void> {
    return this.deps.ready();
  }

  // Removes the settled run locally (after the user dismissed it).
  dropSettled(runId: string): void {
    const held = this.store.getState().registry;
    if (held?.settled?.run_id === runId) this.store.setState({ registry: { ...held, settled: null } });
  }

  // One more user; the returned function ends that use. The first user subscribes and fetches.
  use(): () => void {
    this.users += 1;
    if (this.users === 1) this.start();
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.users -= 1;
      if (this.users === 0) this.stop();
    };
  }

  private subscription = 0;

  private start(): void {
    const mine = ++this.subscription;
    const current = () => mine === this.subscription && this.users > 0;
    this.deps
      .listen(changedEvent, (e) => {
        if (current()) this.accept(e.payload);
      })
      .then(
        (r) => {
          if (current()) this.release = r;
          else void r();
        },
        (error: unknown) => this.deps.log(`actionRuns: failed to listen for ${changedEvent}: ${errorText(error)}`),
      );
    void this.fetch();
  }

  private stop(): void {
    this.subscription += 1;
    if (this.release) void this.release();
    this.release = null;
    this.clearTimer();
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private scheduleRefetch(registry: ActionRegistry): void {
    this.clearTimer();
    if (!registry.active || registry.active.status !== "running" || this.users === 0) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.fetch();
    }, this.deps.refetchDelayMs);
  }
}

// The main window's registry.
export const actionRunRegistry = new ActionRunRegistry();

// Keeps the registry subscribed while the calling component is mounted and returns the copy.
export function useActionRegistry(registry: ActionRunRegistry = actionRunRegistry): ActionRegistry | null {
  useEffect(() => registry.use(), [registry]);
  return useStore(registry.store, (s) => s.registry);
}

// The frame's slot: the subscription lives as long as the main frame.
export function ActionRunsSubscription() {
  useEffect(() => actionRunRegistry.use(), []);
  return null;
}
