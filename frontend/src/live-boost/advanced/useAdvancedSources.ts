// The Advanced view's hooks over its data sources: the CPU layouts (read once per view) and the
// thread status poller of the CPU activity tab.
import { useEffect, useState, useSyncExternalStore } from "react";
import { useServiceConnection } from "../../shell/bridge/ServiceConnectionProvider";
import { useNativeWindowVisible } from "../../shell/bridge/nativeVisibility";
import { realRuntimeBridge } from "../runtime/bridge";
import {
  loadCpuLayouts,
  loadingLayouts,
  ThreadStatusPoller,
  type CpuLayoutsState,
  type ThreadStatusView,
} from "./threadStatus";

export function useCpuLayouts(): CpuLayoutsState {
  const [layouts, setLayouts] = useState(loadingLayouts);
  useEffect(() => {
    let live = true;
    void loadCpuLayouts(realRuntimeBridge).then((l) => {
      if (live) setLayouts(l);
    });
    return () => {
      live = false;
    };
  }, []);
  return layouts;
}

const timers = {
  set: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clear: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export function useThreadStatus(
  active: boolean,
): ThreadStatusView & { initialCheckComplete: boolean; connected: boolean } {
  const connection = useServiceConnection();
  const visible = useNativeWindowVisible();
  const [poller] = useState(() => new ThreadStatusPoller(realRuntimeBridge, timers));
  useEffect(() => () => poller.dispose(), [poller]);
  useEffect(() => {
    poller.setConditions({
      active,
      initialCheckComplete: connection.initialCheckComplete,
      connected: connection.isConnected,
      visible,
    });
  }, [poller, active, connection.initialCheckComplete, connection.isConnected, visible]);
  const view = useSyncExternalStore(poller.subscribe, poller.snapshot, poller.snapshot);
  return { ...view, initialCheckComplete: connection.initialCheckComplete, connected: connection.isConnected };
}
