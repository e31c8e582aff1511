// The running processes as the Advanced view's tabs share them: one poll of
// `request_process_snapshot` at a time, 5 s after the last one settled, and only while the service
// is connected, the window is shown and some visible view has said it wants the list. Each change
// of those conditions starts a new polling generation; answers of an older one are dropped.
import { failureText, isDoc, logTo, Observed, type RuntimeBridge } from "../runtime/bridge";

export const snapshotPollMs = 5000;

export interface ProcessEntry {
  name: string;
  pid: number;
  working_set_bytes: number | null;
  executable_path: string | null;
  average_cpu_percent: number | null;
}

export type SnapshotStatus = "loading" | "ready" | "stale" | "unavailable";

export interface SnapshotState {
  processes: readonly ProcessEntry[];
  status: SnapshotStatus;
}

export interface PollConditions {
  initialCheckComplete: boolean;
  connected: boolean;
  visible: boolean;
}

export const invalidSnapshotText = "empty or invalid process snapshot payload";
const logPrefix = "[useActiveProcesses] request_process_snapshot failed: ";

const numberOrNull = (v: unknown) => v === null || (typeof v === "number" && Number.isFinite(v));
const textOrNull = (v: unknown) => v === null || typeof v === "string";

function isEntry(v: unknown): v is ProcessEntry {
  return (
    isDoc(v) &&
    typeof v.name === "string" &&
    typeof v.pid === "number" &&
    Number.isFinite(v.pid) &&
    numberOrNull(v.working_set_bytes) &&
    textOrNull(v.executable_path) &&
    numberOrNull(v.average_cpu_percent)
  );
}

// The list when it is a non-empty list of well-formed entries, else null.
export function processSnapshotOf(payload: unknown): ProcessEntry[] | null {
  if (!Array.isArray(payload) || payload.length === 0 || !payload.every(isEntry)) return null;
  return payload.map((e) => ({
    name: e.name,
    pid: e.pid,
    working_set_bytes: e.working_set_bytes,
    executable_path: e.executable_path,
    average_cpu_percent: e.average_cpu_percent,
  }));
}

export interface SnapshotTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: SnapshotTimers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class ProcessSnapshotSource extends Observed<SnapshotState> {
  private conditions: PollConditions = { initialCheckComplete: false, connected: false, visible: false };
  private interest = 0;
  private generation = 0;
  private succeeded = false;
  private inFlight: Promise<void> | null = null;
  private timer: unknown = null;
  private disposed = false;

  constructor(
    private readonly bridge: RuntimeBridge,
    private readonly onList: (processes: readonly ProcessEntry[]) => void = () => {},
    private readonly timers: SnapshotTimers = realTimers,
    private readonly pollMs = snapshotPollMs,
  ) {
    super({ processes: [], status: "loading" });
  }

  setConditions(next: PollConditions): void {
    const c = this.conditions;
    if (
      c.initialCheckComplete === next.initialCheckComplete &&
      c.connected === next.connected &&
      c.visible === next.visible
    )
      return;
    this.conditions = { ...next };
    this.restart();
  }

  // A view that shows processes holds interest while it is visible; the answer releases it.
  readonly registerInterest = (): (() => void) => {
    let held = true;
    this.interest++;
    if (this.interest === 1) this.restart();
    return () => {
      if (!held) return;
      held = false;
      this.interest--;
      if (this.interest === 0) this.restart();
    };
  };

  dispose(): void {
    this.disposed = true;
    this.generation++;
    this.stopTimer();
  }

  private polling(): boolean {
    const c = this.conditions;
    return !this.disposed && c.initialCheckComplete && c.connected && c.visible && this.interest > 0;
  }

  private restart(): void {
    this.generation++;
    this.stopTimer();
    const c = this.conditions;
    if (!c.initialCheckComplete) this.setStatus("loading");
    else if (!c.connected) this.setStatus(this.succeeded ? "stale" : "unavailable");
    if (this.polling()) void this.poll(this.generation);
  }

  private setStatus(status: SnapshotStatus): void {
    if (this.state.status !== status) this.publish({ ...this.state, status });
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private async poll(generation: number): Promise<void> {
    while (this.inFlight) await this.inFlight;
    if (generation !== this.generation) return;
    const request = this.bridge.invoke("request_process_snapshot");
    const settled = request.then(
      () => {},
      () => {},
    );
    this.inFlight = settled;
    void settled.then(() => {
      if (this.inFlight === settled) this.inFlight = null;
    });
    let outcome: { list: ProcessEntry[] } | { error: unknown };
    try {
      const list = processSnapshotOf(await request);
      outcome = list ? { list } : { error: new Error(invalidSnapshotText) };
    } catch (error) {
      outcome = { error };
    }
    if (generation !== this.generation) return;
    if ("list" in outcome) {
      this.succeeded = true;
      this.publish({ processes: outcome.list, status: "ready" });
      this.onList(outcome.list);
    } else {
      logTo(this.bridge, failureText(logPrefix, outcome.error));
      this.setStatus(this.succeeded ? "stale" : "unavailable");
    }
    if (this.polling()) {
      this.timer = this.timers.set(() => {
        this.timer = null;
        if (generation === this.generation) void this.poll(generation);
      }, this.pollMs);
    }
  }
}
