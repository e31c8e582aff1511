// Outside the shell the simulated back-end learns the VPN and installed-apps commands before a
// VPN view makes its first call.
import { useEffect, useState } from "react";
import { shellBridge } from "../shell/bridge/bridge";

let simulatedReady: Promise<void> | null = null;

export function vpnCommandsReady(): Promise<void> {
  if (shellBridge()) return Promise.resolve();
  simulatedReady ??= import("./simulated").then((m) => m.registerVpnCommands());
  return simulatedReady;
}

export function useVpnCommandsReady(): boolean {
  const [ready, setReady] = useState(() => shellBridge() !== undefined);
  useEffect(() => {
    if (!ready) void vpnCommandsReady().then(() => setReady(true));
  }, [ready]);
  return ready;
}
