// The moment a game closes, smoothed: the service restores services and releases processes in
// several steps, and the view holds one "tearing down" phase over them instead of flickering
// through each, until both actors are clean (or at the longest a minute).
import { longestTeardownMs, recentLossMs, teardownSettleMs } from "../store";
import type { ActiveGames, GameBoostState } from "./activeGames";
import type { BackgroundIsolationState, ServiceControlState } from "./actors";

export interface TeardownInput {
  enabled: boolean;
  games: ActiveGames;
  boostStates: Record<string, GameBoostState>;
  serviceControl: ServiceControlState;
  backgroundIsolation: BackgroundIsolationState;
}

export interface TeardownShown extends TeardownInput {
  phase: "idle" | "tearing_down";
}

type Snapshot = Omit<TeardownInput, "enabled">;

const gameCount = (i: TeardownInput) => Object.keys(i.games).length;

export function releaseSignal(now: TeardownInput, before: TeardownInput): boolean {
  const sc = now.serviceControl;
  const bi = now.backgroundIsolation;
  return (
    sc.isReleasing ||
    sc.restored ||
    (sc.restoredFailed > 0 && sc.stopped.length > 0) ||
    bi.isReleasing ||
    bi.cleared ||
    bi.clearedFailed > 0 ||
    bi.unresolvedCount > 0 ||
    (before.backgroundIsolation.active && !bi.active)
  );
}

export function actorsClean(i: TeardownInput): boolean {
  const sc = i.serviceControl;
  const bi = i.backgroundIsolation;
  return (
    !sc.isReleasing &&
    (sc.active || sc.stopped.length === 0) &&
    sc.restoredFailed === 0 &&
    !bi.isReleasing &&
    (bi.active || bi.isolated.length === 0) &&
    bi.clearedFailed === 0 &&
    bi.unresolvedCount === 0
  );
}

export class TeardownView {
  private last: TeardownInput;
  private phase: "idle" | "tearing_down" = "idle";
  private snapshot: Snapshot | null = null;
  private gameLostAt: number | null = null;
  private actorAt: number | null = null;
  private onset = 0;
  private settleTimer: ReturnType<typeof setTimeout> | null = null;
  private longestTimer: ReturnType<typeof setTimeout> | null = null;
  private stampTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    input: TeardownInput,
    private readonly onChange: () => void = () => {},
    private readonly now: () => number = Date.now,
  ) {
    this.last = input;
    if (input.enabled && gameCount(input) > 0) this.snapshot = snapshotOf(input);
  }

  // `notify` false: the caller shows the new view itself (only the timers report their changes).
  update(input: TeardownInput, notify = true): void {
    const before = this.last;
    this.last = input;
    const now = this.now();
    const n = gameCount(input);
    const lost = n < gameCount(before);
    if (!input.enabled) {
      this.endTeardown();
      this.gameLostAt = this.actorAt = null;
    } else if (this.phase === "idle") {
      const release = releaseSignal(input, before);
      if (lost) this.gameLostAt = now;
      if (release && gameCount(before) > 0) this.actorAt = now;
      if (n > gameCount(before)) this.gameLostAt = this.actorAt = null;
      const recent = (t: number | null) => t !== null && now - t < recentLossMs;
      if ((recent(this.gameLostAt) && release) || (this.gameLostAt !== null && recent(this.actorAt))) {
        this.phase = "tearing_down";
        this.onset = now;
        this.gameLostAt = this.actorAt = null;
        this.longestTimer = setTimeout(() => this.finish(), longestTeardownMs);
      } else {
        this.dropExpired(now);
      }
      if (this.phase === "idle" && this.gameLostAt === null && this.actorAt === null && !release && n > 0 && !lost)
        this.snapshot = snapshotOf(input);
    } else if (n > gameCount(before)) {
      this.endTeardown();
    }
    this.watchSettle();
    this.watchStamps();
    if (notify) this.onChange();
  }

  dispose(): void {
    for (const t of [this.settleTimer, this.longestTimer, this.stampTimer]) if (t !== null) clearTimeout(t);
    this.settleTimer = this.longestTimer = this.stampTimer = null;
  }

  view(): TeardownShown {
    const input = this.last;
    const now = this.now();
    const recentLoss = this.gameLostAt !== null && now - this.gameLostAt < recentLossMs;
    const tearing = this.phase === "tearing_down";
    const phase = tearing || (recentLoss && gameCount(input) === 0) ? "tearing_down" : "idle";
    const snap = this.snapshot;
    if ((tearing || recentLoss) && snap) {
      const boostStates: Record<string, GameBoostState> = {};
      for (const [id, s] of Object.entries(snap.boostStates)) boostStates[id] = { ...s, isBoosted: false };
      return {
        phase,
        enabled: input.enabled,
        games: snap.games,
        boostStates,
        serviceControl: { ...input.serviceControl, active: false, isReleasing: true, restored: false },
        backgroundIsolation: {
          ...input.backgroundIsolation,
          active: false,
          isReleasing: true,
          cleared: false,
          preset: snap.backgroundIsolation.preset,
          layoutConstraint: null,
        },
      };
    }
    const recentActor = this.actorAt !== null && now - this.actorAt < recentLossMs;
    const actors = recentActor && input.enabled && snap ? snap : input;
    return {
      phase,
      enabled: input.enabled,
      games: input.games,
      boostStates: input.boostStates,
      serviceControl: { ...actors.serviceControl, restored: false },
      backgroundIsolation: { ...actors.backgroundIsolation, cleared: false },
    };
  }

  private finish(): void {
    if (this.phase !== "tearing_down") return;
    this.endTeardown();
    this.onChange();
  }

  private endTeardown(): void {
    if (this.phase === "tearing_down") {
      this.phase = "idle";
      this.gameLostAt = this.actorAt = null;
      if (this.last.enabled && gameCount(this.last) > 0) this.snapshot = snapshotOf(this.last);
    }
    for (const t of [this.settleTimer, this.longestTimer]) if (t !== null) clearTimeout(t);
    this.settleTimer = this.longestTimer = null;
  }

  // 250 ms after both actors are clean, the tear-down ends; a change that is not clean waits on.
  private watchSettle(): void {
    const clean = this.phase === "tearing_down" && actorsClean(this.last);
    if (!clean && this.settleTimer !== null) {
      clearTimeout(this.settleTimer);
      this.settleTimer = null;
    } else if (clean && this.settleTimer === null) {
      this.settleTimer = setTimeout(() => {
        this.settleTimer = null;
        if (actorsClean(this.last)) this.finish();
      }, teardownSettleMs);
    }
  }

  // A recent stamp changes the view when it expires.
  private watchStamps(): void {
    if (this.stampTimer !== null) clearTimeout(this.stampTimer);
    this.stampTimer = null;
    const stamps = [this.gameLostAt, this.actorAt].filter((t): t is number => t !== null);
    if (stamps.length === 0) return;
    const due = Math.max(0, Math.min(...stamps) + recentLossMs - this.now());
    this.stampTimer = setTimeout(() => {
      this.stampTimer = null;
      this.dropExpired(this.now());
      this.watchStamps();
      this.onChange();
    }, due);
  }

  private dropExpired(now: number): void {
    if (this.gameLostAt !== null && now - this.gameLostAt >= recentLossMs) this.gameLostAt = null;
    if (this.actorAt !== null && now - this.actorAt >= recentLossMs) this.actorAt = null;
  }

  get currentPhase(): "idle" | "tearing_down" {
    return this.phase;
  }
}

function snapshotOf(i: TeardownInput): Snapshot {
  return {
    games: i.games,
    boostStates: i.boostStates,
    serviceControl: i.serviceControl,
    backgroundIsolation: i.backgroundIsolation,
  };
}
