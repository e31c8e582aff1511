// The service connection state of one main-window page tree. "Service connected" is shown as a
// toast (in the active language) when a connection comes back, never for the page's first
// connection, and at most once per 3000 ms.
import { textOf } from "../kit/texts";
import { errorDetail } from "./errors";

export type ConnectionStatus = "connected" | "reconnecting" | "disconnected";

export interface ConnectionState {
  status: ConnectionStatus;
  reconnectAttempts: number;
  initialCheckComplete: boolean;
  optimizerError: unknown;
}

export const toastWindowMs = 3000;
const toastSweepMs = 10000;
const toastStaleMs = 6000;

// Drops a toast whose key was shown less than 3000 ms ago.
export class ToastDeduplicator {
  private readonly lastByKey = new Map<string, number>();
  private lastSweep: number;
  constructor(private readonly now: () => number) {
    this.lastSweep = now();
  }
  admit(key: string): boolean {
    const t = this.now();
    if (t - this.lastSweep >= toastSweepMs) {
      for (const [k, at] of this.lastByKey) if (t - at > toastStaleMs) this.lastByKey.delete(k);
      this.lastSweep = t;
    }
    const last = this.lastByKey.get(key);
    if (last !== undefined && t - last < toastWindowMs) return false;
    this.lastByKey.set(key, t);
    return true;
  }
}

export interface ConnectionEffects {
  log(line: string): void;
  toast(text: string): void;
  now(): number;
}

export class ServiceConnectionMachine {
  state: ConnectionState = {
    status: "disconnected",
    reconnectAttempts: 0,
    initialCheckComplete: false,
    optimizerError: null,
  };
  private everConnected = false;
  private readonly toasts: ToastDeduplicator;

  constructor(private readonly effects: ConnectionEffects) {
    this.toasts = new ToastDeduplicator(effects.now);
  }

  // The answer of `get_service_connection_status` (or null when subscribing or the call failed).
  initial(connected: boolean | null, error?: unknown): ConnectionState {
    if (error !== undefined)
      this.effects.log(`ServiceConnection: failed to listen for connection events: ${errorDetail(error)}`);
    if (connected === true) {
      this.everConnected = true;
      this.state = { ...this.state, status: "connected", reconnectAttempts: 0 };
    } else if (connected === false) {
      this.state = { ...this.state, status: "disconnected", reconnectAttempts: 0 };
    }
    this.state = { ...this.state, initialCheckComplete: true };
    return this.state;
  }

  changed(connected: boolean): ConnectionState {
    if (connected) {
      if (this.state.status !== "connected") {
        this.effects.log("Service connected");
        if (this.everConnected && this.toasts.admit("service-connected"))
          this.effects.toast(textOf("serviceConnected"));
        this.everConnected = true;
      }
      this.state = { ...this.state, status: "connected", reconnectAttempts: 0 };
    } else if (this.state.status === "connected") {
      this.effects.log("Service disconnected - attempt 0");
      this.state = { ...this.state, status: "reconnecting", reconnectAttempts: this.state.reconnectAttempts + 1 };
    }
    return this.state;
  }
}

// The catalogue names of the optimizer's error texts by message id; the optimizer area fills it.
export const optimizerMessages = new Map<string, string>();

// The error text of a message id in the active language, or null for an id the table lacks.
export function optimizerMessageText(id: string): string | null {
  const name = optimizerMessages.get(id);
  return name === undefined ? null : textOf(name);
}

// The danger toast text for an `optimizer_failed` payload, or null: payloads a page marked as
// shown and "restore_points_unavailable" get none, nor a repeat of severity and message id
// within 3000 ms.
export function optimizerFailureToast(payload: unknown, shown: Set<unknown>, toasts: ToastDeduplicator): string | null {
  if (shown.has(payload) || typeof payload !== "object" || payload === null) return null;
  const { message_id, severity, technical_details } = payload as Record<string, unknown>;
  if (technical_details === "restore_points_unavailable") return null;
  const id = String(message_id ?? "");
  if (!toasts.admit(`${String(severity)}\u0000${id}`)) return null;
  return optimizerMessageText(id) ?? id;
}
