// The pending-restart note: a baseline optimisation waits for a restart until Windows has started
// after the optimizer's first report. One boot-time check per wizard, and only against a report
// stamp that parses as a date.
export interface BootCheckDeps {
  bootTime(): Promise<unknown>;
  clearPending(): void;
  logError(message: string): void;
}

export const parsedTime = (value: unknown): number | null => {
  if (typeof value !== "string" && typeof value !== "number") return null;
  const t = typeof value === "number" ? value : Date.parse(value);
  return Number.isFinite(t) ? t : null;
};

// The run stamp of the first report of the optimizer's report store document.
export function firstReportStamp(reports: unknown): number | null {
  if (!Array.isArray(reports) || reports.length === 0) return null;
  const first: unknown = reports[0];
  if (typeof first !== "object" || first === null) return null;
  const meta = (first as { runtimeMetadata?: unknown }).runtimeMetadata;
  return typeof meta === "object" && meta !== null ? parsedTime((meta as { timestamp?: unknown }).timestamp) : null;
}

export async function checkBootAfterReport(stamp: number, deps: BootCheckDeps): Promise<void> {
  try {
    const boot = parsedTime(await deps.bootTime());
    if (boot !== null && boot > stamp) deps.clearPending();
  } catch (error) {
    deps.logError(
      `[LiveBoostSetup] get_system_boot_time failed: ${error instanceof Error ? error.message : String(error)}`,
    );
  }
}
