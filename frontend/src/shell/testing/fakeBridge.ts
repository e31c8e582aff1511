// A stand-in for the shell's injected bridge object in unit tests: records every call and
// answers from a per-command handler.
import { resetBridgeForTests } from "../bridge/bridge";
import type { EventEnvelope, ShellBridge } from "../bridge/types";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export type Answer = (args: Record<string, unknown>) => unknown;

export class FakeBridge implements ShellBridge {
  readonly label: string;
  readonly calls: Call[] = [];
  readonly emitted: { event: string; payload: unknown; target: string | null }[] = [];
  private readonly answers = new Map<string, Answer>();
  private readonly handlers = new Map<number, { event: string; handler: (e: EventEnvelope) => void }>();
  private nextHid = 1;

  constructor(label = "main") {
    this.label = label;
    this.answer("log_message", () => null);
  }

  answer(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    if (!answer) throw `Command ${cmd} not found`;
    return answer(args);
  }

  async listen(event: string, handler: (e: EventEnvelope) => void): Promise<() => void> {
    const hid = this.nextHid++;
    this.handlers.set(hid, { event, handler });
    return () => this.unlisten(hid);
  }

  unlisten(hid: number): void {
    this.handlers.delete(hid);
  }

  emit(event: string, payload?: unknown): void {
    this.emitted.push({ event, payload, target: null });
  }

  emitTo(target: string, event: string, payload?: unknown): void {
    this.emitted.push({ event, payload, target });
  }

  // The back-end sends an event to this window.
  deliver(event: string, payload: unknown): void {
    for (const [hid, h] of this.handlers) if (h.event === event) h.handler({ event, id: hid, payload });
  }

  listenerCount(event: string): number {
    return [...this.handlers.values()].filter((h) => h.event === event).length;
  }

  logged(): string[] {
    return this.calls.filter((c) => c.cmd === "log_message").map((c) => String(c.args.message));
  }

  commands(): Call[] {
    return this.calls.filter((c) => c.cmd !== "log_message");
  }
}

export function installFakeBridge(label = "main"): FakeBridge {
  const bridge = new FakeBridge(label);
  globalThis.__VEXA_BRIDGE__ = bridge;
  resetBridgeForTests();
  return bridge;
}

export function removeFakeBridge(): void {
  delete globalThis.__VEXA_BRIDGE__;
  resetBridgeForTests();
}

// Lets pending promise callbacks run.
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
