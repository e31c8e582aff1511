// The personalise page's engine: one store per visit, holding the Windows settings status and
// defaults, the edits in flight and the page's view state. Loads are numbered and applied per
// section, so an older answer never overwrites a newer one, and a key edited since a load began
// (or still being written) keeps the value the page shows. Single edits run side by side; a batch
// (a category reset, an undo in the review, reset all) waits for them and blocks new ones.
// The steps live in files of their own: ./storeCore (what they share), ./storeLoads, ./storeBatch,
// ./storeDisplay and ./storeNightLight; the single edits and Explorer's restart are here.
import { createStore } from "zustand/vanilla";
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";
import { needsExplorerRestart } from "./catalogue";
import { customizeErrorText } from "./errors";
import { sectionsOfKeys, valueOf, type SettingValue } from "./rules";
import { createBatches } from "./storeBatch";
import {
  createCore,
  type PersonalizeActions,
  type PersonalizeDeps,
  type PersonalizeState,
  type PersonalizeStore,
} from "./storeCore";
import { createDisplayEdits } from "./storeDisplay";
import { createLoads } from "./storeLoads";
import { createNightLightStrength } from "./storeNightLight";

export type {
  BatchScope,
  NoticeKind,
  PendingDisplayChange,
  PersonalizeActions,
  PersonalizeDeps,
  PersonalizeState,
  PersonalizeStore,
} from "./storeCore";
export { countdownTickMs, secondsLeft } from "./storeDisplay";
export { nightLightDebounceMs } from "./storeNightLight";

const initialState: PersonalizeState = {
  status: null,
  defaults: null,
  loadError: null,
  loading: false,
  pending: new Set(),
  batch: false,
  restartNeeded: false,
  restarting: false,
  category: null,
  highlight: null,
  homeScroll: 0,
  homeRow: null,
  query: "",
  reviewOpen: false,
  resetOpen: false,
  displayChange: null,
  displaySecondsLeft: 0,
  displayBusy: false,
  displayFailed: false,
};

export function createPersonalizeStore(deps: PersonalizeDeps): PersonalizeStore {
  let store: PersonalizeStore;
  const core = createCore(deps, () => store);
  const { get, set, track, running, inFlight, markEdited, setPending, setValue } = core;
  const loads = createLoads(core);
  const { load, readSectionsNow, rereadLogged } = loads;
  const runBatch = createBatches(core, loads);
  const display = createDisplayEdits(core, loads);
  const nightLight = createNightLightStrength(core);

  // One key written on its own: shown at once, rolled back on failure, read back afterwards.
  function singleEdit(key: string, value: SettingValue, call: () => Promise<unknown>): Promise<void> {
    if (get().batch || !get().status) return Promise.resolve();
    const previous = valueOf(get().status, key) ?? null;
    markEdited(key);
    inFlight.set(key, (inFlight.get(key) ?? 0) + 1);
    setPending(key, true);
    setValue(key, value);
    const run = (async () => {
      let answer: unknown;
      let failed = false;
      try {
        answer = await call();
      } catch (e) {
        failed = true;
        setValue(key, previous);
        deps.notify("error", customizeErrorText(e));
        deps.log(`failed to set Windows customize ${key}: ${errorText(e)}`);
      }
      inFlight.set(key, (inFlight.get(key) ?? 1) - 1);
      if (failed) {
        if (key.startsWith("power.")) await rereadLogged(["power"], "failed to refresh the power plan");
      } else {
        if (answer === true) set({ restartNeeded: false });
        else if (needsExplorerRestart(key)) set({ restartNeeded: true });
        await rereadLogged(sectionsOfKeys([key]), `failed to read Windows customize ${key} back`);
      }
      if ((inFlight.get(key) ?? 0) === 0) setPending(key, false);
    })();
    return track(run, true);
  }

  const toggle = (key: string, enabled: boolean) =>
    singleEdit(key, enabled, () => deps.invoke("set_windows_customize_bool", { key, enabled }));

  const choose = (key: string, value: number) =>
    singleEdit(key, value, () =>
      deps.invoke("set_windows_customize_choice", { key, value, powerPlanId: get().status?.power.planId ?? "" }),
    );

  async function restartExplorer(): Promise<void> {
    if (get().restarting) return;
    set({ restarting: true });
    try {
      await deps.invoke("restart_windows_explorer");
      set({ restartNeeded: false });
      deps.notify("success", textOf("pzExplorerRestarted"));
    } catch (e) {
      deps.notify("error", textOf("pzExplorerRestartFailed"));
      deps.log(`failed to restart Explorer: ${errorText(e)}`);
    } finally {
      set({ restarting: false });
    }
  }

  async function openSettings(uri: string): Promise<void> {
    try {
      await deps.invoke("open_windows_customize_settings", { uri });
    } catch (e) {
      deps.notify("error", textOf("pzOpenSettingsFailed"));
      deps.log(`failed to open Windows Settings ${uri}: ${errorText(e)}`);
    }
  }

  async function settled(): Promise<void> {
    while (running.size > 0) await Promise.allSettled([...running]);
  }

  // Stops the timers and sends a strength still waiting for its pause; the store stays usable
  // (a page mounted again in development keeps it).
  function dispose() {
    display.stopCountdown();
    nightLight.flush();
  }

  const actions: PersonalizeActions = {
    load: () => track(load()),
    refreshPower: () => track(rereadLogged(["power"], "failed to refresh the power plan")),
    readSections: (sections) => track(readSectionsNow(sections)),
    toggle,
    choose,
    runBatch: (scope) => track(runBatch(scope)),
    restartExplorer,
    openSettings,
    setHdr: display.setHdr,
    setResolution: display.setResolution,
    swapResolutions: display.swapResolutions,
    keepDisplayChange: display.keepDisplayChange,
    revertDisplayChange: display.revertDisplayChange,
    setNightLightStrength: nightLight.setNightLightStrength,
    settled,
    dispose,
    set,
  };
  store = createStore<PersonalizeState & { actions: PersonalizeActions }>()(() => ({ ...initialState, actions }));
  return store;
}
