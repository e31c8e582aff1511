// The utilities page's tool rows: which are listed, what each row says and whether it can be
// chosen, and what choosing one does.
import type { ActionRun } from "../../contract/optimizer";
import { indeterminateActions } from "../actions/ActionProgress";
import { shownProgress } from "../actions/runner";

export const maintenanceActions = [
  "run_file_verifier",
  "disk_cleanup",
  "install_redistributables",
  "delete_temp_files",
  "remove_onedrive",
] as const;
export type MaintenanceAction = (typeof maintenanceActions)[number];
export type ToolId =
  MaintenanceAction | "open_system_recovery" | "network_center" | "os_installer_walkthrough" | "disk_usage";

export interface Tool {
  id: ToolId;
  icon: string;
  title: string;
  description: string;
}

const table: Tool[] = [
  { id: "run_file_verifier", icon: "shield", title: "utVerifyTitle", description: "utVerifyText" },
  { id: "disk_cleanup", icon: "storage", title: "utCleanupTitle", description: "utCleanupText" },
  { id: "install_redistributables", icon: "download", title: "utRedistTitle", description: "utRedistText" },
  { id: "delete_temp_files", icon: "trash", title: "utTempTitle", description: "utTempText" },
  { id: "remove_onedrive", icon: "close", title: "utOneDriveTitle", description: "utOneDriveText" },
  { id: "open_system_recovery", icon: "refresh", title: "utRecoveryTitle", description: "utRecoveryText" },
  { id: "network_center", icon: "network", title: "utNetworkTitle", description: "utNetworkText" },
  { id: "os_installer_walkthrough", icon: "book", title: "utWalkthroughTitle", description: "utWalkthroughText" },
  { id: "disk_usage", icon: "barChart", title: "utDiskUsageTitle", description: "utDiskUsageText" },
];

export const isWindows11 = (operatingSystem: unknown) =>
  typeof operatingSystem === "string" && /\b11\b/.test(operatingSystem);

// The rows for this machine: "Repair Windows" on Windows 11 only, "Disk Usage" with its capability.
export function toolRows(operatingSystem: unknown, diskUsage: boolean): Tool[] {
  const windows11 = isWindows11(operatingSystem);
  return table.filter((t) => (t.id === "open_system_recovery" ? windows11 : t.id === "disk_usage" ? diskUsage : true));
}

export interface PageConditions {
  connected: boolean;
  networkBusy: boolean;
  // The run the page's runner shows.
  run: ActionRun | null;
}

export type RowText = { text: string; values?: Record<string, unknown> };

export interface RowState {
  disabledReason: "optServiceDisconnected" | "utNetworkBusyReason" | null;
  // Replaces the description while the runner shows this row's action.
  status: RowText | null;
}

export function rowState(tool: ToolId, c: PageConditions): RowState {
  const disabledReason = c.networkBusy
    ? "utNetworkBusyReason"
    : !c.connected && tool !== "network_center"
      ? "optServiceDisconnected"
      : null;
  let status: RowText | null = null;
  const run = c.run;
  if (run && run.operation === tool) {
    if (run.status === "running")
      status = indeterminateActions.includes(tool)
        ? { text: "utRunningPlain" }
        : { text: "utRunningPercent", values: { percent: shownProgress(run) } };
    else status = { text: run.status === "failed" ? "utRowFailed" : "utRowFinished" };
  }
  return { disabledReason, status };
}

export type Choice =
  | { kind: "toast"; text: string; values?: Record<string, unknown> }
  | { kind: "networkCenter" }
  | { kind: "recovery" }
  | { kind: "walkthrough" }
  | { kind: "diskUsage" }
  | { kind: "progress" }
  | { kind: "busy"; operation: string }
  | { kind: "redistributables" }
  | { kind: "start"; action: MaintenanceAction };

// What choosing a row does, by the first rule that applies.
export function choose(tool: ToolId, c: PageConditions): Choice {
  if (!c.connected && tool !== "network_center") return { kind: "toast", text: "optServiceDisconnected" };
  if (c.networkBusy) return { kind: "toast", text: "utNetworkBusy" };
  if (tool === "network_center") return { kind: "networkCenter" };
  if (tool === "open_system_recovery") return { kind: "recovery" };
  if (tool === "os_installer_walkthrough") return { kind: "walkthrough" };
  if (tool === "disk_usage") return { kind: "diskUsage" };
  if (c.run && c.run.operation === tool) return { kind: "progress" };
  if (c.run && c.run.status === "running") return { kind: "busy", operation: c.run.operation };
  if (tool === "install_redistributables") return { kind: "redistributables" };
  return { kind: "start", action: tool };
}

// The row title of an action (the progress view's title).
export const toolTitle = (operation: string): string => table.find((t) => t.id === operation)?.title ?? "navUtilities";
