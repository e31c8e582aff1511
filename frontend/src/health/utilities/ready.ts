// Outside the shell the simulated back-end learns these pages' commands before the first call.
import { invoke, shellBridge } from "../../shell/bridge/bridge";

let simulatedReady: Promise<void> | null = null;
export const commandsReady = (): Promise<void> => {
  if (shellBridge()) return Promise.resolve();
  simulatedReady ??= import("./simulated").then((m) => m.registerUtilityCommands());
  return simulatedReady;
};

export async function pageInvoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  await commandsReady();
  return invoke<T>(command, args);
}
