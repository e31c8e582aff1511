"use client";
// The health model of the main window's pages: the snapshot judged with the user's dismissals,
// shown through the 3 s hold, with the cards, the overall score, the Windows Update line, the
// device lists and selections and the hardware specs.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import type { OptionsRecord } from "../contract/options";
import { useOptionValues, useOptionsDispatch } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import { useCapabilities } from "../shell/startup/CapabilitiesProvider";
import { useSystemState } from "../shell/startup/GlobalStateProvider";
import { useActiveLanguage } from "../shell/i18n/catalogue";
import { shareEqual } from "../shell/stores/shareEqual";
import { hardwareSpecs, specsFingerprint, type ComponentCard, type HardwareSpecs } from "./cards";
import { createDismissalStore, type DismissalState } from "./dismissals";
import {
  pickDisk,
  pickGpu,
  type ComponentKey,
  type HealthDetail,
  type HealthResult,
  type OverallResult,
  type Snapshot,
  type WindowsUpdateHealth,
} from "./evaluate";
import { StatusHold } from "./hold";
import type { HealthStatus, IssueId } from "./issues";
import { deriveHealth, selectionRewrites } from "./model";
import { logInitFailure, windowsUpdate } from "./windowsUpdate";

export type OverallHealthStatus = HealthStatus;

export interface Device {
  name: string;
  index: number;
}

export const healthToSeriesColors: Record<HealthStatus, [string, string]> = {
  good: ["cyan", "indigo"],
  normal: ["orange", "yellow"],
  bad: ["red", "orange"],
};

export interface HealthContextValue {
  ready: boolean;
  metrics: Record<ComponentKey, ComponentCard>;
  hardwareSpecs: HardwareSpecs | null;
  overallHealth: HealthStatus | null;
  overallHealthScore: number;
  overallHealthResult: OverallResult | null;
  windowsUpdateHealth: WindowsUpdateHealth | null;
  healthToSeriesColors: typeof healthToSeriesColors;
  networkAdapters: Device[];
  storageDevices: Device[];
  gpuDevices: Device[];
  selectedNetworkAdapter: string | null;
  selectedStorageDevice: string | null;
  selectedGpuDevice: string | null;
  setSelectedNetworkAdapter(name: string): void;
  setSelectedStorageDevice(name: string): void;
  setSelectedGpuDevice(name: string): void;
  dismissals: DismissalState & {
    requestIgnore(issue: IssueId): void;
    confirmPending(): void;
    cancelPending(): void;
    restore(issue: IssueId): void;
  };
}

const Context = createContext<HealthContextValue | null>(null);

export const dismissals = createDismissalStore();

const devicesOf = (list: { name?: string | null; index?: number | null }[] | null | undefined): Device[] =>
  (list ?? []).map((d, i) => ({ name: d.name ?? "", index: d.index ?? i }));

export function HealthProvider({ children }: { children: ReactNode }) {
  // Above the catalogue provider: the cards' and results' texts follow the language this way.
  const language = useActiveLanguage();
  const { system } = useSystemState();
  const options = useOptionValues("gpuDeviceName", "networkDeviceName", "storageDeviceName", "temperatureUnit");
  const dispatch = useOptionsDispatch();
  const { status: capabilityStatus, platform } = useCapabilities();
  const dismissalState = useStore(dismissals.store);
  const wu = useStore(windowsUpdate.store);
  const [hold] = useState(() => new StatusHold<HealthResult | HealthDetail>());
  const [, setTick] = useState(0);

  useEffect(() => {
    void dismissals.start();
  }, []);
  useEffect(() => {
    if (platform === "windows") windowsUpdate.ensureLoaded().catch(logInitFailure);
  }, [platform]);

  const snapshot = system as Snapshot | null;
  const selections = {
    gpu: options.gpuDeviceName,
    storage: options.storageDeviceName,
    network: options.networkDeviceName,
  };
  const unit = options.temperatureUnit === "f" ? "f" : "c";
  const now = Date.now();
  const model = deriveHealth(
    {
      system: snapshot,
      ignoredIssues: dismissalState.ignoredIssues,
      dismissalsLoading: dismissalState.status === "loading",
      capabilitiesLoading: capabilityStatus === "loading",
      platform,
      windowsUpdate: {
        result: wu.result,
        error: wu.error,
        loaded: wu.loadStatus === "ready",
        loading: wu.loadStatus === "loading" || wu.loadStatus === "idle",
      },
      temperatureUnit: unit,
      selections,
    },
    hold,
    now,
  );
  // A held switch shows itself when it is due, without a new snapshot.
  const due = hold.nextDue();
  useEffect(() => {
    if (due === null) return;
    const timer = setTimeout(() => setTick((t) => t + 1), Math.max(0, due - Date.now()));
    return () => clearTimeout(timer);
  }, [due]);

  useEffect(() => {
    if (!snapshot) return;
    for (const [key, name] of Object.entries(selectionRewrites(snapshot, selections)))
      writeOption(dispatch, key as keyof OptionsRecord, name as never);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [snapshot, selections.gpu, selections.storage, selections.network]);

  const gpu = snapshot ? pickGpu(snapshot.gpus ?? [], selections.gpu) : null;
  const disk = snapshot ? pickDisk(snapshot.disks ?? [], selections.storage) : null;
  const fingerprint = snapshot ? specsFingerprint(snapshot, gpu, disk) : null;
  // Recomputed only when a static field or the language changes, not on every live reading.
  const specs = useMemo(
    () => (snapshot ? hardwareSpecs(snapshot, gpu, disk) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [fingerprint, language],
  );

  const setters = useMemo(
    () => ({
      setSelectedNetworkAdapter: (name: string) => writeOption(dispatch, "networkDeviceName", name),
      setSelectedStorageDevice: (name: string) => writeOption(dispatch, "storageDeviceName", name),
      setSelectedGpuDevice: (name: string) => writeOption(dispatch, "gpuDeviceName", name),
    }),
    [dispatch],
  );
  // Derived anew from each reading of the system; the pages re-render only for what changed.
  const shown = useRef<HealthContextValue | null>(null);
  const derived: HealthContextValue = {
    ...model,
    hardwareSpecs: specs,
    overallHealth: model.overallHealthResult?.status ?? null,
    healthToSeriesColors,
    networkAdapters: devicesOf(snapshot?.network_adapters),
    storageDevices: devicesOf(snapshot?.disks),
    gpuDevices: devicesOf(snapshot?.gpus),
    selectedNetworkAdapter: options.networkDeviceName,
    selectedStorageDevice: options.storageDeviceName,
    selectedGpuDevice: options.gpuDeviceName,
    ...setters,
    dismissals: {
      ...dismissalState,
      requestIgnore: dismissals.requestIgnore,
      confirmPending: dismissals.confirmPending,
      cancelPending: dismissals.cancelPending,
      restore: dismissals.restore,
    },
  };
  const value = (shown.current = shareEqual(shown.current, derived));
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function useHealth(): HealthContextValue {
  const value = useContext(Context);
  if (!value) throw new Error("useHealth must be used within a HealthProvider");
  return value;
}
