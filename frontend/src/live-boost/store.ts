// The live boost settings, persisted as the front-end store "live_boost": the desktop back-end's
// core director and its settings coalescers read the same document, so only the persisted keys
// are written, and every document from the file, another window or the back-end is validated
// before a view sees it. The wizard's step, its context and the Advanced view's flags live only
// in this window.
import { create, type StoreApi, type UseBoundStore } from "zustand";
import { errorDetail, safeLogError } from "../shell/bridge/errors";
import { registerPersistedStore, type PersistedStoreHandle } from "../shell/stores/persisted";
import { normaliseProcessList, normaliseServiceList } from "./keys";
import { canonicalMask, isNonZeroMask, masksEqual } from "./masks";

export const liveBoostStoreName = "live_boost";

export const liveBoostEvents = {
  availableGamesChanged: "available_games_changed",
  backgroundIsolationUpdate: "background_isolation_update",
  recommendedProfilesChanged: "recommended_profiles_changed",
  serviceControlUpdate: "service_control_update",
} as const;
export const recommendedProfileId = "vexa-recommended";
export const serviceControlTiers = ["recommended", "aggressive", "maximum"] as const;
export const isolationTiers = ["standard", "creator", "extreme"] as const;
// The tear-down view: how long a game loss or an actor release counts as recent, the longest
// tear-down, and the settle delay.
export const recentLossMs = 5000;
export const longestTeardownMs = 60000;
export const teardownSettleMs = 250;

export const customPrefix = "custom:";

export type CoreDirectorMode = "auto" | "manual" | "disabled";
export const coreDirectorModes: readonly CoreDirectorMode[] = ["auto", "manual", "disabled"];
export type SetupContext = "first_use" | "restart_setup" | "from_optimizer";
export const setupContexts: readonly SetupContext[] = ["first_use", "restart_setup", "from_optimizer"];
export type WizardStep = "overview" | "game_mode" | "core_director" | "background_control" | "startup" | "confirmation";
export const wizardSteps: readonly WizardStep[] = [
  "overview",
  "game_mode",
  "core_director",
  "background_control",
  "startup",
  "confirmation",
];
export type MaskKind = "cpu_set" | "affinity";

export type ProfileSelection =
  | { id: typeof recommendedProfileId; arbitraryProcess?: boolean }
  | { maskKind: MaskKind; mask: string; pinnedRecommended: true; arbitraryProcess?: boolean }
  | { maskKind: MaskKind; mask: string; savedMaskId?: string; arbitraryProcess?: boolean };

export interface SavedMask {
  id: string;
  name: string;
  maskKind: MaskKind;
  mask: string;
  createdAt?: string;
}

export interface CustomIsolationPreset {
  id: string;
  name: string;
  processes: string[];
  services: string[];
  excludedProcesses?: string[];
  cpuCoreAnchors?: number[];
  createdAt?: string;
}

export interface CustomServiceControlPreset {
  id: string;
  name: string;
  services: string[];
  createdAt?: string;
}

export interface LiveBoostSettings {
  enabled: boolean;
  hasCompletedSetup: boolean;
  hasUsedBefore: boolean;
  coreDirectorMode: CoreDirectorMode;
  gameModeCheckSkipped: boolean;
  // game key -> selection; kept as stored, read through profileSelection.
  customProfilesByGameId: Record<string, unknown>;
  savedMasksByName: Record<string, SavedMask>;
  serviceOptimizerProfile: string;
  backgroundIsolationPreset: string;
  customIsolationPresetsById: Record<string, CustomIsolationPreset>;
  customServiceControlPresetsById: Record<string, CustomServiceControlPreset>;
  lastSetupCompletedAt?: string;
  pendingSystemRestart: boolean;
}

export const persistedKeys = [
  "enabled",
  "hasCompletedSetup",
  "hasUsedBefore",
  "coreDirectorMode",
  "gameModeCheckSkipped",
  "customProfilesByGameId",
  "savedMasksByName",
  "serviceOptimizerProfile",
  "backgroundIsolationPreset",
  "customIsolationPresetsById",
  "customServiceControlPresetsById",
  "lastSetupCompletedAt",
  "pendingSystemRestart",
] as const satisfies readonly (keyof LiveBoostSettings)[];

export interface IsolationPresetOptions {
  excludedProcesses?: readonly string[];
  cpuCoreAnchors?: readonly number[] | null;
}
export interface IsolationPresetPatch extends IsolationPresetOptions {
  name?: string;
  processes?: readonly string[];
  services?: readonly string[];
}
export interface ServiceControlPresetPatch {
  name?: string;
  services?: readonly string[];
}

export interface LiveBoostActions {
  setEnabled(on: boolean): void;
  completeSetup(values: Partial<LiveBoostSettings>): void;
  restartSetup(context: SetupContext): void;
  setStep(step: WizardStep): void;
  setCoreDirectorMode(mode: CoreDirectorMode): void;
  setServiceOptimizerProfile(profile: string): void;
  setBackgroundIsolationPreset(preset: string): void;
  setGameModeCheckSkipped(skipped: boolean): void;
  setPendingSystemRestart(pending: boolean): void;
  setPendingArbitraryOverride(pending: boolean): void;
  openAdvanced(): void;
  closeAdvanced(): void;
  setGameProfile(gameKey: string, selection: ProfileSelection): void;
  removeGameProfile(gameKey: string): void;
  saveMask(name: string, maskKind: MaskKind, mask: string): string;
  renameMask(id: string, name: string): void;
  removeMask(id: string): void;
  saveIsolationPreset(
    name: string,
    processes: readonly string[],
    services: readonly string[],
    options?: IsolationPresetOptions,
  ): string;
  updateIsolationPreset(id: string, patch: IsolationPresetPatch): void;
  removeIsolationPreset(id: string): void;
  saveServiceControlPreset(name: string, services: readonly string[]): string;
  updateServiceControlPreset(id: string, patch: ServiceControlPresetPatch): void;
  removeServiceControlPreset(id: string): void;
}

export interface LiveBoostState extends LiveBoostSettings {
  setupContext: SetupContext;
  currentStep: WizardStep;
  isAdvancedOpen: boolean;
  pendingArbitraryOverride: boolean;
  // The stored document has been read (or could not be): views wait for it so the defaults
  // never flash before the stored choices.
  loaded: boolean;
  actions: LiveBoostActions;
}

export const defaultSettings = (): LiveBoostSettings => ({
  enabled: false,
  hasCompletedSetup: false,
  hasUsedBefore: false,
  coreDirectorMode: "auto",
  gameModeCheckSkipped: false,
  customProfilesByGameId: {},
  savedMasksByName: {},
  serviceOptimizerProfile: "recommended",
  backgroundIsolationPreset: "standard",
  customIsolationPresetsById: {},
  customServiceControlPresetsById: {},
  pendingSystemRestart: false,
});

// --- Validation --------------------------------------------------------------------------------

type Doc = Record<string, unknown>;
const isDoc = (v: unknown): v is Doc => typeof v === "object" && v !== null && !Array.isArray(v);
const isTextList = (v: unknown): v is string[] => Array.isArray(v) && v.every((e) => typeof e === "string");
const isMaskKind = (v: unknown): v is MaskKind => v === "cpu_set" || v === "affinity";
const isAnchor = (v: unknown): v is number => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 4294967295;

const emptyMap = Object.freeze({}) as Record<string, never>;

export function validSavedMasks(value: unknown): Record<string, SavedMask> {
  if (!isDoc(value)) return emptyMap;
  const out: Record<string, SavedMask> = {};
  for (const [key, m] of Object.entries(value)) {
    if (
      !isDoc(m) ||
      typeof m.id !== "string" ||
      typeof m.name !== "string" ||
      !isMaskKind(m.maskKind) ||
      typeof m.mask !== "string"
    )
      continue;
    out[key] = {
      id: m.id,
      name: m.name,
      maskKind: m.maskKind,
      mask: m.mask,
      ...(typeof m.createdAt === "string" ? { createdAt: m.createdAt } : {}),
    };
  }
  return out;
}

export function validIsolationPresets(value: unknown): Record<string, CustomIsolationPreset> {
  if (!isDoc(value)) return emptyMap;
  const out: Record<string, CustomIsolationPreset> = {};
  for (const [key, p] of Object.entries(value)) {
    if (!isDoc(p) || p.id !== key || typeof p.name !== "string" || !isTextList(p.processes) || !isTextList(p.services))
      continue;
    if (p.excludedProcesses !== undefined && !isTextList(p.excludedProcesses)) continue;
    if (
      p.cpuCoreAnchors !== undefined &&
      p.cpuCoreAnchors !== null &&
      !(Array.isArray(p.cpuCoreAnchors) && p.cpuCoreAnchors.every(isAnchor))
    )
      continue;
    out[key] = {
      id: key,
      name: p.name,
      processes: p.processes,
      services: p.services,
      ...(p.excludedProcesses && p.excludedProcesses.length > 0 ? { excludedProcesses: p.excludedProcesses } : {}),
      ...(Array.isArray(p.cpuCoreAnchors) && p.cpuCoreAnchors.length > 0
        ? { cpuCoreAnchors: p.cpuCoreAnchors as number[] }
        : {}),
      ...(typeof p.createdAt === "string" ? { createdAt: p.createdAt } : {}),
    };
  }
  return out;
}

export function validServiceControlPresets(value: unknown): Record<string, CustomServiceControlPreset> {
  if (!isDoc(value)) return emptyMap;
  const out: Record<string, CustomServiceControlPreset> = {};
  for (const [key, p] of Object.entries(value)) {
    if (!isDoc(p) || p.id !== key || typeof p.name !== "string" || !isTextList(p.services)) continue;
    out[key] = {
      id: key,
      name: p.name,
      services: p.services,
      ...(typeof p.createdAt === "string" ? { createdAt: p.createdAt } : {}),
    };
  }
  return out;
}

// The id of a "custom:" reference, or null (a bare "custom:" names nothing).
export function customPresetId(reference: string): string | null {
  if (!reference.startsWith(customPrefix)) return null;
  const id = reference.slice(customPrefix.length);
  return id === "" ? null : id;
}
export const customReference = (id: string) => customPrefix + id;

export function validIsolationSelection(value: unknown, presets: Record<string, CustomIsolationPreset>): string {
  if (typeof value !== "string") return "disabled";
  if (value === "disabled" || (isolationTiers as readonly string[]).includes(value)) return value;
  const id = customPresetId(value);
  return id !== null && Object.hasOwn(presets, id) ? value : "disabled";
}

export function validServiceSelection(value: unknown, presets: Record<string, CustomServiceControlPreset>): string {
  if (typeof value !== "string") return "disabled";
  if ((serviceControlTiers as readonly string[]).includes(value)) return value;
  const id = customPresetId(value);
  return id !== null && Object.hasOwn(presets, id) ? value : "disabled";
}

// A stored selection in one of its three forms, or null ("no override"; the stored value stays).
export function profileSelection(value: unknown): ProfileSelection | null {
  if (!isDoc(value)) return null;
  const arbitrary = value.arbitraryProcess === true ? { arbitraryProcess: true } : {};
  if (value.id === recommendedProfileId) return { id: recommendedProfileId, ...arbitrary };
  if (!isMaskKind(value.maskKind) || typeof value.mask !== "string") return null;
  if (value.pinnedRecommended === true)
    return { maskKind: value.maskKind, mask: value.mask, pinnedRecommended: true, ...arbitrary };
  return {
    maskKind: value.maskKind,
    mask: value.mask,
    ...(typeof value.savedMaskId === "string" ? { savedMaskId: value.savedMaskId } : {}),
    ...arbitrary,
  };
}

// A document from the file, another window or the back-end as the views may see it.
export function validateSettings(doc: unknown): Partial<LiveBoostSettings> {
  const d = isDoc(doc) ? doc : {};
  const defaults = defaultSettings();
  const bool = (key: keyof LiveBoostSettings & string): boolean =>
    typeof d[key] === "boolean" ? (d[key] as boolean) : (defaults[key] as boolean);
  const isolation = validIsolationPresets(d.customIsolationPresetsById);
  const services = validServiceControlPresets(d.customServiceControlPresetsById);
  return {
    enabled: bool("enabled"),
    hasCompletedSetup: bool("hasCompletedSetup"),
    hasUsedBefore: bool("hasUsedBefore"),
    coreDirectorMode: coreDirectorModes.includes(d.coreDirectorMode as CoreDirectorMode)
      ? (d.coreDirectorMode as CoreDirectorMode)
      : defaults.coreDirectorMode,
    gameModeCheckSkipped: bool("gameModeCheckSkipped"),
    customProfilesByGameId: isDoc(d.customProfilesByGameId) ? d.customProfilesByGameId : {},
    savedMasksByName: { ...validSavedMasks(d.savedMasksByName) },
    serviceOptimizerProfile:
      "serviceOptimizerProfile" in d
        ? validServiceSelection(d.serviceOptimizerProfile, services)
        : defaults.serviceOptimizerProfile,
    backgroundIsolationPreset:
      "backgroundIsolationPreset" in d
        ? validIsolationSelection(d.backgroundIsolationPreset, isolation)
        : defaults.backgroundIsolationPreset,
    customIsolationPresetsById: { ...isolation },
    customServiceControlPresetsById: { ...services },
    lastSetupCompletedAt: typeof d.lastSetupCompletedAt === "string" ? d.lastSetupCompletedAt : undefined,
    pendingSystemRestart: bool("pendingSystemRestart"),
  };
}

// --- The store ---------------------------------------------------------------------------------

export interface LiveBoostDeps {
  now(): Date;
  newId(): string;
}

export function newEntryId(
  random: () => number = Math.random,
  now: () => number = Date.now,
  uuid: (() => string) | null = globalThis.crypto?.randomUUID?.bind(globalThis.crypto) ?? null,
): string {
  if (uuid) return uuid();
  let tail = "";
  for (let i = 0; i < 8; i++) tail += Math.floor(random() * 36).toString(36);
  return `entry-${now().toString(36)}-${tail}`;
}

const defaultDeps: LiveBoostDeps = { now: () => new Date(), newId: () => newEntryId() };

export type LiveBoostStore = UseBoundStore<StoreApi<LiveBoostState>>;

export function createLiveBoostStore(deps: LiveBoostDeps = defaultDeps): LiveBoostStore {
  return create<LiveBoostState>((set, get) => {
    const stamp = () => deps.now().toISOString();
    const isolationList = (s: LiveBoostState) => validIsolationPresets(s.customIsolationPresetsById);
    const serviceList = (s: LiveBoostState) => validServiceControlPresets(s.customServiceControlPresetsById);
    const actions: LiveBoostActions = {
      setEnabled: (on) => set((s) => ({ enabled: on, hasUsedBefore: s.hasUsedBefore || on })),
      completeSetup: (values) =>
        set((s) => {
          const merged = { ...s, ...values };
          return {
            ...values,
            hasCompletedSetup: true,
            hasUsedBefore: s.hasUsedBefore || merged.enabled,
            lastSetupCompletedAt: stamp(),
            isAdvancedOpen: false,
            pendingArbitraryOverride: false,
          };
        }),
      restartSetup: (context) =>
        set({
          setupContext: context,
          currentStep: "overview",
          isAdvancedOpen: false,
          pendingArbitraryOverride: false,
          hasCompletedSetup: false,
        }),
      setStep: (currentStep) => set({ currentStep }),
      setCoreDirectorMode: (coreDirectorMode) => set({ coreDirectorMode }),
      setServiceOptimizerProfile: (serviceOptimizerProfile) => set({ serviceOptimizerProfile }),
      setBackgroundIsolationPreset: (backgroundIsolationPreset) => set({ backgroundIsolationPreset }),
      setGameModeCheckSkipped: (gameModeCheckSkipped) => set({ gameModeCheckSkipped }),
      setPendingSystemRestart: (pendingSystemRestart) => set({ pendingSystemRestart }),
      setPendingArbitraryOverride: (pendingArbitraryOverride) => set({ pendingArbitraryOverride }),
      openAdvanced: () => set({ isAdvancedOpen: true }),
      closeAdvanced: () => set({ isAdvancedOpen: false, pendingArbitraryOverride: false }),
      setGameProfile: (key, selection) =>
        set((s) => ({ customProfilesByGameId: { ...s.customProfilesByGameId, [key]: selection } })),
      removeGameProfile: (key) => {
        const s = get();
        if (!Object.hasOwn(s.customProfilesByGameId, key)) return;
        const { [key]: _gone, ...rest } = s.customProfilesByGameId;
        set({ customProfilesByGameId: rest });
      },
      saveMask: (rawName, maskKind, mask) => {
        const name = rawName.trim();
        if (name === "" || !isNonZeroMask(mask)) return "";
        const canonical = canonicalMask(mask);
        const saved = validSavedMasks(get().savedMasksByName);
        const same = Object.values(saved).find((m) => m.maskKind === maskKind && masksEqual(m.mask, canonical));
        if (same) return same.id;
        const id = deps.newId();
        set({ savedMasksByName: { ...saved, [id]: { id, name, maskKind, mask: canonical, createdAt: stamp() } } });
        return id;
      },
      renameMask: (id, rawName) => {
        const name = rawName.trim();
        const saved = validSavedMasks(get().savedMasksByName);
        const mask = saved[id];
        if (name === "" || !mask || mask.name === name) return;
        set({ savedMasksByName: { ...saved, [id]: { ...mask, name } } });
      },
      removeMask: (id) =>
        set((s) => {
          const { [id]: _gone, ...savedMasksByName } = validSavedMasks(s.savedMasksByName);
          const customProfilesByGameId: Record<string, unknown> = {};
          for (const [key, value] of Object.entries(s.customProfilesByGameId)) {
            if (isDoc(value) && value.savedMaskId === id) {
              const { savedMaskId: _id, ...kept } = value;
              customProfilesByGameId[key] = kept;
            } else customProfilesByGameId[key] = value;
          }
          return { savedMasksByName, customProfilesByGameId };
        }),
      saveIsolationPreset: (rawName, processes, services, options = {}) => {
        const name = rawName.trim();
        if (name === "") return "";
        const id = deps.newId();
        const preset: CustomIsolationPreset = {
          id,
          name,
          processes: normaliseProcessList(processes),
          services: normaliseServiceList(services),
          ...isolationExtras(options),
          createdAt: stamp(),
        };
        set((s) => ({ customIsolationPresetsById: { ...isolationList(s), [id]: preset } }));
        return id;
      },
      updateIsolationPreset: (id, patch) => {
        const presets = isolationList(get());
        const preset = presets[id];
        if (!preset) return;
        const next: CustomIsolationPreset = { ...preset };
        const name = patch.name?.trim();
        if (name) next.name = name;
        if (patch.processes) next.processes = normaliseProcessList(patch.processes);
        if (patch.services) next.services = normaliseServiceList(patch.services);
        if (patch.excludedProcesses) {
          const excluded = normaliseProcessList(patch.excludedProcesses);
          if (excluded.length > 0) next.excludedProcesses = excluded;
          else delete next.excludedProcesses;
        }
        if ("cpuCoreAnchors" in patch) {
          const anchors = sortedAnchors(patch.cpuCoreAnchors);
          if (anchors.length > 0) next.cpuCoreAnchors = anchors;
          else delete next.cpuCoreAnchors;
        }
        set({ customIsolationPresetsById: { ...presets, [id]: next } });
      },
      removeIsolationPreset: (id) =>
        set((s) => {
          const { [id]: _gone, ...rest } = isolationList(s);
          return {
            customIsolationPresetsById: rest,
            ...(s.backgroundIsolationPreset === customReference(id) ? { backgroundIsolationPreset: "standard" } : {}),
          };
        }),
      saveServiceControlPreset: (rawName, services) => {
        const name = rawName.trim();
        if (name === "") return "";
        const id = deps.newId();
        const preset: CustomServiceControlPreset = {
          id,
          name,
          services: normaliseServiceList(services),
          createdAt: stamp(),
        };
        set((s) => ({ customServiceControlPresetsById: { ...serviceList(s), [id]: preset } }));
        return id;
      },
      updateServiceControlPreset: (id, patch) => {
        const presets = serviceList(get());
        const preset = presets[id];
        if (!preset) return;
        const name = patch.name?.trim();
        set({
          customServiceControlPresetsById: {
            ...presets,
            [id]: {
              ...preset,
              ...(name ? { name } : {}),
              ...(patch.services ? { services: normaliseServiceList(patch.services) } : {}),
            },
          },
        });
      },
      removeServiceControlPreset: (id) =>
        set((s) => {
          const { [id]: _gone, ...rest } = serviceList(s);
          return {
            customServiceControlPresetsById: rest,
            ...(s.serviceOptimizerProfile === customReference(id) ? { serviceOptimizerProfile: "recommended" } : {}),
          };
        }),
    };
    return {
      ...defaultSettings(),
      setupContext: "first_use",
      currentStep: "overview",
      isAdvancedOpen: false,
      pendingArbitraryOverride: false,
      loaded: false,
      actions,
    };
  });
}

function sortedAnchors(anchors: readonly number[] | null | undefined): number[] {
  return [...new Set((anchors ?? []).filter(isAnchor))].sort((a, b) => a - b);
}

function isolationExtras(
  options: IsolationPresetOptions,
): Pick<CustomIsolationPreset, "excludedProcesses" | "cpuCoreAnchors"> {
  const excluded = normaliseProcessList(options.excludedProcesses ?? []);
  const anchors = sortedAnchors(options.cpuCoreAnchors);
  return {
    ...(excluded.length > 0 ? { excludedProcesses: excluded } : {}),
    ...(anchors.length > 0 ? { cpuCoreAnchors: anchors } : {}),
  };
}

// Mirrors `store` to the "live_boost" document: only the persisted keys, only when one of them
// changed, and every incoming document validated first.
export function syncLiveBoostStore(store: LiveBoostStore): PersistedStoreHandle {
  return registerPersistedStore<LiveBoostState>(liveBoostStoreName, store, {
    saveOnChange: true,
    filterKeys: [...persistedKeys],
    filterKeysStrategy: "pick",
    syncOnlyOnPersistedChanges: true,
    beforeApply: (doc) => validateSettings(doc) as Partial<LiveBoostState>,
    onSaveError: (error) => safeLogError(`[liveBoostStore] failed to save live_boost: ${errorDetail(error)}`),
  });
}

let windowStore: { store: LiveBoostStore; start(): void } | null = null;

// The window's one live boost store, loading its document on first use.
export function liveBoostStore(): { store: LiveBoostStore; start(): void } {
  if (windowStore) return windowStore;
  const store = createLiveBoostStore();
  const sync = syncLiveBoostStore(store);
  let started = false;
  windowStore = {
    store,
    start: () => {
      if (started) return;
      started = true;
      sync.start().then(
        () => store.setState({ loaded: true }),
        (error: unknown) => {
          safeLogError(`[liveBoostStore] failed to load live_boost: ${errorDetail(error)}`);
          store.setState({ loaded: true });
        },
      );
    },
  };
  return windowStore;
}

// Read access for views: the three maps always through their validators, one result per stored
// value so a view re-renders only when the map changed.
function memoByValue<T>(validate: (value: unknown) => T): (value: unknown) => T {
  const cache = new WeakMap<object, T>();
  return (value) => {
    if (typeof value !== "object" || value === null) return validate(value);
    let hit = cache.get(value);
    if (hit === undefined) {
      hit = validate(value);
      cache.set(value, hit);
    }
    return hit;
  };
}
const savedMasksOf = memoByValue(validSavedMasks);
const isolationPresetsOf = memoByValue(validIsolationPresets);
const serviceControlPresetsOf = memoByValue(validServiceControlPresets);
export const selectSavedMasks = (s: LiveBoostState) => savedMasksOf(s.savedMasksByName);
export const selectIsolationPresets = (s: LiveBoostState) => isolationPresetsOf(s.customIsolationPresetsById);
export const selectServiceControlPresets = (s: LiveBoostState) =>
  serviceControlPresetsOf(s.customServiceControlPresetsById);
