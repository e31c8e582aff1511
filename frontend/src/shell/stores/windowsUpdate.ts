// The frame's side of the Windows Update area: the badge count the sidebar shows, the store's
// operations the background check runs (the health area registers the real ones; until then
// the count stays 0 and the operations do nothing), and the background check's schedule.
import { create } from "zustand";

export interface WindowsUpdateArea {
  initialise(): Promise<void>;
  isCheckDue(): boolean;
  runCheck(): Promise<void>;
}

export const useWindowsUpdateArea = create<WindowsUpdateArea & { badgeCount: number }>(() => ({
  badgeCount: 0,
  initialise: async () => {},
  isCheckDue: () => false,
  runCheck: async () => {},
}));

// One object, so a test's init script can shorten both (`__VEXA_WINDOWS_UPDATE_SCHEDULE__`).
export const windowsUpdateSchedule = { firstCheckMs: 60_000, intervalMs: 300_000 };

function schedule(): typeof windowsUpdateSchedule {
  const given = (globalThis as { __VEXA_WINDOWS_UPDATE_SCHEDULE__?: Partial<typeof windowsUpdateSchedule> })
    .__VEXA_WINDOWS_UPDATE_SCHEDULE__;
  return { ...windowsUpdateSchedule, ...given };
}

export const windowsUpdateFailure = "Windows Update initialization failed: ";

// Waits the first delay, then initialises and checks when due, every interval, until stopped.
export function startWindowsUpdateChecks(area: () => WindowsUpdateArea, log: (line: string) => void): () => void {
  const { firstCheckMs, intervalMs } = schedule();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const run = async () => {
    try {
      const a = area();
      await a.initialise();
      if (!stopped && a.isCheckDue()) await a.runCheck();
    } catch (error) {
      log(`${windowsUpdateFailure}${error instanceof Error ? error.message : String(error)}`);
    }
    if (!stopped) timer = setTimeout(() => void run(), intervalMs);
  };
  timer = setTimeout(() => void run(), firstCheckMs);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}
