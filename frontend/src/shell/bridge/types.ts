// The bridge object the shell injects at document start (both carriers define the same one),
// and the page globals the back-end sets before any page script runs.

export interface EventEnvelope<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface ShellBridge {
  readonly label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  // Resolves to the release of this subscription.
  listen(event: string, handler: (e: EventEnvelope) => void): Promise<() => void>;
  unlisten(hid: number): void;
  emit(event: string, payload?: unknown): void;
  emitTo(target: string, event: string, payload?: unknown): void;
}

// What the browser tests collect: one mark per reply and event as it reaches the page.
export interface ArrivalMark {
  kind: "reply" | "event";
  name: string;
  at: number;
}

declare global {
  // eslint-disable-next-line no-var
  var __VEXA_BRIDGE__: ShellBridge | undefined;
  // eslint-disable-next-line no-var
  var __VEXA_WINDOW_LABEL__: string | undefined;
  // eslint-disable-next-line no-var
  var __VEXA_MAIN_WINDOW_GENERATION__: number | undefined;
  // eslint-disable-next-line no-var
  var __VEXA_ARTWORK_BOOTSTRAP__: unknown;
  // eslint-disable-next-line no-var
  var __VEXA_FONT_BOOTSTRAP__: unknown;
  // Present only when a test harness asked for arrival marks.
  // eslint-disable-next-line no-var
  var __VEXA_BRIDGE_MARKS__: ArrivalMark[] | undefined;
}
