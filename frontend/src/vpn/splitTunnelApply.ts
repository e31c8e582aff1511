// Matching split-tunnel answers to requests, for the fallback notice's retry and for the settings
// page's automatic apply. An update call returns its request id, and the answer
// (`split_tunnel_updated` or `split_tunnel_error` with that id) may come before the call returns:
// such answers wait under their id until it is known. State lives with the page that asked.
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";
import { splitTunnelErrorText, type SplitTunnelErrorContext } from "./splitTunnelErrors";

export interface SplitTunnelAnswer {
  requestId: number | null;
  ok: boolean;
  // The back-end's error text of a `split_tunnel_error`.
  text: string | null;
}

export function splitTunnelAnswer(
  event: "split_tunnel_updated" | "split_tunnel_error",
  payload: unknown,
): SplitTunnelAnswer {
  const p = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
  const requestId = typeof p.request_id === "number" ? p.request_id : null;
  if (event === "split_tunnel_updated") return { requestId, ok: true, text: null };
  return { requestId, ok: false, text: splitTunnelErrorText(p as SplitTunnelErrorContext) };
}

export const invalidRouteCode = "split_tunnel_invalid_route";

// A timer that can be cancelled; tests pass a fake clock.
export type Schedule = (ms: number, run: () => void) => () => void;
export const realSchedule: Schedule = (ms, run) => {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
};

// --- Fallback retry ---------------------------------------------------------------------------

export interface RetryDeps {
  update(): Promise<number>;
  onSuccess(): void;
  onFailure(): void;
  log(line: string): void;
  changed(): void;
}

export class FallbackRetry {
  retrying = false;
  private id: number | null = null;
  private run = 0;
  // request id -> ok, answers that came before their id.
  private early = new Map<number, boolean>();

  constructor(private readonly deps: RetryDeps) {}

  retry(): void {
    if (this.retrying) return;
    const run = ++this.run;
    this.retrying = true;
    this.id = null;
    this.early.clear();
    this.deps.changed();
    this.deps.update().then(
      (id) => {
        if (run !== this.run || !this.retrying) return;
        this.id = id;
        const ok = this.early.get(id);
        this.early.clear();
        if (ok !== undefined) this.finish(ok);
      },
      (error: unknown) => {
        if (run !== this.run || !this.retrying) return;
        this.deps.log(`[SplitTunnelFallback] retry failed: ${errorText(error)}`);
        this.end();
        this.deps.onFailure();
      },
    );
  }

  // Every split-tunnel answer the page receives; true when it was this retry's.
  settle(requestId: number | null, ok: boolean): boolean {
    if (!this.retrying || requestId === null) return false;
    if (this.id === null) {
      this.early.set(requestId, ok);
      return false;
    }
    if (requestId !== this.id) return false;
    this.finish(ok);
    return true;
  }

  // The fallback is gone: nothing is being retried any more.
  fallbackGone(): void {
    if (this.retrying) this.end();
  }

  private finish(ok: boolean): void {
    this.end();
    if (ok) this.deps.onSuccess();
  }

  private end(): void {
    this.run++;
    this.retrying = false;
    this.id = null;
    this.early.clear();
    this.deps.changed();
  }
}

// --- Automatic apply --------------------------------------------------------------------------

export const applyWaitMs = 800;

export interface ApplyDeps {
  update(): Promise<number>;
  onSuccess(): void;
  changed(): void;
  log(line: string): void;
  schedule: Schedule;
}

export class AutoApply {
  pending = false;
  error: string | null = null;
  private sequence = 0;
  private applied: string | null = null;
  private seen: string | null = null;
  private cancelWait: (() => void) | null = null;
  // request id -> the answer that came before its id.
  private early = new Map<number, SplitTunnelAnswer>();
  // request id -> the sequence number of the apply that made it.
  private awaiting = new Map<number, number>();
  private lastBackendError: string | null = null;
  private current: string | null = null;

  constructor(private readonly deps: ApplyDeps) {}

  get scheduled(): boolean {
    return this.cancelWait !== null;
  }

  // Every render: the options' fingerprint and whether an update call is in flight.
  observe(fingerprint: string, updating: boolean): void {
    this.current = fingerprint;
    if (this.applied === null) {
      this.applied = this.seen = fingerprint;
      return;
    }
    const changed = fingerprint !== this.seen;
    this.seen = fingerprint;
    if (fingerprint === this.applied) return this.cancel();
    if (updating) return;
    if (changed || !this.scheduled) this.wait();
  }

  // Leaving the page: a scheduled apply runs at once.
  flush(): void {
    if (this.scheduled) this.apply();
  }

  apply(): void {
    this.cancel();
    const sequence = ++this.sequence;
    if (this.current !== null) this.applied = this.current;
    this.error = null;
    this.pending = true;
    this.lastBackendError = null;
    this.deps.changed();
    this.deps.update().then(
      (id) => {
        const early = this.early.get(id);
        if (early) {
          this.early.delete(id);
          this.outcome(sequence, early);
        } else this.awaiting.set(id, sequence);
      },
      (error: unknown) => {
        if (sequence !== this.sequence) return;
        const text = errorText(error);
        this.deps.log(`[VpnSettings] update_split_tunnel failed: ${text}`);
        this.pending = false;
        this.error =
          this.lastBackendError ??
          (text.includes(invalidRouteCode) ? textOf("stInvalidRouteUpdate") : textOf("stUpdateFailed"));
        this.deps.changed();
      },
    );
  }

  // A split-tunnel answer the fallback retry did not take.
  answer(a: SplitTunnelAnswer): void {
    if (!a.ok && a.text !== null && this.pending) this.lastBackendError = a.text;
    if (a.requestId === null) {
      if (!a.ok) {
        this.error = a.text;
        this.deps.changed();
      }
      return;
    }
    const sequence = this.awaiting.get(a.requestId);
    if (sequence === undefined) {
      if (this.pending) this.early.set(a.requestId, a);
      return;
    }
    this.awaiting.delete(a.requestId);
    this.outcome(sequence, a);
  }

  // The tunnel came up: an old apply error no longer describes it.
  connected(): void {
    if (!this.pending && this.error !== null) {
      this.error = null;
      this.deps.changed();
    }
  }

  dispose(): void {
    this.cancel();
  }

  private outcome(sequence: number, a: SplitTunnelAnswer): void {
    if (sequence !== this.sequence) return;
    this.pending = false;
    this.error = a.ok ? null : a.text;
    this.deps.changed();
    if (a.ok) this.deps.onSuccess();
  }

  private wait(): void {
    this.cancel();
    this.cancelWait = this.deps.schedule(applyWaitMs, () => {
      this.cancelWait = null;
      this.apply();
    });
  }

  private cancel(): void {
    this.cancelWait?.();
    this.cancelWait = null;
  }
}
