// The "Next steps" flow after a successful run: restart (VEXA arranges to start again and picks
// the flow up after the reboot), optimizer checks, Zuzi Vizur. The flow's record lives in the
// report store's `postOptimization`, so it survives the restart; every asynchronous step checks
// that the record is still the same flow (same `startedAt`) before it writes.
import { createStore } from "zustand/vanilla";
import { errorText } from "../shell/bridge/errors";
import { isPostOptimizationExpired, type PostOptimization } from "./stores";

export const restartDelaySeconds = 30;
export const rebootMarginMs = 60_000;
export const countdownTickMs = 250;

export const nextStepsTexts = {
  prepareRestart: "nsRestartFailed",
  cancelFailed: "nsCancelFailed",
  abortFailed: "nsAbortFailed",
  restoreFailed: "nsRestoreFailed",
  enableFailed: "nsEnableFailed",
  bootTimeFailed: "nsBootTimeFailed",
} as const;
export type NextStepsText = (typeof nextStepsTexts)[keyof typeof nextStepsTexts];

export interface Autostart {
  enable(): Promise<void>;
  disable(): Promise<void>;
  isEnabled(): Promise<boolean>;
}

export interface NextStepsDeps {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  autostart: Autostart;
  // `set_flag` and the option store.
  writeFlag(key: "windowsStartup" | "startMinimized", value: boolean): Promise<void>;
  startMinimized(): boolean;
  record(): PostOptimization | null;
  setRecord(post: PostOptimization | null): void;
  setPendingRestart(pending: boolean): void;
  navigate(path: string): void;
  now(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  // A failure the user sees (danger toast) and the log line beside it.
  fail(text: NextStepsText): void;
  log(line: string): void;
}

export interface NextStepsState {
  restarting: boolean;
  busy: boolean;
  error: boolean;
  retry: number;
  secondsLeft: number;
}

export const rebootedSince = (post: PostOptimization, bootMs: number) =>
  bootMs - Date.parse(post.bootTimeAtStart) > rebootMarginMs;

export class NextStepsFlow {
  readonly state = createStore<NextStepsState>(() => ({
    restarting: false,
    busy: false,
    error: false,
    retry: 0,
    secondsLeft: restartDelaySeconds,
  }));
  private ticker: unknown = null;
  private deadline = 0;
  private resumeSeq = 0;
  private operations = 0;

  constructor(private readonly deps: NextStepsDeps) {}

  dispose(): void {
    this.stopCountdown();
  }

  private async bootTimeMs(): Promise<number> {
    const text = await this.deps.invoke("get_system_boot_time");
    const ms = typeof text === "string" ? Date.parse(text) : Number.NaN;
    if (Number.isNaN(ms)) throw new Error(`invalid boot time: ${JSON.stringify(text)}`);
    return ms;
  }

  private same(startedAt: string): PostOptimization | null {
    const post = this.deps.record();
    return post && post.startedAt === startedAt ? post : null;
  }

  // Writes the changes only into the same flow; false when it was replaced or ended.
  private patch(startedAt: string, changes: Partial<PostOptimization>): boolean {
    const post = this.same(startedAt);
    if (!post) return false;
    this.deps.setRecord({ ...post, ...changes });
    return true;
  }

  private remove(startedAt: string): void {
    if (!this.same(startedAt)) return;
    this.stopCountdown();
    this.deps.setRecord(null);
  }

  private async operation<T>(body: () => Promise<T>): Promise<T> {
    this.operations++;
    this.state.setState({ busy: true });
    try {
      return await body();
    } finally {
      this.operations--;
      if (this.operations === 0) this.state.setState({ busy: false });
    }
  }

  get inFlight(): boolean {
    return this.operations > 0;
  }

  // Autostart as it was before the restart was armed, then both options.
  private async restoreSettings(
    post: Pick<PostOptimization, "autostartWasEnabled" | "startMinimizedWasEnabled">,
  ): Promise<void> {
    if (post.autostartWasEnabled) await this.deps.autostart.enable();
    else await this.deps.autostart.disable();
    await this.deps.writeFlag("windowsStartup", post.autostartWasEnabled);
    await this.deps.writeFlag("startMinimized", post.startMinimizedWasEnabled);
  }

  private async restoreOrFail(post: PostOptimization): Promise<boolean> {
    try {
      await this.restoreSettings(post);
      return true;
    } catch (error) {
      this.deps.log(`Failed to restore startup settings: ${errorText(error)}`);
      this.deps.fail(nextStepsTexts.restoreFailed);
      return false;
    }
  }

  // Cancels a pending restart unless the PC already rebooted, then restores the settings.
  private async disarm(post: PostOptimization): Promise<boolean> {
    let rebooted = false;
    try {
      rebooted = rebootedSince(post, await this.bootTimeMs());
    } catch (error) {
      this.deps.log(`Failed to read the boot time: ${errorText(error)}`);
    }
    if (!rebooted) {
      try {
        await this.deps.invoke("abort_system_restart");
      } catch (error) {
        this.deps.log(`Failed to cancel the restart: ${errorText(error)}`);
        this.deps.fail(nextStepsTexts.abortFailed);
        return false;
      }
    }
    return this.restoreOrFail(post);
  }

  private startCountdown(): void {
    this.stopCountdown();
    this.deadline = this.deps.now() + restartDelaySeconds * 1000;
    const tick = () => {
      const left = Math.max(0, Math.ceil((this.deadline - this.deps.now()) / 1000));
      this.state.setState({ secondsLeft: left });
      this.ticker = this.deps.setTimer(tick, countdownTickMs);
    };
    this.state.setState({ restarting: true, secondsLeft: restartDelaySeconds });
    this.ticker = this.deps.setTimer(tick, countdownTickMs);
  }

  private stopCountdown(): void {
    if (this.ticker !== null) this.deps.clearTimer(this.ticker);
    this.ticker = null;
    this.state.setState({ restarting: false });
  }

  restartNow(): Promise<void> {
    return this.operation(async () => {
      const post = this.deps.record();
      if (!post) return;
      let boot: number;
      let wasEnabled: boolean;
      try {
        boot = await this.bootTimeMs();
        wasEnabled = await this.deps.autostart.isEnabled();
      } catch (error) {
        this.deps.log(`Failed to prepare restart: ${errorText(error)}`);
        this.deps.fail(nextStepsTexts.prepareRestart);
        return;
      }
      const remembered = post.restartArmed
        ? { autostartWasEnabled: post.autostartWasEnabled, startMinimizedWasEnabled: post.startMinimizedWasEnabled }
        : { autostartWasEnabled: wasEnabled, startMinimizedWasEnabled: this.deps.startMinimized() };
      if (
        !this.patch(post.startedAt, {
          ...remembered,
          restartArmed: true,
          bootTimeAtStart: new Date(boot).toISOString(),
        })
      )
        return;
      try {
        if (!wasEnabled) await this.deps.autostart.enable();
        await this.deps.writeFlag("windowsStartup", true);
        await this.deps.writeFlag("startMinimized", false);
        await this.deps.invoke("restart_system", { delaySeconds: restartDelaySeconds });
      } catch (error) {
        this.deps.log(`Failed to restart the system: ${errorText(error)}`);
        await this.restoreSettings(remembered).catch((e: unknown) =>
          this.deps.log(`Failed to restore startup settings: ${errorText(e)}`),
        );
        this.patch(post.startedAt, { restartArmed: false });
        this.deps.fail(nextStepsTexts.prepareRestart);
        return;
      }
      if (!this.same(post.startedAt)) {
        // The flow was replaced meanwhile: nothing may restart on its behalf.
        await this.deps
          .invoke("abort_system_restart")
          .catch((e: unknown) => this.deps.log(`Failed to cancel the restart: ${errorText(e)}`));
        await this.restoreSettings(remembered).catch((e: unknown) =>
          this.deps.log(`Failed to restore startup settings: ${errorText(e)}`),
        );
        return;
      }
      this.startCountdown();
    });
  }

  cancelRestart(): Promise<void> {
    return this.operation(async () => {
      try {
        await this.deps.invoke("abort_system_restart");
      } catch (error) {
        this.deps.log(`Failed to cancel the restart: ${errorText(error)}`);
        this.deps.fail(nextStepsTexts.cancelFailed);
        return;
      }
      this.stopCountdown();
      const post = this.deps.record();
      if (!post?.restartArmed) return;
      if (!(await this.restoreOrFail(post))) return;
      this.patch(post.startedAt, { restartArmed: false });
    });
  }

  skipRestart(): Promise<void> {
    return this.operation(async () => {
      const post = this.deps.record();
      if (!post) return;
      if (!post.restartArmed) {
        this.patch(post.startedAt, { step: 2 });
        return;
      }
      if (!(await this.disarm(post))) return;
      this.stopCountdown();
      this.patch(post.startedAt, { restartArmed: false, step: 2 });
    });
  }

  // Checks the flow whenever its record (or the retry counter) changes while the store is ready.
  async resume(): Promise<void> {
    const seq = ++this.resumeSeq;
    const post = this.deps.record();
    if (!post) {
      this.state.setState({ error: false });
      return;
    }
    if (isPostOptimizationExpired(post, this.deps.now())) {
      if (!post.restartArmed) {
        this.remove(post.startedAt);
        return;
      }
      const ok = await this.operation(() => this.disarm(post));
      if (seq !== this.resumeSeq) return;
      if (ok) this.remove(post.startedAt);
      this.state.setState({ error: !ok });
      return;
    }
    let boot: number;
    try {
      boot = await this.bootTimeMs();
    } catch (error) {
      this.deps.log(`Failed to read the boot time: ${errorText(error)}`);
      if (seq === this.resumeSeq && post.restartArmed) this.deps.fail(nextStepsTexts.bootTimeFailed);
      if (seq === this.resumeSeq) this.state.setState({ error: post.restartArmed });
      return;
    }
    if (seq !== this.resumeSeq) return;
    if (!rebootedSince(post, boot)) {
      // Armed and not rebooted yet: the restart is on its way.
      this.state.setState({
        error: false,
        busy: this.inFlight || (post.restartArmed && !this.state.getState().restarting),
      });
      return;
    }
    if (!post.restartArmed && post.step !== 1) {
      this.state.setState({ error: false });
      return;
    }
    if (post.restartArmed) {
      const restored = await this.operation(() => this.restoreOrFail(post));
      if (seq !== this.resumeSeq && !this.same(post.startedAt)) return;
      if (!restored) {
        this.state.setState({ error: true });
        return;
      }
    }
    this.deps.setPendingRestart(false);
    this.stopCountdown();
    this.state.setState({ error: false, busy: this.inFlight });
    this.patch(post.startedAt, { restartArmed: false, step: post.step === 1 ? 2 : post.step });
  }

  retry(): void {
    this.state.setState((s) => ({ retry: s.retry + 1, error: false }));
  }

  continueToStep3(): void {
    const post = this.deps.record();
    if (post) this.patch(post.startedAt, { step: 3 });
  }

  enableChecks(): Promise<void> {
    return this.operation(async () => {
      const post = this.deps.record();
      if (!post) return;
      try {
        await this.deps.invoke("enable_optimizer_scheduler");
      } catch (error) {
        this.deps.log(`Failed to enable optimizer checks: ${errorText(error)}`);
        this.deps.fail(nextStepsTexts.enableFailed);
        return;
      }
      // The scheduler's "on" state arrives with the back-end's own store write.
      this.patch(post.startedAt, { step: 3 });
    });
  }

  setUpLiveBoost(): Promise<void> {
    return this.operation(async () => {
      const post = this.deps.record();
      if (!post) return;
      if (post.restartArmed && !(await this.disarm(post))) return;
      let rebooted = false;
      try {
        rebooted = rebootedSince(post, await this.bootTimeMs());
      } catch (error) {
        this.deps.log(`Failed to read the boot time: ${errorText(error)}`);
      }
      this.deps.setPendingRestart(!rebooted);
      this.remove(post.startedAt);
      this.deps.navigate("/live-boost?context=from_optimizer");
    });
  }

  // Closing: an armed flow is disarmed first and removed only when that worked.
  async close(then?: string): Promise<void> {
    const post = this.deps.record();
    if (!post) return;
    if (!post.restartArmed || this.inFlight) {
      this.remove(post.startedAt);
    } else {
      const ok = await this.operation(() => this.disarm(post));
      if (!ok) return;
      this.remove(post.startedAt);
    }
    if (then) this.deps.navigate(then);
  }
}
