// The CPU layouts of the machine and the per-processor status Windows reports, as the Advanced
// view reads them. The status is read every 2 s while the CPU activity tab is shown; a failed
// read empties the map and stops until a condition changes.
import { cpuTopologiesMismatch, type CpuThreadStatus, type CpuTopologies } from "../../contract/cpu_topology";
import { errorText } from "../../shell/bridge/errors";
import { failureText, isDoc, logTo, Observed, type RuntimeBridge } from "../runtime/bridge";
import type { SnapshotTimers } from "./processSnapshot";

export const threadStatusPollMs = 2000;
export const invalidThreadStatusText = "invalid CPU thread status payload";
const logPrefix = "[useCpuThreadStatus] get_cpu_thread_status failed: ";

const isCount = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
const isByte = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 255;

// The list sorted by logical processor, or null when it is empty, an entry is malformed, a
// processor repeats, or two threads of one core disagree on their cache or efficiency class.
export function threadStatusOf(payload: unknown): CpuThreadStatus[] | null {
  if (!Array.isArray(payload) || payload.length === 0) return null;
  const seen = new Set<number>();
  const cores = new Map<number, { cache: number; efficiency: number }>();
  const out: CpuThreadStatus[] = [];
  for (const e of payload) {
    if (!isDoc(e)) return null;
    const { logicalProcessor, core, lastLevelCache, efficiencyClass, parked } = e;
    if (!isCount(logicalProcessor) || seen.has(logicalProcessor) || !isCount(core)) return null;
    if (!isByte(lastLevelCache) || !isByte(efficiencyClass) || typeof parked !== "boolean") return null;
    const known = cores.get(core);
    if (known && (known.cache !== lastLevelCache || known.efficiency !== efficiencyClass)) return null;
    cores.set(core, { cache: lastLevelCache, efficiency: efficiencyClass });
    seen.add(logicalProcessor);
    out.push({ logicalProcessor, core, lastLevelCache, efficiencyClass, parked });
  }
  return out.sort((a, b) => a.logicalProcessor - b.logicalProcessor);
}

export async function readThreadStatus(bridge: RuntimeBridge): Promise<CpuThreadStatus[]> {
  const list = threadStatusOf(await bridge.invoke("get_cpu_thread_status"));
  if (!list) throw new Error(invalidThreadStatusText);
  return list;
}

const sameStatus = (a: readonly CpuThreadStatus[], b: readonly CpuThreadStatus[]) =>
  a.length === b.length &&
  a.every((x, i) => {
    const y = b[i]!;
    return (
      x.logicalProcessor === y.logicalProcessor &&
      x.core === y.core &&
      x.lastLevelCache === y.lastLevelCache &&
      x.efficiencyClass === y.efficiencyClass &&
      x.parked === y.parked
    );
  });

export type ThreadStatusState = "idle" | "loading" | "unavailable" | "ready";

export interface ThreadStatusView {
  status: ThreadStatusState;
  threads: readonly CpuThreadStatus[];
}

export interface ThreadPollConditions {
  active: boolean;
  initialCheckComplete: boolean;
  connected: boolean;
  visible: boolean;
}

export class ThreadStatusPoller extends Observed<ThreadStatusView> {
  private conditions: ThreadPollConditions = {
    active: false,
    initialCheckComplete: false,
    connected: false,
    visible: false,
  };
  private generation = 0;
  private timer: unknown = null;
  private lastLogged: string | null = null;

  constructor(
    private readonly bridge: RuntimeBridge,
    private readonly timers: SnapshotTimers,
    private readonly pollMs = threadStatusPollMs,
  ) {
    super({ status: "idle", threads: [] });
  }

  setConditions(next: ThreadPollConditions): void {
    const c = this.conditions;
    if (
      c.active === next.active &&
      c.initialCheckComplete === next.initialCheckComplete &&
      c.connected === next.connected &&
      c.visible === next.visible
    )
      return;
    this.conditions = { ...next };
    this.generation++;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
    if (!next.active) return this.show("idle", this.state.threads);
    if (!next.initialCheckComplete) return this.show("loading", this.state.threads);
    if (!next.connected) return this.show("unavailable", []);
    if (this.state.status !== "ready") this.show("loading", this.state.threads);
    if (next.visible) void this.read(this.generation);
  }

  dispose(): void {
    this.generation++;
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private show(status: ThreadStatusState, threads: readonly CpuThreadStatus[]): void {
    if (status !== this.state.status || threads !== this.state.threads) this.publish({ status, threads });
  }

  private async read(generation: number): Promise<void> {
    let list: CpuThreadStatus[];
    try {
      list = await readThreadStatus(this.bridge);
    } catch (error) {
      if (generation !== this.generation) return;
      const text = errorText(error);
      if (text !== this.lastLogged) {
        this.lastLogged = text;
        logTo(this.bridge, failureText(logPrefix, error));
      }
      this.show("unavailable", []);
      return;
    }
    if (generation !== this.generation) return;
    this.show("ready", sameStatus(list, this.state.threads) ? this.state.threads : list);
    this.timer = this.timers.set(() => {
      this.timer = null;
      if (generation === this.generation) void this.read(generation);
    }, this.pollMs);
  }
}

export interface CpuLayoutsState {
  topologies: CpuTopologies["topologies"];
  threadCount: number;
  isLoading: boolean;
  error: string | null;
}

export const loadingLayouts: CpuLayoutsState = { topologies: [], threadCount: 0, isLoading: true, error: null };

// One `get_cpu_topologies` for a view: the answer, or the empty layouts with the error text.
export async function loadCpuLayouts(bridge: RuntimeBridge): Promise<CpuLayoutsState> {
  try {
    const answer = await bridge.invoke("get_cpu_topologies");
    const mismatch = cpuTopologiesMismatch(answer);
    if (mismatch !== null) throw new Error(mismatch);
    const { topologies, threadCount } = answer as CpuTopologies;
    return { topologies, threadCount, isLoading: false, error: null };
  } catch (error) {
    return { topologies: [], threadCount: 0, isLoading: false, error: errorText(error) };
  }
}
