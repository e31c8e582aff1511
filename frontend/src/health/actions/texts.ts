// Every text the health-action runner shows: running titles, stages, results of finished runs
// and the errors of a start.
import type { ActionRun, ActionStage, FileVerifierResult } from "../../contract/optimizer";
import { optimizerMessageText } from "../../shell/bridge/serviceConnection";
import { textOf } from "../../shell/kit/texts";
import { formatSize } from "../../shell/i18n/format";

export type Tone = "success" | "warning" | "danger";

const runningTitles: Record<string, string> = {
  run_file_verifier: "haRunVerify",
  disk_cleanup: "haRunDiskCleanup",
  install_redistributables: "haRunRedist",
  delete_temp_files: "haRunTempFiles",
  remove_onedrive: "haRunOneDrive",
};
const doneTitles: Record<string, string> = {
  run_file_verifier: "haDoneVerify",
  disk_cleanup: "haDoneDiskCleanup",
  install_redistributables: "haDoneRedist",
  delete_temp_files: "haDoneTempFiles",
  remove_onedrive: "haDoneOneDrive",
};
// The names a busy error gives the running action (the registry's operation names).
const utilities: Record<string, string> = {
  run_file_verifier: "haUtilVerify",
  disk_cleanup: "haUtilDiskCleanup",
  install_redistributables: "haUtilRedist",
  delete_temp_files: "haUtilTempFiles",
  remove_onedrive: "haUtilOneDrive",
  install_updates: "haUtilUpdates",
  run_optimizer: "haUtilOptimizer",
};
const stages: Record<ActionStage, string> = {
  system_file_scan: "haStageSystemFileScan",
  component_store_analysis: "haStageStoreAnalysis",
  component_store_cleanup: "haStageStoreCleanup",
  component_store_health_check: "haStageStoreHealthCheck",
  component_store_scan: "haStageStoreScan",
  component_store_repair: "haStageStoreRepair",
  system_file_rescan: "haStageSystemFileRescan",
  cleanup_handlers: "haStageCleanupHandlers",
  redistributable_download: "haStageRedistDownload",
  redistributable_install: "haStageRedistInstall",
};

export const runningTitle = (operation: string) => textOf(runningTitles[operation] ?? "haRunOther");

export function stageText(stage: ActionStage | null): { text: string; note: string | null } | null {
  const name = stage ? stages[stage] : undefined;
  if (!name) return null;
  return { text: textOf(name), note: stage === "component_store_repair" ? textOf("haStageStoreRepairNote") : null };
}

// A Windows error code as "0x" and eight upper-case hex digits of its unsigned 32-bit value.
export const hexCode = (code: number) => "0x" + (code >>> 0).toString(16).toUpperCase().padStart(8, "0");

export interface RunResult {
  tone: Tone;
  title: string;
  detail: string | null;
}

function verifierResult(result: FileVerifierResult): RunResult {
  switch (result.status) {
    case "verified":
      return { tone: "success", title: textOf("haDoneVerify"), detail: textOf("haSfcVerified") };
    case "repaired":
      return { tone: "success", title: textOf("haSfcRepaired"), detail: textOf("haSfcRepairedDetail") };
    case "restart_required":
      return { tone: "warning", title: textOf("haSfcRestart"), detail: textOf("haSfcRestartDetail") };
    case "files_not_repaired":
      return { tone: "warning", title: textOf("haSfcNotRepaired"), detail: textOf("haSfcNotRepairedDetail") };
    case "repair_source_unavailable":
      return {
        tone: "warning",
        title: textOf("haSfcSourceUnavailable"),
        detail: textOf("haSfcSourceUnavailableDetail", { code: hexCode(result.code) }),
      };
    case "repair_failed":
      return {
        tone: "warning",
        title: textOf("haSfcRepairFailed"),
        detail:
          result.code === null || result.code === undefined
            ? textOf("haSfcRepairFailedNoCode")
            : textOf("haSfcRepairFailedDetail", { code: hexCode(result.code) }),
      };
    case "repair_timed_out":
      return { tone: "warning", title: textOf("haSfcTimedOut"), detail: textOf("haSfcTimedOutDetail") };
    case "files_unconfirmed":
      return { tone: "warning", title: textOf("haSfcUnconfirmed"), detail: textOf("haSfcUnconfirmedDetail") };
  }
}

// The result of a finished run, or null while it runs.
export function runResult(run: ActionRun): RunResult | null {
  if (run.status === "running") return null;
  if (run.status === "failed") {
    const id = run.failure?.message_id;
    return {
      tone: "danger",
      title: textOf("haFailed"),
      detail: (id && optimizerMessageText(id)) || textOf("haActionFailed"),
    };
  }
  const outcome = run.outcome;
  if (outcome?.kind === "file_verifier" && outcome.result) return verifierResult(outcome.result);
  const title = textOf(doneTitles[run.operation] ?? "haDoneOther");
  if (outcome?.kind === "disk_cleanup" && typeof outcome.freed_bytes === "number")
    return { tone: "success", title, detail: textOf("haFreed", { size: formatSize(outcome.freed_bytes) }) };
  return { tone: "success", title, detail: null };
}

// The busy error's text for the running operation (null: unknown).
export function busyText(operation: string | null): string {
  const name = operation ? utilities[operation] : undefined;
  return name ? textOf("haBusy", { utility: textOf(name) }) : textOf("haBusyUnknown");
}

export const startFailedText = () => textOf("haActionFailed");
