// The wizard's Windows Game Mode check and its one-click switch-off. The service turns Game Mode
// off and answers with `disable_game_mode_finished`, or `optimizer_failed` for the operation
// "disable_game_mode" (whose toast the shell's service connection shows); the status is then
// read again, so what the card says is always what Windows reports.
import { invoke, listen, type Release } from "../../shell/bridge/bridge";
import { invokeWithServiceRetry } from "../../shell/bridge/retry";

export interface GameModeState {
  checking: boolean;
  // The last value read; off until a check answers.
  enabled: boolean;
  // A check has finished (answered or failed).
  checked: boolean;
  disabling: boolean;
  // The service reported that turning Game Mode off failed.
  failed: boolean;
}

export type GameModeNotice = "disabled" | "disableFailed";

export interface GameModeDeps {
  check(): Promise<unknown>;
  disable(): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Release>;
  notify(notice: GameModeNotice): void;
  logError(message: string, error: unknown): void;
}

export const bridgeGameModeDeps = (notify: (notice: GameModeNotice) => void): GameModeDeps => ({
  check: () => invoke("check_game_mode_enabled"),
  disable: () => invokeWithServiceRetry("optimizer_action", { action: "disable_game_mode" }, { maxRetries: 3 }),
  listen: (event, handler) => listen(event, (e) => handler(e.payload)),
  notify,
  logError: (message, error) => console.error(message, error),
});

export class GameModeCheck {
  private state: GameModeState = { checking: false, enabled: false, checked: false, disabling: false, failed: false };
  private readonly observers = new Set<() => void>();
  private releases: Promise<Release>[] = [];
  private open = false;
  // Only the newest check's answer counts.
  private checks = 0;

  constructor(private readonly deps: GameModeDeps) {}

  readonly snapshot = (): GameModeState => this.state;
  readonly subscribe = (observer: () => void): (() => void) => {
    this.observers.add(observer);
    return () => this.observers.delete(observer);
  };

  mount(): void {
    this.open = true;
    this.releases = [
      this.deps.listen("optimizer_failed", (payload) => {
        const operation =
          typeof payload === "object" && payload !== null ? (payload as { operation?: unknown }).operation : undefined;
        if (operation === "disable_game_mode") this.set({ failed: true, disabling: false });
      }),
      this.deps.listen("disable_game_mode_finished", () => void this.finished()),
    ];
    void this.check();
  }

  unmount(): void {
    this.open = false;
    for (const r of this.releases.splice(0))
      void r.then(
        (release) => release(),
        () => {},
      );
  }

  async check(): Promise<void> {
    const n = ++this.checks;
    this.set({ checking: true });
    try {
      const enabled = await this.deps.check();
      if (n === this.checks) this.set({ enabled: enabled === true });
    } catch (error) {
      this.deps.logError("Failed to check Game Mode status:", error);
    } finally {
      if (n === this.checks) this.set({ checking: false, checked: true });
    }
  }

  async disable(): Promise<void> {
    if (this.state.disabling) return;
    this.set({ disabling: true, failed: false });
    try {
      await this.deps.disable();
    } catch {
      // The call never reached the service: nothing to wait for.
      this.set({ disabling: false });
    }
  }

  private async finished(): Promise<void> {
    const n = ++this.checks;
    this.set({ checking: true });
    try {
      const enabled = (await this.deps.check()) === true;
      if (n !== this.checks) return;
      this.set({ enabled });
      if (!this.state.failed) this.deps.notify(enabled ? "disableFailed" : "disabled");
    } catch (error) {
      this.deps.logError("Failed to check Game Mode status:", error);
      if (!this.state.failed) this.deps.notify("disableFailed");
    } finally {
      if (n === this.checks) this.set({ checking: false, checked: true });
      this.set({ disabling: false });
    }
  }

  private set(patch: Partial<GameModeState>): void {
    if (!this.open) return;
    this.state = { ...this.state, ...patch };
    for (const o of this.observers) o();
  }
}
