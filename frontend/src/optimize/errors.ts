// The optimizer's error codes and the messages shown for them; an unknown code is shown as it
// stands. The shell's failure toasts read the same table.
import { optimizerMessages } from "../shell/bridge/serviceConnection";

export const optimizerErrorMessages: Readonly<Record<string, string>> = {
  ERROR_OPTIMIZATION_CANCELLED: "Optimization was cancelled.",
  ERROR_MISSING_USER_SID: "Unable to start optimization. Please restart the application.",
  ERROR_OPERATION_CANCELLED: "Operation was cancelled.",
  ERROR_DISABLE_GAME_MODE_MISSING_SID: "Unable to disable Game Mode. Please restart the application.",
  ERROR_FILE_VERIFICATION_CANCELLED: "File verification was cancelled.",
  ERROR_FILE_VERIFICATION_FAILED: "System file verification failed. Please try again.",
  ERROR_DISK_CLEANUP_CANCELLED: "Disk cleanup was cancelled.",
  ERROR_DISK_CLEANUP_FAILED: "Disk cleanup failed. Please try again.",
  ERROR_SYSTEM_BUSY: "System is busy. Please try again in a moment.",
  ERROR_RESTORE_POINTS_UNAVAILABLE:
    "System Restore is not available. You can continue without creating a restore point, but this is not recommended.",
  ERROR_CRITICAL: "A critical error occurred. Please contact support.",
  ERROR_DELETE_TEMP_FILES_FAILED: "Failed to delete temporary files. Please try again.",
  ERROR_ONEDRIVE_REMOVAL_FAILED: "Failed to remove OneDrive. Please contact support.",
  ERROR_INSTALL_UPDATES_FAILED: "Failed to install updates. Please try again.",
  ERROR_INSTALL_REDISTRIBUTABLES_FAILED: "Failed to install redistributables. Please try again.",
  ERROR_DISABLE_GAME_MODE_CRITICAL: "Failed to disable Game Mode. Please contact support.",
  ERROR_RESYNC_TIME_FAILED: "Failed to resync system time. Please try again.",
  ERROR_NETWORK_ADMIN_REQUEST_FAILED: "Failed to apply network settings. Please contact support.",
  ERROR_WINDOWS_CUSTOMIZE_ADMIN_FAILED:
    "Could not apply that Windows setting. The VEXA background service could not write it.",
  ERROR_SERVICE_SHUTDOWN: "Operation aborted: service shut down.",
  ERROR_REPORT_PERSISTENCE_FAILED: "The optimizer report could not be saved. Report history may be incomplete.",
  ERROR_RUN_PREPARATION_FAILED: "Failed to prepare the optimizer run. Please try again.",
  ERROR_OPTIMIZER_DATA_UNREADABLE: "Optimizer data can't be read. Please contact support.",
};

export function optimizerErrorMessage(code: string): string {
  return Object.hasOwn(optimizerErrorMessages, code) ? (optimizerErrorMessages[code] ?? code) : code;
}

for (const [code, message] of Object.entries(optimizerErrorMessages)) optimizerMessages.set(code, message);
