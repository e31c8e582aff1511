// The optimizer's two persisted stores: the saved configurations ("optimizer_configs") and the
// reports, scheduler and post-optimisation state ("optimizer_reports"). The back-end writes the
// reports, the contract and the scheduler; this window sends only `postOptimization`, so a stale
// copy here never overwrites a report the back-end has just stored.
import { createStore } from "zustand/vanilla";
import {
  applicationOperations,
  driftStatuses,
  optimizerTweaks,
  scanStatuses,
  startupTypes,
  type OptimizerReport,
  type OptimizerSchedulerState,
  type VerificationContract,
} from "../contract/optimizer";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { registerPersistedStore, type PersistedStoreHandle } from "../shell/stores/persisted";
import {
  booleanTweakKeys,
  cloneConfig,
  emptyConfig,
  maxPrioritySeparation,
  numberTweakKeys,
  type OptimizerConfig,
} from "./config";

type Doc = Record<string, unknown>;
const isDoc = (v: unknown): v is Doc => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";
const isBoolOrNull = (v: unknown) => v === null || typeof v === "boolean";
const among = (values: readonly string[]) => (v: unknown) => isText(v) && values.includes(v);

// ---- saved configurations

export interface SavedConfig {
  name: string;
  settings: OptimizerConfig;
}
export type HydrationStatus = "idle" | "loading" | "ready" | "error";

export interface ConfigsState {
  savedConfigs: Record<string, SavedConfig>;
  hydrationStatus: HydrationStatus;
  syncStatus: "ok" | "error";
}

// A stored settings object, completed from the empty configuration, or null when it is invalid.
export function validSettings(value: unknown): OptimizerConfig | null {
  if (!isDoc(value)) return null;
  const settings = { ...emptyConfig(), ...value } as Doc;
  if (!Array.isArray(settings.debloat) || !settings.debloat.every(isText)) return null;
  if (
    !Array.isArray(settings.scheduler) ||
    !settings.scheduler.every((p) => Array.isArray(p) && p.length === 2 && isText(p[0]) && typeof p[1] === "boolean")
  )
    return null;
  if (!isDoc(settings.services) || !Object.values(settings.services).every(isBoolOrNull)) return null;
  const ps = settings.priority_separation;
  if (ps !== null && !(Number.isInteger(ps) && (ps as number) >= 0 && (ps as number) <= maxPrioritySeparation))
    return null;
  for (const key of [...booleanTweakKeys, "skip_restore_points"]) if (!isBoolOrNull(settings[key])) return null;
  for (const key of numberTweakKeys)
    if (
      key in settings &&
      settings[key] !== null &&
      !(typeof settings[key] === "number" && Number.isFinite(settings[key]))
    )
      return null;
  return settings as OptimizerConfig;
}

export function validSavedConfigs(value: unknown): Record<string, SavedConfig> {
  const out: Record<string, SavedConfig> = {};
  if (!isDoc(value)) return out;
  for (const [id, entry] of Object.entries(value)) {
    if (!isDoc(entry) || !isText(entry.name)) continue;
    const settings = validSettings(entry.settings);
    if (settings) out[id] = { name: entry.name, settings };
  }
  return out;
}

export function createConfigsStore(newId: () => string = () => crypto.randomUUID()) {
  const store = createStore<ConfigsState>(() => ({ savedConfigs: {}, hydrationStatus: "idle", syncStatus: "ok" }));
  const handle: PersistedStoreHandle = registerPersistedStore("optimizer_configs", store, {
    filterKeys: ["savedConfigs"],
    syncOnlyOnPersistedChanges: true,
    beforeApply: (doc) => ({ savedConfigs: validSavedConfigs(doc.savedConfigs) }),
    onSaveError: (error) => {
      store.setState({ syncStatus: "error" });
      safeLogError(`Saving optimizer configurations failed: ${errorText(error)}`);
    },
  });
  let loading: Promise<void> | null = null;
  const ready = () => store.getState().hydrationStatus === "ready";
  return {
    store,
    // Loads once; a failed load stops the store so the next caller tries again.
    load(): Promise<void> {
      loading ??= (async () => {
        store.setState({ hydrationStatus: "loading" });
        try {
          await handle.start();
          store.setState({ hydrationStatus: "ready" });
        } catch (error) {
          handle.stop();
          loading = null;
          store.setState({ hydrationStatus: "error" });
          safeLogError(`Loading optimizer configurations failed: ${errorText(error)}`);
        }
      })();
      return loading;
    },
    add(name: string, settings: OptimizerConfig): string | null {
      if (!ready()) return null;
      const id = newId();
      store.setState((s) => ({ savedConfigs: { ...s.savedConfigs, [id]: { name, settings: cloneConfig(settings) } } }));
      return id;
    },
    remove(id: string): void {
      if (!ready() || !(id in store.getState().savedConfigs)) return;
      store.setState((s) => {
        const savedConfigs = { ...s.savedConfigs };
        delete savedConfigs[id];
        return { savedConfigs };
      });
    },
    // Writes the same map again.
    async retrySave(): Promise<void> {
      try {
        await handle.save();
        store.setState({ syncStatus: "ok" });
      } catch (error) {
        store.setState({ syncStatus: "error" });
        safeLogError(`Saving optimizer configurations failed: ${errorText(error)}`);
      }
    },
  };
}
export type ConfigsStore = ReturnType<typeof createConfigsStore>;

// ---- reports, contract, scheduler and post-optimisation state

export interface PostOptimization {
  step: 1 | 2 | 3;
  startedAt: string;
  bootTimeAtStart: string;
  restartArmed: boolean;
  autostartWasEnabled: boolean;
  startMinimizedWasEnabled: boolean;
}

export interface ReportsState {
  reports: OptimizerReport[];
  verificationContract: VerificationContract;
  scheduler: OptimizerSchedulerState;
  postOptimization: PostOptimization | null;
  hydrationStatus: HydrationStatus;
  hydrationError: string | null;
}

export const postOptimizationLifetimeMs = 604_800_000;

export const defaultScheduler = (): OptimizerSchedulerState => ({
  enabled: false,
  cycleHours: 24,
  metadata: { lastRanAt: null, nextDueAt: null, lastResult: null, pendingDrift: false },
});

const entryChecks = {
  tweak: (e: Doc) => among(optimizerTweaks)(e.tweak) && among(scanStatuses)(e.status),
  service: (e: Doc) =>
    isText(e.name) &&
    among(scanStatuses)(e.status) &&
    among(startupTypes)(e.expectedStartupType) &&
    (e.actualStartupType === null || e.actualStartupType === undefined || among(startupTypes)(e.actualStartupType)),
  task: (e: Doc) =>
    isText(e.name) &&
    among(scanStatuses)(e.status) &&
    typeof e.expectedEnabled === "boolean" &&
    (e.actualEnabled === null || e.actualEnabled === undefined || typeof e.actualEnabled === "boolean"),
  diagnostic: (e: Doc) => {
    if (!isText(e.message) || !isDoc(e.target)) return false;
    const { kind, value } = e.target;
    if (kind === "Tweak") return among(optimizerTweaks)(value);
    if (kind === "Service") return isText(value);
    return kind === "Operation" && among(applicationOperations)(value);
  },
};

function keepValid<T>(value: unknown, check: (e: Doc) => boolean, shape: (e: Doc) => T = (e) => e as T): T[] {
  return Array.isArray(value) ? value.filter((e): e is Doc => isDoc(e) && check(e)).map(shape) : [];
}

export function validReport(value: unknown): OptimizerReport | null {
  if (!isDoc(value) || (value.status !== "Completed" && value.status !== "Aborted")) return null;
  const meta = value.runtimeMetadata;
  if (!isDoc(meta) || !isText(meta.reportID) || !isText(meta.timestamp)) return null;
  return {
    ...(value as unknown as OptimizerReport),
    status: value.status,
    sid: isText(value.sid) ? value.sid : "",
    tweakResults: keepValid(value.tweakResults, entryChecks.tweak),
    serviceResults: keepValid(
      value.serviceResults,
      entryChecks.service,
      (e) => ({ ...e, actualStartupType: e.actualStartupType ?? null }) as never,
    ),
    taskResults: keepValid(
      value.taskResults,
      entryChecks.task,
      (e) => ({ ...e, actualEnabled: e.actualEnabled ?? null }) as never,
    ),
    debloatResults: Array.isArray(value.debloatResults) ? value.debloatResults.filter(isText) : [],
    applicationDiagnostics: keepValid(value.applicationDiagnostics, entryChecks.diagnostic),
    runtimeMetadata: {
      reportID: meta.reportID,
      timestamp: meta.timestamp,
      runtime: typeof meta.runtime === "number" && Number.isFinite(meta.runtime) ? meta.runtime : 0,
    },
  };
}

const isDateText = (v: unknown) => isText(v) && !Number.isNaN(Date.parse(v));

// The back-end also reads the positional form [enabled, cycleHours, metadata]; both read it alike.
export function validScheduler(stored: unknown): OptimizerSchedulerState {
  const fallback = defaultScheduler();
  const value =
    Array.isArray(stored) && stored.length === 3
      ? { enabled: stored[0], cycleHours: stored[1], metadata: stored[2] }
      : stored;
  if (!isDoc(value)) return fallback;
  const meta = isDoc(value.metadata) ? value.metadata : {};
  const dateOrNull = (v: unknown) => (isDateText(v) ? (v as string) : null);
  return {
    enabled: typeof value.enabled === "boolean" ? value.enabled : fallback.enabled,
    cycleHours:
      Number.isSafeInteger(value.cycleHours) && (value.cycleHours as number) > 0
        ? (value.cycleHours as number)
        : fallback.cycleHours,
    metadata: {
      lastRanAt: dateOrNull(meta.lastRanAt),
      nextDueAt: dateOrNull(meta.nextDueAt),
      lastResult: among(driftStatuses)(meta.lastResult) ? (meta.lastResult as never) : null,
      pendingDrift: typeof meta.pendingDrift === "boolean" ? meta.pendingDrift : false,
    },
  };
}

export function validPostOptimization(value: unknown): PostOptimization | null {
  if (!isDoc(value)) return null;
  const { step, startedAt, bootTimeAtStart, restartArmed, autostartWasEnabled, startMinimizedWasEnabled } = value;
  if (step !== 1 && step !== 2 && step !== 3) return null;
  if (!isDateText(startedAt) || !isDateText(bootTimeAtStart)) return null;
  if (![restartArmed, autostartWasEnabled, startMinimizedWasEnabled].every((b) => typeof b === "boolean")) return null;
  return value as unknown as PostOptimization;
}

export const isPostOptimizationExpired = (post: PostOptimization, nowMs: number) =>
  nowMs - Date.parse(post.startedAt) >= postOptimizationLifetimeMs;

export function validReportsDocument(doc: Doc): Omit<ReportsState, "hydrationStatus" | "hydrationError"> {
  const contract = doc.verificationContract;
  return {
    reports: Array.isArray(doc.reports)
      ? doc.reports.map(validReport).filter((r): r is OptimizerReport => r !== null)
      : [],
    verificationContract:
      isDoc(contract) && Array.isArray(contract.expectations)
        ? (contract as unknown as VerificationContract)
        : { expectations: [] },
    scheduler: validScheduler(doc.scheduler),
    postOptimization: validPostOptimization(doc.postOptimization),
  };
}

export function createReportsStore() {
  const store = createStore<ReportsState>(() => ({
    reports: [],
    verificationContract: { expectations: [] },
    scheduler: defaultScheduler(),
    postOptimization: null,
    hydrationStatus: "idle",
    hydrationError: null,
  }));
  const handle = registerPersistedStore("optimizer_reports", store, {
    filterKeys: ["postOptimization"],
    syncOnlyOnPersistedChanges: true,
    // After the load this window owns `postOptimization`: a change the back-end announces carries
    // the document as it stood when it wrote (its scheduler write can arrive after this window
    // moved the next steps on), so only the back-end's own keys are taken from it.
    beforeApply: (doc) => {
      const valid = validReportsDocument(doc);
      if (store.getState().hydrationStatus !== "ready") return valid;
      const { postOptimization: _stale, ...owned } = valid;
      return owned;
    },
  });
  let loading: Promise<void> | null = null;
  return {
    store,
    load(): Promise<void> {
      loading ??= (async () => {
        store.setState({ hydrationStatus: "loading", hydrationError: null });
        try {
          await handle.start();
          store.setState({ hydrationStatus: "ready" });
        } catch (error) {
          handle.stop();
          loading = null;
          store.setState({ hydrationStatus: "error", hydrationError: errorText(error) });
        }
      })();
      return loading;
    },
    setPostOptimization(post: PostOptimization | null): void {
      store.setState({ postOptimization: post });
    },
  };
}
export type ReportsStore = ReturnType<typeof createReportsStore>;

export const optimizerConfigs = createConfigsStore();
export const optimizerReports = createReportsStore();
