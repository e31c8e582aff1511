// The startup items of the personalise page: `list_startup_items` answers a StartupItemsStatus;
// `set_startup_item_enabled` takes {id, enabled} (the id sent back unchanged) and answers null or a
// code ("unknown_startup_item", "service_unavailable", "service_failed", "service_timeout",
// "policy_still_applies", "not_found", "access_denied", "failed"). Every optional member of an item is
// written, null when absent.
import { isBool, isText, listOf, oneOf, orNull, recordGuard, recordMismatch } from "./guard";

export const startupScopes = ["currentUser", "allUsers"] as const;
export type StartupScope = (typeof startupScopes)[number];
export const startupItemKinds = ["registry", "startupFolder", "packaged"] as const;
export type StartupItemKind = (typeof startupItemKinds)[number];
export const startupSources = [
  "user-run",
  "machine-run",
  "machine-run32",
  "user-folder",
  "common-folder",
  "packaged",
] as const;
export type StartupSource = (typeof startupSources)[number];

export interface StartupItem {
  id: string;
  name: string;
  publisher: string | null;
  icon: string | null; // "data:image/png;base64,..."
  command: string | null;
  location: string;
  target: string | null;
  scope: StartupScope;
  kind: StartupItemKind;
  enabled: boolean;
  targetExists: boolean;
  policyLocked: boolean; // packaged tasks fixed by policy: the switch is disabled
}
export interface StartupDiagnostic {
  source: StartupSource;
  error: string; // "not_found", "access_denied" or "failed"
}
export interface StartupItemsStatus {
  items: StartupItem[];
  serviceConnected: boolean; // machine-wide items can be switched only while true
  canWriteMachineItems: boolean; // the user is an administrator: machine-wide items can be switched
  diagnostics: StartupDiagnostic[];
}

const itemGuard = recordGuard([
  ["id", isText],
  ["name", isText],
  ["publisher", orNull(isText)],
  ["icon", orNull(isText)],
  ["command", orNull(isText)],
  ["location", isText],
  ["target", orNull(isText)],
  ["scope", oneOf(...startupScopes)],
  ["kind", oneOf(...startupItemKinds)],
  ["enabled", isBool],
  ["targetExists", isBool],
  ["policyLocked", isBool],
]);
const diagnosticGuard = recordGuard([
  ["source", oneOf(...startupSources)],
  ["error", isText],
]);

export const startupItemsStatusMismatch = (v: unknown): string | null =>
  recordMismatch(v, [
    ["items", listOf(itemGuard)],
    ["serviceConnected", isBool],
    ["canWriteMachineItems", isBool],
    ["diagnostics", listOf(diagnosticGuard)],
  ]);
