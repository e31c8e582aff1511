// The service's two background actors as the front-end follows them: Background Isolation and
// Service Control. A release that keeps failing shows as releasing for one window of 15 s, not
// for as long as the service keeps retrying; a finished release shows for 4 s.
import {
  layoutConstraintReasons,
  type BackgroundIsolationLayoutConstraint as LayoutConstraint,
  type BackgroundIsolationPreset,
  type BackgroundIsolationUpdate,
  type ServiceControlUpdate,
  type LayoutConstraintReason,
} from "../../contract/live_boost";
import type { Release } from "../../shell/bridge/bridge";
import { count, failureText, isDoc, logTo, Observed, textList, type RuntimeBridge } from "./bridge";

export const releaseWindowMs = 15000;
export const finishedShownMs = 4000;

// With the release window's phase, which only the front-end knows.
export interface BackgroundIsolationState extends BackgroundIsolationUpdate {
  isReleasing: boolean;
}
export interface ServiceControlState extends ServiceControlUpdate {
  isReleasing: boolean;
}

export const idleIsolation: BackgroundIsolationState = {
  active: false,
  isolated: [],
  cpuSetMasks: [],
  serviceCpuSetMasks: [],
  cleared: false,
  clearedFailed: 0,
  unresolvedCount: 0,
  preset: "disabled",
  layoutConstraint: null,
  isReleasing: false,
};
export const idleServiceControl: ServiceControlState = {
  active: false,
  stopped: [],
  restored: false,
  restoredFailed: 0,
  isReleasing: false,
};

function constraintOf(v: unknown): LayoutConstraint | null {
  if (!isDoc(v) || !layoutConstraintReasons.includes(v.reason as LayoutConstraintReason)) return null;
  const { physicalCoreCount: cores, selectedLogicalCount: selected } = v;
  if (!Number.isInteger(cores) || (cores as number) <= 0 || !Number.isInteger(selected) || (selected as number) < 0)
    return null;
  return {
    reason: v.reason as LayoutConstraintReason,
    physicalCoreCount: cores as number,
    selectedLogicalCount: selected as number,
  };
}

const presets: readonly BackgroundIsolationPreset[] = ["standard", "creator", "extreme", "custom"];

export function isolationOf(payload: unknown): BackgroundIsolationState {
  const p = isDoc(payload) ? payload : {};
  return {
    active: p.active === true,
    isolated: textList(p.isolated),
    cpuSetMasks: textList(p.cpuSetMasks),
    serviceCpuSetMasks: textList(p.serviceCpuSetMasks),
    cleared: p.cleared === true,
    clearedFailed: count(p.clearedFailed),
    unresolvedCount: count(p.unresolvedCount),
    preset: presets.includes(p.preset as BackgroundIsolationPreset)
      ? (p.preset as BackgroundIsolationPreset)
      : "disabled",
    layoutConstraint: constraintOf(p.layoutConstraint),
    isReleasing: false,
  };
}

export function serviceControlOf(payload: unknown): ServiceControlState {
  const p = isDoc(payload) ? payload : {};
  return {
    active: p.active === true,
    stopped: textList(p.stopped),
    restored: p.restored === true,
    restoredFailed: count(p.restoredFailed),
    isReleasing: false,
  };
}

// idle -> armed (for its length) -> expired; back to idle on a payload without failures.
class ReleaseWindow {
  private phase: "idle" | "armed" | "expired" = "idle";
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(private readonly onExpire: () => void) {}

  // Whether a failing payload shows as releasing.
  failing(): boolean {
    if (this.phase === "idle") {
      this.phase = "armed";
      this.timer = setTimeout(() => {
        this.timer = null;
        this.phase = "expired";
        this.onExpire();
      }, releaseWindowMs);
    }
    return this.phase === "armed";
  }

  reset(): void {
    this.stop();
    this.phase = "idle";
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

interface Connection {
  initialCheckComplete: boolean;
  isConnected: boolean;
}

abstract class ActorSource<T> extends Observed<T> {
  protected open = false;
  private mounts = 0;
  private release: Release | null = null;
  protected eventArrived = false;
  private finishedTimer: ReturnType<typeof setTimeout> | null = null;
  protected readonly window = new ReleaseWindow(() => this.open && this.publish({ ...this.state, isReleasing: false }));

  constructor(
    protected readonly bridge: RuntimeBridge,
    initial: T,
    private readonly names: { event: string; get: string; tag: string },
  ) {
    super(initial);
  }

  async mount(): Promise<void> {
    const mount = ++this.mounts;
    this.open = true;
    const current = () => this.open && mount === this.mounts;
    try {
      const release = await this.bridge.listen(this.names.event, (e) => {
        if (!current()) return;
        this.eventArrived = true;
        this.take(e.payload);
      });
      if (!current()) return void release();
      this.release = release;
    } catch (error) {
      logTo(this.bridge, failureText(`${this.names.tag} failed to listen for updates: `, error));
    }
    if (!current()) return;
    const before = this.hydrateStamp();
    try {
      const answer = await this.bridge.invoke(this.names.get);
      if (current() && !this.eventArrived) this.publish(this.hydrated(answer, before));
    } catch (error) {
      if (current()) logTo(this.bridge, failureText(`${this.names.tag} failed to hydrate state: `, error));
    }
  }

  unmount(): void {
    this.mounts++;
    this.open = false;
    if (this.release) void this.release();
    this.release = null;
    this.window.reset();
    this.stopFinished();
  }

  protected abstract take(payload: unknown): void;
  protected abstract hydrated(answer: unknown, stamp: number): T;
  protected hydrateStamp(): number {
    return 0;
  }

  // A finished release is shown for a while, then reset when `still` holds.
  protected showFinished(still: (s: T) => boolean, reset: (s: T) => T): void {
    this.stopFinished();
    this.finishedTimer = setTimeout(() => {
      this.finishedTimer = null;
      if (this.open && still(this.state)) this.publish(reset(this.state));
    }, finishedShownMs);
  }

  // Whether a finished release is being shown and its time is not yet over.
  protected showingFinished(): boolean {
    return this.finishedTimer !== null;
  }

  private stopFinished(): void {
    if (this.finishedTimer !== null) clearTimeout(this.finishedTimer);
    this.finishedTimer = null;
  }
}

// A cleared release with nothing left isolated, failing or unresolved.
function releasedQuietly(s: BackgroundIsolationState): boolean {
  return s.cleared && !s.active && s.isolated.length === 0 && s.clearedFailed === 0 && s.unresolvedCount === 0;
}

export class BackgroundIsolationSource extends ActorSource<BackgroundIsolationState> {
  private disconnects = 0;
  private disconnected = false;
  private clearedWithUnresolved = false;

  constructor(bridge: RuntimeBridge) {
    super(bridge, idleIsolation, {
      event: "background_isolation_update",
      get: "get_background_isolation_state",
      tag: "[useBackgroundIsolation]",
    });
  }

  // The shell's connection state: once its first check is done, a lost service empties the masks.
  setConnection({ initialCheckComplete, isConnected }: Connection): void {
    const disconnected = initialCheckComplete && !isConnected;
    if (disconnected && !this.disconnected) {
      this.disconnects++;
      this.publish({ ...this.state, cpuSetMasks: [], serviceCpuSetMasks: [] });
    }
    this.disconnected = disconnected;
  }

  protected override hydrateStamp(): number {
    return this.disconnects;
  }

  protected hydrated(answer: unknown, stamp: number): BackgroundIsolationState {
    const state = { ...isolationOf(answer), cleared: false, isReleasing: false };
    return this.disconnected || stamp !== this.disconnects
      ? { ...state, cpuSetMasks: [], serviceCpuSetMasks: [] }
      : state;
  }

  protected take(payload: unknown): void {
    let next = isolationOf(payload);
    if (this.disconnected) next = { ...next, cpuSetMasks: [], serviceCpuSetMasks: [] };
    let keptShown = false;
    if (next.cleared) this.clearedWithUnresolved = next.unresolvedCount > 0;
    else if (this.clearedWithUnresolved && next.unresolvedCount === 0) {
      next = { ...next, cleared: true };
      this.clearedWithUnresolved = false;
    } else if (this.showingFinished() && this.state.cleared && releasedQuietly({ ...next, cleared: true })) {
      // The service answers every further plan without work with a status that no longer says
      // cleared; while nothing is isolated or failing, the release stays shown for its full time.
      next = { ...next, cleared: true };
      keptShown = true;
    }
    if (!next.active && next.clearedFailed > 0) next.isReleasing = this.window.failing();
    else this.window.reset();
    this.publish(next);
    if (next.cleared && !keptShown) this.showFinished(releasedQuietly, (s) => ({ ...s, cleared: false }));
  }
}

export class ServiceControlSource extends ActorSource<ServiceControlState> {
  constructor(bridge: RuntimeBridge) {
    super(bridge, idleServiceControl, {
      event: "service_control_update",
      get: "get_service_control_state",
      tag: "[useServiceControl]",
    });
  }

  protected hydrated(answer: unknown): ServiceControlState {
    return { ...serviceControlOf(answer), restored: false, isReleasing: false };
  }

  protected take(payload: unknown): void {
    const next = serviceControlOf(payload);
    if (!next.active && next.stopped.length > 0 && next.restoredFailed > 0) next.isReleasing = this.window.failing();
    else this.window.reset();
    this.publish(next);
    if (next.restored)
      this.showFinished(
        (s) => s.restored && !s.active && s.stopped.length === 0,
        (s) => ({ ...s, restored: false }),
      );
  }
}
