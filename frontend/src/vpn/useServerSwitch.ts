import { useEffect, useMemo } from "react";
import { invokeWithServiceRetry } from "../shell/bridge/retry";
import { useOptionsDispatch } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import { ServerSwitch } from "./serverSwitch";
import type { VpnState } from "./state";

// A page's server switch: its choices written through the option store, its switches sent with
// the service retry, and the shown state observed so that a pending switch ends when it should.
export function useServerSwitch(
  state: VpnState | null,
  notifyError: (message: string) => void,
  log: (line: string) => void,
): ServerSwitch {
  const dispatch = useOptionsDispatch();
  const serverSwitch = useMemo(
    () =>
      new ServerSwitch({
        write: (key, value) => writeOption(dispatch, key, value as never),
        switchVpn: (args) => invokeWithServiceRetry("switch_vpn", args),
        notifyError,
        log,
      }),
    [dispatch, notifyError, log],
  );
  useEffect(() => serverSwitch.observe(state), [serverSwitch, state]);
  return serverSwitch;
}
