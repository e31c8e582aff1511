// The Network Center's commands. The admin commands (DNS flush, network reset, adapter restart)
// are carried out by the service and finish with an event; one runs at a time, and while it runs
// every tool of the utilities page is disabled. The others answer at once with a message.
import { createStore } from "zustand/vanilla";
import { listen, type Release } from "../../shell/bridge/bridge";
import { pageInvoke } from "./ready";
import { errorText, safeLogError } from "../../shell/bridge/errors";

export type NetworkCommand = "FlushDns" | "ShowIpInfo" | "WifiProfileClear" | "RestartAdapter" | "NetworkReset";
export const adminCommands: readonly NetworkCommand[] = ["FlushDns", "NetworkReset", "RestartAdapter"];

export interface NetworkAnswer {
  message: string;
  data: string;
}

export type Toast = { tone: "success" | "danger"; text: string; raw?: boolean };

export interface NetworkDeps {
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (e: { payload: unknown }) => void) => Promise<Release>;
  log: (line: string) => void;
  toast: (toast: Toast) => void;
}

export const bridgeNetworkDeps = (toast: NetworkDeps["toast"]): NetworkDeps => ({
  invoke: pageInvoke,
  listen,
  log: safeLogError,
  toast,
});

// The admin command that runs, or null.
export const networkOperation = createStore<{ running: NetworkCommand | null }>(() => ({ running: null }));

function readAnswer(answer: unknown): NetworkAnswer {
  const a = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>) : {};
  return { message: typeof a.message === "string" ? a.message : "", data: typeof a.data === "string" ? a.data : "" };
}

function failed(deps: NetworkDeps, error: unknown): void {
  deps.log(`Failed to run network command: ${errorText(error)}`);
  deps.toast({ tone: "danger", text: "utNetworkCommandFailed" });
}

// Starts an admin command unless one runs. The flag clears on `network_admin_request_finished`,
// on an `optimizer_failed` of operation "network_admin_request" (the shell shows that failure) or
// when the command is refused.
export async function runAdminCommand(cmd: NetworkCommand, deps: NetworkDeps): Promise<void> {
  if (networkOperation.getState().running) return;
  networkOperation.setState({ running: cmd });
  const releases: Release[] = [];
  let settled = false;
  const settle = (toast: Toast | null) => {
    if (settled) return;
    settled = true;
    networkOperation.setState({ running: null });
    for (const r of releases) void r();
    if (toast) deps.toast(toast);
  };
  try {
    releases.push(
      await deps.listen("network_admin_request_finished", () => settle({ tone: "success", text: "utNetworkDone" })),
    );
    releases.push(
      await deps.listen("optimizer_failed", (e) => {
        const p = e.payload as Record<string, unknown> | null;
        if (p && typeof p === "object" && p.operation === "network_admin_request") settle(null);
      }),
    );
    if (settled) return;
    await deps.invoke("run_network_command", { cmd });
  } catch (error) {
    if (settled) return;
    settle(null);
    failed(deps, error);
  }
}

// A command the desktop answers itself: its message as a success toast.
export async function runDirectCommand(cmd: NetworkCommand, deps: NetworkDeps): Promise<NetworkAnswer | null> {
  try {
    const answer = readAnswer(await deps.invoke("run_network_command", { cmd }));
    if (answer.message && cmd !== "ShowIpInfo") deps.toast({ tone: "success", text: answer.message, raw: true });
    return answer;
  } catch (error) {
    failed(deps, error);
    return null;
  }
}

// The IP details: fetched once, on the user's request, and kept for later openings of the dialog.
// Never logged.
export const ipInformation = createStore<{ loading: boolean; text: string | null }>(() => ({
  loading: false,
  text: null,
}));

export async function loadIpInformation(deps: NetworkDeps): Promise<void> {
  const s = ipInformation.getState();
  if (s.loading || s.text !== null) return;
  ipInformation.setState({ loading: true });
  const answer = await runDirectCommand("ShowIpInfo", deps);
  ipInformation.setState({ loading: false, text: answer ? answer.data : null });
}
