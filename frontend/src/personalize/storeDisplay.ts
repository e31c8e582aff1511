// The personalise store's display changes: HDR, resolutions and their swap, each shown at once
// and rolled back on failure. A resolution change opens the back-end's ticket, which the page
// keeps or reverts; it reverts by itself when its countdown ends.
import type { DisplayInfo } from "../contract/personalize";
import { errorText } from "../shell/bridge/errors";
import { customizeErrorText } from "./errors";
import type { StoreCore } from "./storeCore";
import type { StoreLoads } from "./storeLoads";

export const countdownTickMs = 250;

function pendingChangeOf(v: unknown): { id: string | number; revertAfterMs: number } | null {
  if (typeof v !== "object" || v === null) return null;
  const { id, revertAfterMs } = v as Record<string, unknown>;
  const known = typeof id === "string" || (typeof id === "number" && Number.isSafeInteger(id));
  return known && typeof revertAfterMs === "number" && revertAfterMs >= 0
    ? { id: id as string | number, revertAfterMs }
    : null;
}

export const secondsLeft = (deadline: number, now: number): number => Math.max(0, Math.ceil((deadline - now) / 1000));

export interface DisplayEdits {
  setHdr(id: string, enabled: boolean): Promise<void>;
  setResolution(id: string, width: number, height: number, refresh: number): Promise<void>;
  swapResolutions(): Promise<void>;
  keepDisplayChange(): Promise<void>;
  revertDisplayChange(): Promise<void>;
  stopCountdown(): void;
}

export function createDisplayEdits(core: StoreCore, loads: StoreLoads): DisplayEdits {
  const { deps, get, set, track, inFlight, markEdited, setPending, setMonitors } = core;
  const { rereadLogged } = loads;
  let countdown: unknown = null;
  let autoReverted = false;

  function displayEdit(
    pendingKey: string,
    optimistic: (monitors: DisplayInfo[]) => DisplayInfo[],
    call: () => Promise<unknown>,
    then?: (answer: unknown) => void,
  ): Promise<void> {
    const status = get().status;
    if (get().batch || !status) return Promise.resolve();
    const before = status.display.monitors;
    markEdited(pendingKey);
    inFlight.set(pendingKey, (inFlight.get(pendingKey) ?? 0) + 1);
    setPending(pendingKey, true);
    setMonitors(optimistic(before));
    const run = (async () => {
      try {
        const answer = await call();
        then?.(answer);
      } catch (e) {
        setMonitors(before);
        deps.notify("error", customizeErrorText(e));
        deps.log(`failed to set Windows customize ${pendingKey}: ${errorText(e)}`);
      }
      inFlight.set(pendingKey, (inFlight.get(pendingKey) ?? 1) - 1);
      await rereadLogged(["monitors"], "failed to read the displays back");
      if ((inFlight.get(pendingKey) ?? 0) === 0) setPending(pendingKey, false);
    })();
    return track(run, true);
  }

  const withMonitor = (id: string, change: (m: DisplayInfo) => DisplayInfo) => (monitors: DisplayInfo[]) =>
    monitors.map((m) => (m.id === id ? change(m) : m));

  const stopCountdown = () => {
    if (countdown !== null) deps.clearTimer(countdown);
    countdown = null;
  };

  function tick() {
    countdown = null;
    const change = get().displayChange;
    if (!change) return;
    const left = secondsLeft(change.deadline, deps.now());
    set({ displaySecondsLeft: left });
    if (left === 0) {
      if (!autoReverted) {
        autoReverted = true;
        void revertDisplayChange();
      }
      return;
    }
    countdown = deps.setTimer(tick, countdownTickMs);
  }

  function openDisplayChange(answer: unknown) {
    const change = pendingChangeOf(answer);
    if (!change) throw new Error(`unexpected answer: ${JSON.stringify(answer)}`);
    stopCountdown();
    autoReverted = false;
    const deadline = deps.now() + change.revertAfterMs;
    set({
      displayChange: { ...change, deadline },
      displaySecondsLeft: secondsLeft(deadline, deps.now()),
      displayBusy: false,
      displayFailed: false,
    });
    countdown = deps.setTimer(tick, countdownTickMs);
  }

  const setHdr = (id: string, enabled: boolean) =>
    displayEdit(
      `display.hdr.${id}`,
      withMonitor(id, (m) => ({ ...m, hdrEnabled: enabled })),
      () => deps.invoke("set_windows_customize_hdr", { id, enabled }),
    );

  const setResolution = (id: string, width: number, height: number, refresh: number) =>
    displayEdit(
      `display.resolution.${id}`,
      withMonitor(id, (m) => ({ ...m, width, height, refresh })),
      () => deps.invoke("set_windows_customize_resolution", { id, width, height, refresh }),
      openDisplayChange,
    );

  function swapResolutions(): Promise<void> {
    const sorted = [...(get().status?.display.monitors ?? [])].sort((a, b) => a.number - b.number);
    const [a, b] = sorted;
    const swap = (monitors: DisplayInfo[]) =>
      a && b
        ? monitors.map((m) =>
            m.id === a.id
              ? { ...m, width: b.width, height: b.height, refresh: b.refresh }
              : m.id === b.id
                ? { ...m, width: a.width, height: a.height, refresh: a.refresh }
                : m,
          )
        : monitors;
    return displayEdit(
      "display.swapResolutions",
      swap,
      () => deps.invoke("swap_windows_customize_resolutions"),
      openDisplayChange,
    );
  }

  async function finishDisplayChange(keep: boolean): Promise<void> {
    const change = get().displayChange;
    if (!change || get().displayBusy) return;
    set({ displayBusy: true });
    try {
      await deps.invoke(keep ? "keep_windows_customize_display_change" : "revert_windows_customize_display_change", {
        id: change.id,
      });
      stopCountdown();
      set({ displayChange: null, displayFailed: false });
    } catch (e) {
      set({ displayFailed: true });
      deps.notify("error", customizeErrorText(e));
      deps.log(`failed to ${keep ? "keep" : "revert"} the display change ${change.id}: ${errorText(e)}`);
    } finally {
      set({ displayBusy: false });
    }
    await rereadLogged(["monitors"], "failed to read the displays back");
  }

  const keepDisplayChange = () => track(finishDisplayChange(true));
  const revertDisplayChange = () => track(finishDisplayChange(false));

  return { setHdr, setResolution, swapResolutions, keepDisplayChange, revertDisplayChange, stopCountdown };
}
