// Outside the shell the simulated back-end learns the frame analyzer commands before the first call.
import { shellBridge } from "../shell/bridge/bridge";

let simulatedReady: Promise<void> | null = null;
export const analyzeReady = (): Promise<void> => {
  if (shellBridge()) return Promise.resolve();
  simulatedReady ??= import("./simulated").then((m) => m.registerAnalyzeCommands());
  return simulatedReady;
};
