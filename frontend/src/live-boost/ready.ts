// Outside the shell the simulated back-end learns the live boost commands before the first call.
import { shellBridge } from "../shell/bridge/bridge";

let simulatedReady: Promise<void> | null = null;
export const liveBoostReady = (): Promise<void> => {
  if (shellBridge()) return Promise.resolve();
  simulatedReady ??= import("./simulated").then((m) => m.registerLiveBoostCommands());
  return simulatedReady;
};
