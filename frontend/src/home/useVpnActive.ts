// The VPN chip's state: `get_vpn_state` once at mount, then `vpn_state_changed`; only `active`
// is read. A late answer after unmount, a failed call or an answer after an event is ignored.
import { useEffect, useState } from "react";
import { invoke, subscribe } from "../shell/bridge/bridge";

const activeOf = (state: unknown) => (state as { active?: unknown } | null)?.active === true;

export function useVpnActive(): boolean {
  const [active, setActive] = useState(false);
  useEffect(() => {
    let live = true;
    let eventSeen = false;
    const stop = subscribe("vpn_state_changed", (e) => {
      eventSeen = true;
      setActive(activeOf(e.payload));
    });
    invoke("get_vpn_state").then(
      (state) => {
        if (live && !eventSeen) setActive(activeOf(state));
      },
      () => {},
    );
    return () => {
      live = false;
      stop();
    };
  }, []);
  return active;
}
