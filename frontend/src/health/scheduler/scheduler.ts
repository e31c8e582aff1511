// The scheduler page's rules: the offered intervals and their names, the scan in progress and
// the result a new `lastRanAt` reports, and the back-end's disable notices.
import type { DriftStatus } from "../../contract/optimizer";

export const scanIntervals = [12, 24, 72, 168] as const;
export const scanWaitMs = 60_000;

// A catalogue name and its values.
export function intervalLabel(hours: number): [string, Record<string, unknown>?] {
  if (hours === 24) return ["osDaily"];
  if (hours === 168) return ["osWeekly"];
  return ["osEveryHours", { hours }];
}

export const driftLabels: Record<DriftStatus, { text: string; tone: "success" | "danger" | "warning" }> = {
  NoDriftDetected: { text: "osResultUnchanged", tone: "success" },
  DriftDetected: { text: "osResultChanged", tone: "danger" },
  Inconclusive: { text: "osResultIncomplete", tone: "warning" },
};

// The toast for a scan that finished while the page was open; drift has its own dialog.
export function scanResultToast(result: DriftStatus | null): { text: string; color: "green" | "yellow" } | null {
  if (result === "NoDriftDetected") return { text: "osScanUnchanged", color: "green" };
  if (result === "Inconclusive") return { text: "osScanIncomplete", color: "yellow" };
  return null;
}

export function disabledNoticeText(payload: unknown): string | null {
  if (payload === "InvalidContract") return "odDisabledInvalid";
  if (payload === "Unsupported") return "odDisabledUnsupported";
  return null;
}

export interface ScanWatchDeps {
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  changed(): void;
}

// "Scan in progress…" from a started scan until `lastRanAt` moves on or the wait ends.
export class ScanWatch {
  private since: string | null | undefined = undefined;
  private timer: unknown = null;

  constructor(
    private readonly deps: ScanWatchDeps,
    private readonly waitMs = scanWaitMs,
  ) {}

  get scanning(): boolean {
    return this.since !== undefined;
  }

  start(lastRanAt: string | null): void {
    this.stop();
    this.since = lastRanAt;
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      this.stop();
    }, this.waitMs);
    this.deps.changed();
  }

  observe(lastRanAt: string | null): void {
    if (this.since !== undefined && lastRanAt !== this.since) this.stop();
  }

  stop(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    if (this.since === undefined) return;
    this.since = undefined;
    this.deps.changed();
  }
}
