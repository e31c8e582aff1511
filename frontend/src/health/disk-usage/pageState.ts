// The disk usage page's state and what changes it: loading, the scan events, drive changes,
// scans and cancels. One controller per mounted page; the page renders its snapshots
// (useSyncExternalStore) and calls its actions. Everything that reaches the back-end goes
// through the injected calls, so tests drive it with a fake bridge and their own clock.
import { diskUsageScanMismatch, type DiskUsageProgress, type DiskUsageScan } from "../../contract/disk_usage";
import { invoke, listen, type Release } from "../../shell/bridge/bridge";
import { errorText, safeLogError } from "../../shell/bridge/errors";
import { rootDisplayName } from "./tree";

export interface DiskUsageDrive {
  root: string;
  label: string;
  totalBytes: number;
  usedBytes: number;
  isSystem: boolean;
}
export interface ScanSummary {
  scannedAtMs: number;
  volumeUsedBytes: number;
}
export interface DiskUsageHistory {
  latest: DiskUsageScan | null;
  summaries: ScanSummary[];
}
export interface FinishedNotice {
  root: string;
  status: "completed" | "failed" | "cancelled";
  saved: boolean;
}
export type StartResult = { status: "cancelled" } | { status: "completed"; scan: DiskUsageScan; saved: boolean };

// An error text from the back-end as it came, or one of the page's own by catalogue name.
export type PageError = { text: string } | { name: "duNoDrives" | "duScanFailed" };

export type PageStatus = "loading" | "ready" | "scanning" | "cancelling" | "error";

export interface PageState {
  drives: DiskUsageDrive[];
  selectedRoot: string | null;
  history: DiskUsageHistory | null;
  status: PageStatus;
  progress: DiskUsageProgress | null;
  error: PageError | null;
  tracked: { root: string; startedHere: boolean } | null;
  dismissedRoot: string | null;
}

// Texts the controller raises, by catalogue name, with their values.
export type Notice =
  | { text: "duScanUnsaved" }
  | { text: "duFinishedUnsaved"; drive: string }
  | { text: "duScanFailedToast"; drive: string }
  | { text: "duHistoryFailed" }
  | { text: "duCancelFailed" };

export interface ControllerDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: <T>(event: string, handler: (e: { payload: T }) => void) => Promise<Release>;
  notify: (notice: Notice) => void;
  now: () => number;
}

export const cancelGuardMs = 250;
export const initialState: PageState = {
  drives: [],
  selectedRoot: null,
  history: null,
  status: "loading",
  progress: null,
  error: null,
  tracked: null,
  dismissedRoot: null,
};

const sameRoot = (a: string | null | undefined, b: string | null | undefined) =>
  typeof a === "string" &&
  typeof b === "string" &&
  rootDisplayName(a).toUpperCase() === rootDisplayName(b).toUpperCase();

function checkedScan(value: unknown): DiskUsageScan {
  const mismatch = diskUsageScanMismatch(value);
  if (mismatch !== null) throw new Error(`invalid disk usage scan: ${mismatch}`);
  return value as DiskUsageScan;
}

function checkedHistory(value: unknown): DiskUsageHistory {
  const v = value as { latest?: unknown; summaries?: unknown } | null;
  if (typeof v !== "object" || v === null || !Array.isArray(v.summaries)) throw new Error("invalid disk usage history");
  const summaries = v.summaries.filter(
    (s): s is ScanSummary => typeof s?.scannedAtMs === "number" && typeof s?.volumeUsedBytes === "number",
  );
  return { latest: v.latest === null || v.latest === undefined ? null : checkedScan(v.latest), summaries };
}

export class DiskUsageController {
  private state: PageState = initialState;
  private readonly users = new Set<() => void>();
  private releases: Release[] = [];
  private mounted = false;
  private generation = 0;
  private historySeq = 0;
  private scanStartedAt = -Infinity;

  constructor(private readonly deps: ControllerDeps) {}

  snapshot = (): PageState => this.state;
  subscribe = (onChange: () => void): (() => void) => {
    this.users.add(onChange);
    return () => this.users.delete(onChange);
  };

  private set(patch: Partial<PageState>): void {
    this.state = { ...this.state, ...patch };
    for (const u of this.users) u();
  }

  mount(): void {
    this.mounted = true;
    void this.load(++this.generation);
  }

  unmount(): void {
    this.mounted = false;
    this.generation += 1;
    this.release();
  }

  private release(): void {
    for (const r of this.releases) void r();
    this.releases = [];
  }

  private live(generation: number): boolean {
    return this.mounted && generation === this.generation;
  }

  private async load(generation: number): Promise<void> {
    // Roots whose finished notice came before the scan state was read: those scans are over.
    let finishedEarly: Set<string> | null = new Set();
    try {
      const subscriptions = await Promise.all([
        this.deps.listen<DiskUsageProgress>("disk_usage_scan_progress", (e) => {
          if (this.live(generation)) this.onProgress(e.payload);
        }),
        this.deps.listen<FinishedNotice>("disk_usage_scan_finished", (e) => {
          if (!this.live(generation)) return;
          if (finishedEarly) finishedEarly.add(rootDisplayName(String(e.payload?.root ?? "")).toUpperCase());
          else this.onFinished(e.payload);
        }),
      ]);
      if (!this.live(generation)) {
        for (const r of subscriptions) void r();
        return;
      }
      this.releases.push(...subscriptions);
      const [drives, running] = await Promise.all([
        this.deps.invoke("list_disk_usage_drives"),
        this.deps.invoke("get_disk_usage_scan_state"),
      ]);
      if (!this.live(generation)) return;
      const list = Array.isArray(drives) ? (drives as DiskUsageDrive[]) : [];
      const progress = running as DiskUsageProgress | null;
      const over = progress !== null && finishedEarly.has(rootDisplayName(String(progress.root)).toUpperCase());
      finishedEarly = null;
      if (list.length === 0) {
        this.set({ drives: [], selectedRoot: null, status: "error", error: { name: "duNoDrives" } });
        return;
      }
      const runningDrive = progress && !over ? list.find((d) => sameRoot(d.root, progress.root)) : undefined;
      const selected = runningDrive ?? list.find((d) => d.isSystem) ?? list[0]!;
      this.set({
        drives: list,
        selectedRoot: selected.root,
        ...(runningDrive
          ? { tracked: { root: runningDrive.root, startedHere: false }, progress, status: "scanning" as const }
          : {}),
      });
      this.fetchHistory(selected.root, "load");
    } catch (error) {
      if (this.live(generation)) this.set({ status: "error", error: { text: errorText(error) } });
    }
  }

  // `load`: the page's first history (errors fail the page unless a scan is tracked);
  // `refresh`: the summaries after a scan here (the shown scan stays); `notice`: after a scan
  // that ended elsewhere.
  private fetchHistory(root: string, why: "load" | "refresh" | "notice"): void {
    const seq = ++this.historySeq;
    const generation = this.generation;
    const current = () => this.live(generation) && seq === this.historySeq;
    this.deps.invoke("get_disk_usage_history", { root }).then(
      (value) => {
        if (!current()) return;
        let history: DiskUsageHistory;
        try {
          history = checkedHistory(value);
        } catch (error) {
          this.historyFailed(why, error);
          return;
        }
        if (why === "refresh" && this.state.history?.latest) {
          const shown = this.state.history.latest;
          const listed = history.summaries.some((s) => s.scannedAtMs === shown.scannedAtMs);
          const summaries = listed
            ? history.summaries
            : [...history.summaries, { scannedAtMs: shown.scannedAtMs, volumeUsedBytes: shown.volumeUsedBytes }];
          this.set({ history: { latest: shown, summaries } });
          return;
        }
        // A scan that just ended elsewhere read the volume's figures after the drive list did.
        const drives = why === "notice" && history.latest ? this.withFiguresOf(history.latest) : this.state.drives;
        this.set({ history, drives, ...(this.state.status === "loading" ? { status: "ready" as const } : {}) });
      },
      (error: unknown) => {
        if (current()) this.historyFailed(why, error);
      },
    );
  }

  // The drives with the used and total space the scan read for its drive: the list's figures are
  // those of when the page loaded, and the drive picker shows them beside the scan's.
  private withFiguresOf(scan: DiskUsageScan): DiskUsageDrive[] {
    return this.state.drives.map((d) =>
      sameRoot(d.root, scan.root) ? { ...d, usedBytes: scan.volumeUsedBytes, totalBytes: scan.volumeTotalBytes } : d,
    );
  }

  private historyFailed(why: "load" | "refresh" | "notice", error: unknown): void {
    safeLogError(`[DiskUsage] get_disk_usage_history failed: ${errorText(error)}`);
    if (why === "load" && !this.state.tracked && this.state.status !== "error") {
      this.set({ status: "error", error: { text: errorText(error) } });
      return;
    }
    if (this.state.status === "loading") this.set({ status: "ready" });
    this.deps.notify({ text: "duHistoryFailed" });
  }

  private onProgress(progress: DiskUsageProgress): void {
    const tracked = this.state.tracked;
    if (!tracked || !sameRoot(progress?.root, tracked.root)) return;
    this.set({ progress });
  }

  private onFinished(notice: FinishedNotice): void {
    const tracked = this.state.tracked;
    if (!tracked || tracked.startedHere || !sameRoot(notice?.root, tracked.root)) return;
    if (notice.status === "failed") {
      this.set({ tracked: null, progress: null, status: "error", error: { name: "duScanFailed" } });
    } else {
      // A drive shown without a scan waits for the new one rather than offering a first scan.
      const waiting = notice.status === "completed" && !this.state.history?.latest;
      this.set({ tracked: null, progress: null, status: "ready", ...(waiting ? { history: null } : {}) });
      if (notice.status === "completed" && notice.saved === false)
        this.deps.notify({ text: "duFinishedUnsaved", drive: rootDisplayName(tracked.root) });
    }
    this.fetchHistory(tracked.root, "notice");
  }

  selectDrive(root: string): void {
    const { status, selectedRoot } = this.state;
    if (status === "scanning" || status === "cancelling") return;
    if (status !== "error" && sameRoot(root, selectedRoot)) return;
    this.set({ selectedRoot: root, history: null, error: null, status: "loading" });
    this.fetchHistory(root, "load");
  }

  canScan(): boolean {
    const { selectedRoot, status } = this.state;
    return selectedRoot !== null && status !== "loading" && status !== "scanning" && status !== "cancelling";
  }

  async scan(): Promise<void> {
    if (!this.canScan()) return;
    const root = this.state.selectedRoot!;
    const generation = this.generation;
    this.scanStartedAt = this.deps.now();
    this.set({ tracked: { root, startedHere: true }, progress: null, error: null, status: "scanning" });
    let result: StartResult;
    try {
      const value = (await this.deps.invoke("start_disk_usage_scan", { root })) as StartResult;
      if (value?.status === "completed") checkedScan(value.scan);
      result = value;
    } catch (error) {
      if (!this.live(generation)) return;
      this.set({ tracked: null, progress: null, status: "error", error: { text: errorText(error) } });
      this.deps.notify({ text: "duScanFailedToast", drive: rootDisplayName(root) });
      return;
    }
    if (!this.live(generation)) return;
    if (result.status !== "completed") {
      this.set({ tracked: null, progress: null, status: "ready" });
      return;
    }
    const summaries = this.state.history?.summaries ?? [];
    this.set({
      tracked: null,
      progress: null,
      status: "ready",
      history: { latest: result.scan, summaries },
      drives: this.withFiguresOf(result.scan),
    });
    if (result.saved === false) this.deps.notify({ text: "duScanUnsaved" });
    if (sameRoot(this.state.selectedRoot, root)) this.fetchHistory(root, "refresh");
  }

  // A cancel within 250 ms of starting is the second click of the one that started the scan.
  async cancel(): Promise<void> {
    if (this.state.status !== "scanning") return;
    if (this.deps.now() - this.scanStartedAt < cancelGuardMs) return;
    const generation = this.generation;
    this.set({ status: "cancelling" });
    try {
      await this.deps.invoke("cancel_disk_usage_scan");
    } catch (error) {
      if (!this.live(generation)) return;
      safeLogError(`[DiskUsage] cancel_disk_usage_scan failed: ${errorText(error)}`);
      if ((this.state.status as PageStatus) === "cancelling") this.set({ status: "scanning" });
      this.deps.notify({ text: "duCancelFailed" });
    }
  }

  retry(): void {
    const root = this.state.selectedRoot;
    if (root !== null) {
      this.set({ error: null, status: "loading" });
      this.fetchHistory(root, "load");
      return;
    }
    this.release();
    this.state = initialState;
    this.set({});
    void this.load(++this.generation);
  }

  dismissFirstScan(root: string): void {
    this.set({ dismissedRoot: root });
  }
}

export const bridgeDeps = (
  notify: ControllerDeps["notify"],
  ready: () => Promise<void> = async () => {},
): ControllerDeps => ({
  invoke: async (cmd, args) => {
    await ready();
    return invoke(cmd, args ?? {});
  },
  listen: async (event, handler) => {
    await ready();
    return listen(event, handler);
  },
  notify,
  now: () => performance.now(),
});

// The first-scan dialog's rule.
export function showsFirstScanDialog(s: PageState): boolean {
  return (
    s.status === "ready" &&
    s.selectedRoot !== null &&
    s.history !== null &&
    s.history.latest === null &&
    s.dismissedRoot !== s.selectedRoot
  );
}
