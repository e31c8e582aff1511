// The personalise store's loads: the whole status, or some sections of it, each load numbered
// and applied per section, so an older answer never overwrites a newer one, and a key edited
// since a load began (or still being written) keeps the value the page shows.
import {
  windowsCustomizeSectionsMismatch,
  windowsCustomizeStatusMismatch,
  type DisplayInfo,
} from "../contract/personalize";
import { errorText } from "../shell/bridge/errors";
import { customizeErrorText } from "./errors";
import { valueOf, withValue, type Status } from "./rules";
import type { StoreCore } from "./storeCore";

// A whole load gives up after this many answers whose plan differs from the defaults'.
const planReadAttempts = 3;

// The whole status as section parts; the monitors are a section of their own.
type Parts = Record<string, unknown>;

function wholeParts(status: Status): Parts {
  const { monitors, monitorsError, ...display } = status.display;
  const { windowsBuild: _b, installedPackages: _p, ...sections } = status;
  return { ...sections, display, monitors: { monitors, monitorsError } };
}

function sectionParts(answer: Record<string, unknown>): Parts {
  const { monitors, monitorsError, ...rest } = answer;
  return "monitors" in answer ? { ...rest, monitors: { monitors, monitorsError } } : rest;
}

const isDisplayKey = (key: string) =>
  key.startsWith("display.hdr.") || key.startsWith("display.resolution.") || key === "display.swapResolutions";

// An answer of the shape `mismatch` checks, or a thrown error naming what is wrong.
export const checked = (answer: unknown, mismatch: (v: unknown) => string | null): Record<string, unknown> => {
  const fault = mismatch(answer);
  if (fault !== null) throw new Error(`unexpected answer: ${fault}`);
  return answer as Record<string, unknown>;
};

export interface StoreLoads {
  readWhole(): Promise<void>;
  // null: the whole status.
  readSectionsNow(sections: string[] | null): Promise<void>;
  // Reads sections again, logging a failure with `prefix`.
  rereadLogged(sections: string[] | null, prefix: string): Promise<void>;
  load(): Promise<void>;
}

export function createLoads(core: StoreCore): StoreLoads {
  const { deps, get, set, editMark, editedKeys, protectedSince } = core;
  let loadSeq = 0;
  // section -> the number of the load that last wrote it
  const sectionLoad = new Map<string, number>();
  let loadedOnce = false;

  // Applies a load's parts section by section.
  function applyParts(seq: number, mark: number, parts: Parts, whole: Status | null) {
    let status = get().status;
    if (!status) {
      if (!whole) return;
      status = whole;
      for (const section of Object.keys(parts)) sectionLoad.set(section, seq);
      loadedOnce = true;
      core.confirmedStrength = whole.display.nightLightStrength;
      set({ status, loadError: null });
      return;
    }
    if (whole) status = { ...status, windowsBuild: whole.windowsBuild, installedPackages: whole.installedPackages };
    const keep = editedKeys().filter((k) => protectedSince(k, mark));
    for (const [section, value] of Object.entries(parts)) {
      if ((sectionLoad.get(section) ?? 0) > seq) continue;
      sectionLoad.set(section, seq);
      if (section === "monitors") {
        const answer = value as { monitors: DisplayInfo[]; monitorsError: string | null };
        const keepList = answer.monitorsError !== null || keep.some(isDisplayKey);
        status = {
          ...status,
          display: {
            ...status.display,
            monitors: keepList ? status.display.monitors : answer.monitors,
            monitorsError: answer.monitorsError,
          },
        };
        continue;
      }
      const previous = status;
      let next: Status = { ...status, [section]: value } as Status;
      if (section === "display")
        next = {
          ...next,
          display: {
            ...next.display,
            monitors: previous.display.monitors,
            monitorsError: previous.display.monitorsError,
          },
        };
      for (const key of keep) {
        if (isDisplayKey(key) || !key.startsWith(`${section}.`)) continue;
        const current = valueOf(previous, key);
        if (current !== undefined) next = withValue(next, key, current);
      }
      if (section === "display" && !keep.includes("display.nightLightStrength"))
        core.confirmedStrength = next.display.nightLightStrength;
      status = next;
    }
    set({ status });
  }

  // Reads `read` with the defaults until both name the same power plan.
  async function readWithDefaults(read: () => Promise<Record<string, unknown>>) {
    for (let attempt = 1; ; attempt++) {
      const [answer, defaultsAnswer] = await Promise.all([read(), deps.invoke("get_windows_customize_defaults")]);
      const defaults = checked(defaultsAnswer, windowsCustomizeStatusMismatch) as unknown as Status;
      const plan = (answer.power as { planId?: string } | undefined)?.planId;
      if (plan === undefined || plan === defaults.power.planId) return { answer, defaults };
      if (attempt >= planReadAttempts) throw "power_plan_changed";
    }
  }

  async function readWhole(): Promise<void> {
    const seq = ++loadSeq;
    const mark = editMark();
    const { answer, defaults } = await readWithDefaults(async () =>
      checked(await deps.invoke("get_windows_customize_status"), windowsCustomizeStatusMismatch),
    );
    const status = answer as unknown as Status;
    applyParts(seq, mark, wholeParts(status), status);
    set({ defaults });
  }

  async function readSectionsNow(sections: string[] | null): Promise<void> {
    if (sections === null) return readWhole();
    if (sections.length === 0) return;
    const seq = ++loadSeq;
    const mark = editMark();
    const read = async () =>
      checked(await deps.invoke("get_windows_customize_sections", { sections }), windowsCustomizeSectionsMismatch);
    if (sections.includes("power")) {
      const { answer, defaults } = await readWithDefaults(read);
      applyParts(seq, mark, sectionParts(answer), null);
      set({ defaults });
    } else {
      applyParts(seq, mark, sectionParts(await read()), null);
    }
  }

  const rereadLogged = (sections: string[] | null, prefix: string) =>
    readSectionsNow(sections).catch((e: unknown) => deps.log(`${prefix}: ${errorText(e)}`));

  async function load(): Promise<void> {
    set({ loading: true });
    try {
      await readWhole();
    } catch (e) {
      deps.log(`failed to load Windows customize status: ${errorText(e)}`);
      if (!loadedOnce) set({ loadError: customizeErrorText(e) });
    } finally {
      set({ loading: false });
    }
  }

  return { readWhole, readSectionsNow, rereadLogged, load };
}
