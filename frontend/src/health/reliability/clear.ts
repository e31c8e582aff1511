// Clearing the Windows Application and System event logs through the service.
import { errorText } from "../../shell/bridge/errors";
import { invokeWithServiceRetry } from "../../shell/bridge/retry";
import { commandsReady } from "../utilities/ready";

export type ClearOutcome = {
  tone: "success" | "danger";
  text: "rlCleared" | "rlClearFailed" | "rlAccessDenied" | "optServiceDisconnected";
};

export const clearRetries = 2;
export const accessDenied = "access_denied";

type Request = (command: string, args: Record<string, unknown>) => Promise<unknown>;
const serviceRequest: Request = async (command, args) => {
  await commandsReady();
  return invokeWithServiceRetry(command, args, { maxRetries: clearRetries });
};

// A refusal for want of administrator rights has its own text: the service cleared nothing.
export async function clearEventLogs(connected: boolean, request: Request = serviceRequest): Promise<ClearOutcome> {
  if (!connected) return { tone: "danger", text: "optServiceDisconnected" };
  try {
    await request("clear_event_logs", {});
    return { tone: "success", text: "rlCleared" };
  } catch (error) {
    return { tone: "danger", text: errorText(error).includes(accessDenied) ? "rlAccessDenied" : "rlClearFailed" };
  }
}
