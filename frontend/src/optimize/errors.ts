// The optimizer's error codes and the messages shown for them (catalogue names "optError_" + the
// code); an unknown code is shown as it stands. The shell's failure toasts read the same table.
import { optimizerMessages, optimizerMessageText } from "../shell/bridge/serviceConnection";

export const optimizerErrorCodes = [
  "ERROR_OPTIMIZATION_CANCELLED",
  "ERROR_MISSING_USER_SID",
  "ERROR_OPERATION_CANCELLED",
  "ERROR_DISABLE_GAME_MODE_MISSING_SID",
  "ERROR_FILE_VERIFICATION_CANCELLED",
  "ERROR_FILE_VERIFICATION_FAILED",
  "ERROR_DISK_CLEANUP_CANCELLED",
  "ERROR_DISK_CLEANUP_FAILED",
  "ERROR_SYSTEM_BUSY",
  "ERROR_RESTORE_POINTS_UNAVAILABLE",
  "ERROR_CRITICAL",
  "ERROR_DELETE_TEMP_FILES_FAILED",
  "ERROR_ONEDRIVE_REMOVAL_FAILED",
  "ERROR_INSTALL_UPDATES_FAILED",
  "ERROR_INSTALL_REDISTRIBUTABLES_FAILED",
  "ERROR_DISABLE_GAME_MODE_CRITICAL",
  "ERROR_RESYNC_TIME_FAILED",
  "ERROR_NETWORK_ADMIN_REQUEST_FAILED",
  "ERROR_WINDOWS_CUSTOMIZE_ADMIN_FAILED",
  "ERROR_SERVICE_SHUTDOWN",
  "ERROR_REPORT_PERSISTENCE_FAILED",
  "ERROR_RUN_PREPARATION_FAILED",
  "ERROR_OPTIMIZER_DATA_UNREADABLE",
] as const;

for (const code of optimizerErrorCodes) optimizerMessages.set(code, `optError_${code}`);

// The message of a code in the active language.
export const optimizerErrorMessage = (code: string): string => optimizerMessageText(code) ?? code;
