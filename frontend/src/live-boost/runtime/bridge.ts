// What the runtime sources need of the shell: commands, events, a wait, and the program log.
import { invoke, listen, type Release } from "../../shell/bridge/bridge";
import { errorText } from "../../shell/bridge/errors";

export interface RuntimeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: { payload: unknown }) => void): Promise<Release>;
  wait(ms: number): Promise<void>;
}

export const realRuntimeBridge: RuntimeBridge = {
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen(event, handler),
  wait: (ms) => new Promise((r) => setTimeout(r, ms)),
};

// One warning line in the program's log; a failing log is dropped.
export function logTo(bridge: RuntimeBridge, message: string): void {
  bridge.invoke("log_message", { message }).catch(() => {});
}

export const failureText = (prefix: string, error: unknown): string => prefix + errorText(error);

export type Doc = Record<string, unknown>;
export const isDoc = (v: unknown): v is Doc => typeof v === "object" && v !== null && !Array.isArray(v);
export const textList = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((e): e is string => typeof e === "string") : [];
export const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

// Observers of a source's state.
export class Observed<T> {
  private readonly observers = new Set<() => void>();
  constructor(protected state: T) {}
  readonly snapshot = (): T => this.state;
  readonly subscribe = (observer: () => void): (() => void) => {
    this.observers.add(observer);
    return () => this.observers.delete(observer);
  };
  protected publish(state: T): void {
    this.state = state;
    for (const o of this.observers) o();
  }
}
