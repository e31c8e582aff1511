"use client";
// The Advanced view's process snapshot: one source for its tabs, polled while the service is
// connected, the window is shown and a visible tab has registered interest. The tiles' samples
// live with it, so switching tabs keeps the trends.
import {
  createContext,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { useServiceConnection } from "../../shell/bridge/ServiceConnectionProvider";
import { useNativeWindowVisible } from "../../shell/bridge/nativeVisibility";
import { useSystemState } from "../../shell/startup/GlobalStateProvider";
import { realRuntimeBridge, type RuntimeBridge } from "../runtime/bridge";
import { ProcessSnapshotSource, type ProcessEntry, type SnapshotStatus } from "./processSnapshot";
import { addSample, ramOf, sampleOf, type ProcessSample } from "./tiles";

export interface ActiveProcesses {
  processes: readonly ProcessEntry[];
  status: SnapshotStatus;
  samples: readonly ProcessSample[];
  registerInterest(): () => void;
}

const Context = createContext<ActiveProcesses | null>(null);

export const outsideProcessesText = "useActiveProcesses must be used within ActiveProcessesProvider";

export function ActiveProcessesProvider({
  children,
  bridge = realRuntimeBridge,
}: {
  children: ReactNode;
  bridge?: RuntimeBridge;
}) {
  const connection = useServiceConnection();
  const visible = useNativeWindowVisible();
  const { system } = useSystemState();
  const ram = useRef(ramOf(system));
  ram.current = ramOf(system);
  const [samples, setSamples] = useState<ProcessSample[]>([]);
  const [source] = useState(
    () =>
      new ProcessSnapshotSource(bridge, (list) =>
        setSamples((s) => addSample(s, sampleOf(Date.now(), list, ram.current))),
      ),
  );
  useEffect(() => () => source.dispose(), [source]);
  useEffect(() => {
    source.setConditions({
      initialCheckComplete: connection.initialCheckComplete,
      connected: connection.isConnected,
      visible,
    });
  }, [source, connection.initialCheckComplete, connection.isConnected, visible]);
  const state = useSyncExternalStore(source.subscribe, source.snapshot, source.snapshot);
  const value = useMemo(
    () => ({ processes: state.processes, status: state.status, samples, registerInterest: source.registerInterest }),
    [state, samples, source],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function useActiveProcesses(): ActiveProcesses {
  const value = useContext(Context);
  if (!value) throw new Error(outsideProcessesText);
  return value;
}

// Holds interest in the snapshot while `active`.
export function useProcessInterest(active: boolean): void {
  const { registerInterest } = useActiveProcesses();
  useEffect(() => (active ? registerInterest() : undefined), [active, registerInterest]);
}
