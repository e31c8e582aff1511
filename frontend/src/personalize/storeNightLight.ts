// The personalise store's night-light strength: the slider's value shows at once and is written
// after a pause in the input, one write after the other; a failed write shows what Windows holds.
import { windowsCustomizeSectionsMismatch } from "../contract/personalize";
import { errorText } from "../shell/bridge/errors";
import { customizeErrorText } from "./errors";
import type { StoreCore } from "./storeCore";
import { checked } from "./storeLoads";

export const nightLightDebounceMs = 50;

const clamp = (v: number) => Math.min(100, Math.max(0, Math.round(v)));

export interface NightLightStrength {
  setNightLightStrength(raw: number): void;
  // Sends a strength still waiting for its pause.
  flush(): void;
}

export function createNightLightStrength(core: StoreCore): NightLightStrength {
  const { deps, get, track, inFlight, markEdited, setValue } = core;
  // The debounce timer, the write queue and the number of the newest value entered.
  let strengthTimer: unknown = null;
  let strengthWrite: (() => void) | null = null;
  let strengthQueue: Promise<void> = Promise.resolve();
  let strengthEntered = 0;

  async function writeStrength(value: number, entered: number): Promise<void> {
    try {
      await deps.invoke("set_windows_customize_choice", { key: "display.nightLightStrength", value });
      core.confirmedStrength = value;
    } catch (e) {
      deps.notify("error", customizeErrorText(e));
      deps.log(`failed to set Windows customize display.nightLightStrength: ${errorText(e)}`);
      try {
        const answer = checked(
          await deps.invoke("get_windows_customize_sections", { sections: ["display"] }),
          windowsCustomizeSectionsMismatch,
        );
        const strength = (answer.display as { nightLightStrength: number } | undefined)?.nightLightStrength;
        if (strength !== undefined) core.confirmedStrength = strength;
      } catch (readError) {
        deps.log(`failed to read the night light strength back: ${errorText(readError)}`);
      }
      if (entered === strengthEntered && core.confirmedStrength !== null)
        setValue("display.nightLightStrength", core.confirmedStrength);
    } finally {
      inFlight.set("display.nightLightStrength", (inFlight.get("display.nightLightStrength") ?? 1) - 1);
    }
  }

  function setNightLightStrength(raw: number): void {
    if (get().batch || !get().status || !Number.isFinite(raw)) return;
    const value = clamp(raw);
    const entered = ++strengthEntered;
    markEdited("display.nightLightStrength");
    setValue("display.nightLightStrength", value);
    if (strengthTimer !== null) deps.clearTimer(strengthTimer);
    strengthWrite = () => {
      strengthTimer = null;
      strengthWrite = null;
      inFlight.set("display.nightLightStrength", (inFlight.get("display.nightLightStrength") ?? 0) + 1);
      strengthQueue = track(
        strengthQueue.then(() => writeStrength(value, entered)),
        true,
      );
    };
    strengthTimer = deps.setTimer(strengthWrite, nightLightDebounceMs);
  }

  function flush() {
    if (strengthTimer !== null) deps.clearTimer(strengthTimer);
    strengthWrite?.();
  }

  return { setNightLightStrength, flush };
}
