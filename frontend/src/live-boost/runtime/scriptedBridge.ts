// A bridge for the runtime sources' tests: answers by command (or held until the test releases
// them), events the test sends, and the log lines written.
import type { RuntimeBridge } from "./bridge";

type Answer = (args: Record<string, unknown>) => unknown;

export class ScriptedBridge implements RuntimeBridge {
  readonly answers = new Map<string, Answer>();
  readonly held: { cmd: string; args: Record<string, unknown>; resolve(v: unknown): void; reject(e: unknown): void }[] =
    [];
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  readonly handlers = new Map<string, (e: { payload: unknown }) => void>();
  readonly log: string[] = [];
  listenFailures = 0;

  answer(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    if (cmd === "log_message") {
      this.log.push(String(args.message));
      return Promise.resolve(null);
    }
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    if (answer) {
      try {
        return Promise.resolve(answer(args));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    return new Promise((resolve, reject) => this.held.push({ cmd, args, resolve, reject }));
  }

  async listen(event: string, handler: (e: { payload: unknown }) => void) {
    if (this.listenFailures > 0) {
      this.listenFailures--;
      throw new Error("listen refused");
    }
    this.handlers.set(event, handler);
    return async () => void this.handlers.delete(event);
  }

  wait(ms: number): Promise<void> {
    return new Promise((r) => setTimeout(r, ms));
  }

  send(event: string, payload: unknown = null): void {
    this.handlers.get(event)?.({ payload });
  }

  sent(cmd: string): number {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }

  take(cmd: string) {
    const i = this.held.findIndex((h) => h.cmd === cmd);
    if (i < 0) throw new Error(`no held ${cmd}`);
    return this.held.splice(i, 1)[0]!;
  }
}
