// The frame analyzer's recordings state and its operations: the list `recording_update`
// rebuilds, the selected recordings, the "Other process" field and the capture flow.
import { errorDetail, errorText } from "../shell/bridge/errors";
import type { Release } from "../shell/bridge/bridge";
import { logTo, Observed, type RuntimeBridge } from "../live-boost/runtime/bridge";
import type { ActiveGame, ActiveGames } from "../live-boost/runtime/activeGames";
import { textOf } from "../shell/kit/texts";
import { payloadRecords, placeholderRecord, processTargetOf, sortedRecordings, type Recordings } from "./recordings";

export const initialLoadingMs = 2000;
export const runningDeleteText = "Please stop your recording before deleting it";
export const missingTargetText = "Either processName or pid must be provided";

export interface AnalyzeState {
  recordings: Recordings;
  primaryRecordings: string[];
  manualInput: string;
  invalidInput: boolean;
  initialLoading: boolean;
  // Recordings loaded in full while the page is open, and those being loaded.
  hydrated: ReadonlySet<string>;
  hydrating: ReadonlySet<string>;
}

// What the page lends the model: the games, the capture settings and the hotkey's active id.
export interface AnalyzeInputs {
  games: ActiveGames;
  selectedGame: [string, ActiveGame] | null;
  captureTime: number;
  captureDelay: number;
  activeRecordingId: string | null;
  setOptimisticActiveRecordingId(id: string | null): void;
}

export interface AnalyzeEffects {
  emitError(text: string): void;
  setTimer(ms: number, run: () => void): () => void;
}

export type CreateTarget = { processName?: string | null; pid?: number | null };

export class AnalyzeModel extends Observed<AnalyzeState> {
  private inputs: AnalyzeInputs = {
    games: {},
    selectedGame: null,
    captureTime: 0,
    captureDelay: 0,
    activeRecordingId: null,
    setOptimisticActiveRecordingId: () => {},
  };
  private starting = false;
  private live = false;
  private release: Promise<Release> | null = null;
  private cancelTimer: (() => void) | null = null;
  // Hydrations that failed are not tried again while the page is open.
  private readonly failedHydrations = new Set<string>();

  constructor(
    private readonly bridge: RuntimeBridge,
    private readonly effects: AnalyzeEffects,
  ) {
    super({
      recordings: new Map(),
      primaryRecordings: [],
      manualInput: "",
      invalidInput: false,
      initialLoading: true,
      hydrated: new Set(),
      hydrating: new Set(),
    });
  }

  setInputs(inputs: AnalyzeInputs): void {
    this.inputs = inputs;
  }

  mount(): void {
    if (this.live) return;
    this.live = true;
    this.release = this.bridge.listen("recording_update", (e) => this.onRecordingUpdate(e.payload));
    this.release.catch((error: unknown) => this.logFailure("listen(recording_update)", error));
    this.cancelTimer = this.effects.setTimer(initialLoadingMs, () => this.endLoading());
    this.bridge.invoke("update_recordings").catch((error: unknown) => this.logFailure("update_recordings", error));
    this.bridge.invoke("list_saved_recordings").then(
      (ids) => {
        for (const id of Array.isArray(ids) ? ids : []) {
          this.bridge
            .invoke("load_recording", { id, detailsOnly: true })
            .catch((error: unknown) => this.logFailure("load_recording", error));
        }
      },
      (error: unknown) => this.logFailure("list_saved_recordings", error),
    );
  }

  unmount(): void {
    if (!this.live) return;
    this.live = false;
    this.release?.then(
      (r) => r(),
      () => {},
    );
    this.release = null;
    this.cancelTimer?.();
    this.cancelTimer = null;
  }

  private logFailure(command: string, error: unknown): void {
    logTo(this.bridge, `invoke(${JSON.stringify(command)}) failed: ${errorDetail(error)}`);
  }

  private endLoading(): void {
    if (this.state.initialLoading) this.publish({ ...this.state, initialLoading: false });
  }

  onRecordingUpdate(payload: unknown): void {
    const recordings = sortedRecordings(payloadRecords(payload));
    let primaryRecordings = this.state.primaryRecordings.filter((id) => recordings.has(id));
    if (primaryRecordings.length === 0) primaryRecordings = newest(recordings, null);
    // A recording that went back to its details leaves the loaded set.
    let hydrated = this.state.hydrated;
    for (const [id, r] of recordings) {
      if (r.details_only && hydrated.has(id) && this.state.recordings.get(id)?.details_only === false) {
        if (hydrated === this.state.hydrated) hydrated = new Set(hydrated);
        (hydrated as Set<string>).delete(id);
      }
    }
    this.publish({ ...this.state, recordings, primaryRecordings, initialLoading: false, hydrated });
  }

  // Whether a recording's frame data is here: the back-end reports it in full and no load runs.
  readonly isLoadedInFull = (id: string): boolean => {
    const r = this.state.recordings.get(id);
    return r !== undefined && !r.details_only && !this.state.hydrating.has(id);
  };

  // Loads a details-only recording's frame data, once at a time per recording.
  readonly hydrate = async (id: string): Promise<void> => {
    const r = this.state.recordings.get(id);
    if (
      !r ||
      !r.details_only ||
      this.state.hydrated.has(id) ||
      this.state.hydrating.has(id) ||
      this.failedHydrations.has(id)
    )
      return;
    this.publish({ ...this.state, hydrating: new Set([...this.state.hydrating, id]) });
    let loaded = false;
    try {
      await this.bridge.invoke("load_recording", { id, detailsOnly: false });
      loaded = true;
    } catch (error) {
      this.failedHydrations.add(id);
      logTo(this.bridge, `Failed to hydrate recording ${id}: ${errorText(error)}`);
    }
    const hydrating = new Set(this.state.hydrating);
    hydrating.delete(id);
    this.publish({
      ...this.state,
      hydrating,
      hydrated: loaded ? new Set([...this.state.hydrated, id]) : this.state.hydrated,
    });
  };

  readonly setPrimaryRecordings = (ids: string[]): void => this.publish({ ...this.state, primaryRecordings: [...ids] });

  readonly setManualInput = (manualInput: string): void =>
    this.publish({ ...this.state, manualInput, invalidInput: false });

  readonly setInvalidInput = (invalidInput: boolean): void => this.publish({ ...this.state, invalidInput });

  readonly createRecording = async (target: CreateTarget): Promise<string> => {
    const filter = target.processName ? { Name: target.processName } : target.pid != null ? { Pid: target.pid } : null;
    if (!filter) throw new Error(missingTargetText);
    const id = String(await this.bridge.invoke("create_recording", { filter, duration: this.inputs.captureTime }));
    const recordings = new Map(this.state.recordings);
    if (!recordings.has(id)) recordings.set(id, placeholderRecord());
    this.publish({ ...this.state, recordings });
    try {
      await this.bridge.invoke("start_recording", { id, delay: this.inputs.captureDelay });
    } catch (error) {
      this.inputs.setOptimisticActiveRecordingId(null);
      throw error;
    }
    this.inputs.setOptimisticActiveRecordingId(id);
    return id;
  };

  readonly stopRecording = async (): Promise<void> => {
    const id = this.inputs.activeRecordingId;
    if (id === null) return;
    const record = this.state.recordings.get(id);
    if (!record || record.stopped === null) await this.bridge.invoke("stop_recording", { id });
    this.inputs.setOptimisticActiveRecordingId(null);
  };

  // The capture flow of the play button, the field's Enter key and the capture hotkey.
  readonly startRecording = async (): Promise<void> => {
    if (this.starting) return;
    this.starting = true;
    try {
      if (this.inputs.activeRecordingId !== null) {
        await this.stopRecording();
        return;
      }
      const manual = this.state.manualInput.trim();
      const selected = this.inputs.selectedGame;
      if (selected === null && manual === "") {
        this.inputs.setOptimisticActiveRecordingId(null);
        this.effects.emitError(textOf("faSelectGame"));
        return;
      }
      let id: string;
      if (manual !== "") {
        const target = processTargetOf(manual);
        if ("pid" in target) {
          if (!(await this.bridge.invoke("validate_pid", { pid: target.pid }))) {
            this.effects.emitError(textOf("faPidNotFound", { pid: target.pid }));
            this.setInvalidInput(true);
            return;
          }
        } else if (!(await this.bridge.invoke("validate_process_name", { name: target.processName }))) {
          this.effects.emitError(textOf("faProcessNotFound", { quotedName: `'${target.processName}'` }));
          this.setInvalidInput(true);
          return;
        }
        id = await this.createRecording(target);
      } else {
        if (!Object.hasOwn(this.inputs.games, selected![0])) {
          this.effects.emitError(textOf("faSelectedGameGone"));
          return;
        }
        id = await this.createRecording({ processName: selected![0] });
      }
      this.setPrimaryRecordings([id]);
    } catch (error) {
      this.inputs.setOptimisticActiveRecordingId(null);
      throw error;
    } finally {
      this.starting = false;
    }
  };

  readonly deleteRecording = async (id: string): Promise<void> => {
    const record = this.state.recordings.get(id);
    if (record && record.stopped === null) {
      console.error(runningDeleteText);
      return;
    }
    await this.bridge.invoke("delete_recording", { id });
    if (this.inputs.activeRecordingId === id) this.inputs.setOptimisticActiveRecordingId(null);
    let primaryRecordings = this.state.primaryRecordings.filter((p) => p !== id);
    if (primaryRecordings.length === 0) primaryRecordings = newest(this.state.recordings, id);
    this.publish({ ...this.state, primaryRecordings });
  };

  readonly getRecordingStatistics = async (id: string, useFps = true): Promise<unknown> => {
    try {
      return await this.bridge.invoke("recording_statistics", { id, useFps });
    } catch (error) {
      logTo(this.bridge, `Failed to get recording statistics: ${errorText(error)}`);
      return null;
    }
  };

  readonly getSensorStatistics = async (id: string): Promise<unknown> => {
    try {
      return await this.bridge.invoke("hardware_statistics", { id });
    } catch (error) {
      logTo(this.bridge, `Failed to get sensor statistics: ${errorText(error)}`);
      return null;
    }
  };
}

// The newest recording other than `except`, as a selection.
function newest(recordings: Recordings, except: string | null): string[] {
  const keys = [...recordings.keys()].filter((k) => k !== except);
  return keys.length > 0 ? [keys[keys.length - 1]!] : [];
}
