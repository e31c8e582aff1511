// The optimizer's records: its identifiers, the verification contract kept with every stored
// report, action runs (the action-runs snapshot's `active` and `settled`), failures
// (`optimizer_failed`), the stored report, the scheduler's stored state and its two events
// (`optimizer_scheduler_disabled`, `optimizer_scheduler_mismatch`). The report and the scheduler
// state are stored as generic values: their objects list their keys sorted.
import {
  internallyTagged,
  internallyTaggedMismatch,
  isBool,
  isFloat,
  isText,
  isU32,
  isU64,
  isU8,
  listOf,
  mismatchOf,
  oneOf,
  orNull,
  recordGuard,
  recordMismatch,
  sortedFields,
  type Check,
  type Field,
} from "./guard";
import debloatCatalogueNames from "./fixtures/debloat_catalogue.json";
import serviceCatalogueNames from "./fixtures/service_catalogue.json";
import type { serviceStateKeys } from "./options";

// The Store apps an optimizer run may remove, by package identity name, in the back-end's order:
// contract_fixtures.exe writes the file from the optimizer's catalogue, and its check keeps it current.
export const debloatCatalogue: readonly string[] = debloatCatalogueNames;

// The Windows services an optimizer run may reconfigure, by the group the optimizer pages show them
// in (the keys of the option `serviceState`), each group's names in the back-end's order; a name
// ending in "_*" stands for a per-user service. contract_fixtures.exe writes the file from the
// optimizer's service catalogue, and its check keeps it current.
export const serviceCatalogue: Readonly<Record<(typeof serviceStateKeys)[number], readonly string[]>> =
  serviceCatalogueNames;

export const optimizerTweaks = [
  "PrioritySeparation",
  "Homegroup",
  "ClipboardHistory",
  "Hibernation",
  "LocationTracking",
  "Telemetry",
  "StorageSense",
  "WifiSense",
  "Copilot",
  "ClassicRightClick",
  "EndTaskWithRightClick",
  "FolderTypeDiscovery",
  "NewsAndInterests",
  "Widgets",
  "FullscreenOptimizations",
  "ConsumerExperiences",
  "MemoryIntegrity",
  "GameModeDvr",
  "Hags",
  "Vrr",
  "WindowedOptimizations",
  "InputLagOptimizations",
  "CustomPowerPlan",
] as const;
export type OptimizerTweak = (typeof optimizerTweaks)[number];
export const startupTypes = ["Auto", "Manual", "AutoDelayed", "Disabled"] as const;
export type OptimizerServiceStartupType = (typeof startupTypes)[number];
export const serviceStates = ["Running", "Stopped", "Other"] as const;
export type OptimizerServiceState = (typeof serviceStates)[number];
export const registryHives = ["LocalMachine", "Users"] as const;
export type RegistryHive = (typeof registryHives)[number];
export const errorSeverities = ["Transient", "Critical"] as const;
export type OptimizerErrorSeverity = (typeof errorSeverities)[number];
export const scanStatuses = ["Applied", "Failed", "Uncertain"] as const;
export type OptimizerScanStatus = (typeof scanStatuses)[number];
export const applicationOperations = ["Debloat", "ScheduledTasks", "Services"] as const;
export type OptimizerApplicationOperation = (typeof applicationOperations)[number];
export const verificationTransportErrors = [
  "ServiceBusy",
  "InvalidContract",
  "Unsupported",
  "RequestAlreadyInProgress",
  "RequestSendFailed",
  "PipeDisconnected",
  "TimedOut",
] as const;
export type OptimizerVerificationTransportError = (typeof verificationTransportErrors)[number];
export const actionStages = [
  "system_file_scan",
  "component_store_analysis",
  "component_store_cleanup",
  "component_store_health_check",
  "component_store_scan",
  "component_store_repair",
  "system_file_rescan",
  "cleanup_handlers",
  "redistributable_download",
  "redistributable_install",
] as const;
export type ActionStage = (typeof actionStages)[number];
export const actionRunStatuses = ["running", "succeeded", "failed"] as const;
export type ActionRunStatus = (typeof actionRunStatuses)[number];
export const networkTools = ["FlushDns", "ShowIpInfo", "WifiProfileClear", "RestartAdapter", "NetworkReset"] as const;
export type NetworkTool = (typeof networkTools)[number];
export const driftStatuses = ["DriftDetected", "NoDriftDetected", "Inconclusive"] as const;
export type DriftStatus = (typeof driftStatuses)[number];

// ---- verification contract

export interface RegistryLocation {
  hive: RegistryHive;
  path: string;
  valueName: string;
}
export type RegistryValue =
  { kind: "Dword"; value: number } | { kind: "String"; value: string } | { kind: "Binary"; value: number[] };
export type ExpectedRegistryValue =
  | { kind: "Present"; value: RegistryValue }
  | { kind: "Absent" }
  | { kind: "StringContains"; value: string }
  | { kind: "StringDoesNotContain"; value: string };
export type VerificationCheck =
  | { kind: "Registry"; location: RegistryLocation; expected: ExpectedRegistryValue }
  | { kind: "Service"; name: string; startup_type: OptimizerServiceStartupType; state: OptimizerServiceState | null }
  | { kind: "Task"; name: string; enabled: boolean }
  | { kind: "PowerPlan"; scheme_guid: string };
export type VerificationExpectation =
  | { kind: "Tweak"; tweak: OptimizerTweak; checks: VerificationCheck[] }
  | { kind: "Service"; name: string; startup_type: OptimizerServiceStartupType }
  | { kind: "Task"; name: string; enabled: boolean };
export interface VerificationContract {
  expectations: VerificationExpectation[];
}

type Order = "declared" | "sorted";
const ordered = (fields: readonly Field[], order: Order): readonly Field[] =>
  order === "sorted" ? sortedFields(fields) : fields;

const locationFields: readonly Field[] = [
  ["hive", oneOf(...registryHives)],
  ["path", isText],
  ["valueName", isText],
];
const registryValueVariants: Record<string, readonly Field[]> = {
  Dword: [["value", isU32]],
  String: [["value", isText]],
  Binary: [["value", listOf(isU8)]],
};
const expectedValueVariants = (order: Order): Record<string, readonly Field[]> => ({
  Present: [["value", internallyTagged("kind", registryValueVariants, order)]],
  Absent: [],
  StringContains: [["value", isText]],
  StringDoesNotContain: [["value", isText]],
});
const checkVariants = (order: Order): Record<string, readonly Field[]> => ({
  Registry: [
    ["location", recordGuard(ordered(locationFields, order))],
    ["expected", internallyTagged("kind", expectedValueVariants(order), order)],
  ],
  Service: [
    ["name", isText],
    ["startup_type", oneOf(...startupTypes)],
    ["state", orNull(oneOf(...serviceStates))],
  ],
  Task: [
    ["name", isText],
    ["enabled", isBool],
  ],
  PowerPlan: [["scheme_guid", isText]],
});
const expectationVariants = (order: Order): Record<string, readonly Field[]> => ({
  Tweak: [
    ["tweak", oneOf(...optimizerTweaks)],
    ["checks", listOf(internallyTagged("kind", checkVariants(order), order))],
  ],
  Service: [
    ["name", isText],
    ["startup_type", oneOf(...startupTypes)],
  ],
  Task: [
    ["name", isText],
    ["enabled", isBool],
  ],
});
const contractFields = (order: Order): readonly Field[] => [
  ["expectations", listOf(internallyTagged("kind", expectationVariants(order), order))],
];

export const registryLocationMismatch = (v: unknown): string | null => recordMismatch(v, locationFields);
export const registryValueMismatch = (v: unknown): string | null =>
  internallyTaggedMismatch(v, "kind", registryValueVariants);
export const expectedRegistryValueMismatch = (v: unknown): string | null =>
  internallyTaggedMismatch(v, "kind", expectedValueVariants("declared"));
export const verificationCheckMismatch = (v: unknown): string | null =>
  internallyTaggedMismatch(v, "kind", checkVariants("declared"));
export const verificationExpectationMismatch = (v: unknown): string | null =>
  internallyTaggedMismatch(v, "kind", expectationVariants("declared"));
export const verificationContractMismatch = (v: unknown): string | null =>
  recordMismatch(v, contractFields("declared"));

// ---- failures and action runs

export interface OptimizerFailureContext {
  operation: string;
  severity: OptimizerErrorSeverity;
  message_id: string;
  technical_details: string;
}
// `optimizer_failed`: the failure, with the run's id for a run the front-end started.
export interface OptimizerFailed extends OptimizerFailureContext {
  run_id?: string;
}
const failureFields: readonly Field[] = [
  ["operation", isText],
  ["severity", oneOf(...errorSeverities)],
  ["message_id", isText],
  ["technical_details", isText],
];
export const optimizerFailureContextMismatch = (v: unknown): string | null => recordMismatch(v, failureFields);
export const optimizerFailedMismatch = (v: unknown): string | null =>
  recordMismatch(v, [...failureFields, ["run_id", isText, "optional"]]);

// A file verifier result's `status`, in the back-end's order (enums.json "FileVerifierResult").
export const fileVerifierStatuses = [
  "verified",
  "repaired",
  "restart_required",
  "files_not_repaired",
  "repair_source_unavailable",
  "repair_failed",
  "repair_timed_out",
  "files_unconfirmed",
] as const;
export type FileVerifierStatus = (typeof fileVerifierStatuses)[number];
export type FileVerifierResult =
  | { status: Exclude<FileVerifierStatus, "repair_source_unavailable" | "repair_failed"> }
  | { status: "repair_source_unavailable"; code: number }
  | { status: "repair_failed"; code: number | null };
export type ActionOutcome =
  { kind: "file_verifier"; result: FileVerifierResult } | { kind: "disk_cleanup"; freed_bytes: number | null };
export interface ActionRun {
  operation: string;
  run_id: string | null;
  status: ActionRunStatus;
  progress: number | null; // percent; null when not finite
  stage: ActionStage | null;
  outcome: ActionOutcome | null;
  failure: OptimizerFailureContext | null;
}

const fileVerifierResult = internallyTagged("status", {
  verified: [],
  repaired: [],
  restart_required: [],
  files_not_repaired: [],
  repair_source_unavailable: [["code", isU32]],
  repair_failed: [["code", orNull(isU32)]],
  repair_timed_out: [],
  files_unconfirmed: [],
} satisfies Record<FileVerifierStatus, readonly Field[]>);
const actionOutcome = internallyTagged("kind", {
  file_verifier: [["result", fileVerifierResult]],
  disk_cleanup: [["freed_bytes", orNull(isU64)]],
});
const actionRunFields: readonly Field[] = [
  ["operation", isText],
  ["run_id", orNull(isText)],
  ["status", oneOf(...actionRunStatuses)],
  ["progress", isFloat],
  ["stage", orNull(oneOf(...actionStages))],
  ["outcome", orNull(actionOutcome)],
  ["failure", orNull(recordGuard(failureFields))],
];
export const isActionRun: Check = orNull(recordGuard(actionRunFields));
export const actionRunMismatch = (v: unknown): string | null =>
  v === null ? null : recordMismatch(v, actionRunFields);

// The back-end's action-run registry ("get_action_runs", "action_runs_changed"): the run going on
// and the last one that ended, under a version that grows with every change.
export interface ActionRegistry {
  version: number;
  active: ActionRun | null;
  settled: ActionRun | null;
}

// ---- stored report

export interface OptimizerReport {
  applicationDiagnostics: {
    message: string;
    target:
      | { kind: "Tweak"; value: OptimizerTweak }
      | { kind: "Service"; value: string }
      | { kind: "Operation"; value: OptimizerApplicationOperation };
  }[];
  debloatResults: string[];
  runtimeMetadata: { reportID: string; runtime: number | null; timestamp: string };
  serviceResults: {
    actualStartupType: OptimizerServiceStartupType | null;
    expectedStartupType: OptimizerServiceStartupType;
    name: string;
    status: OptimizerScanStatus;
  }[];
  sid: string;
  status: "Completed" | "Aborted";
  taskResults: { actualEnabled: boolean | null; expectedEnabled: boolean; name: string; status: OptimizerScanStatus }[];
  tweakResults: { status: OptimizerScanStatus; tweak: OptimizerTweak }[];
  verificationContract?: VerificationContract;
}

const scanStatus = oneOf(...scanStatuses);
const diagnosticTarget = internallyTagged(
  "kind",
  {
    Tweak: [["value", oneOf(...optimizerTweaks)]],
    Service: [["value", isText]],
    Operation: [["value", oneOf(...applicationOperations)]],
  },
  "sorted",
);
const reportFields: readonly Field[] = [
  [
    "applicationDiagnostics",
    listOf(
      recordGuard([
        ["message", isText],
        ["target", diagnosticTarget],
      ]),
    ),
  ],
  ["debloatResults", listOf(isText)],
  [
    "runtimeMetadata",
    recordGuard([
      ["reportID", isText],
      ["runtime", isFloat],
      ["timestamp", isText],
    ]),
  ],
  [
    "serviceResults",
    listOf(
      recordGuard([
        ["actualStartupType", orNull(oneOf(...startupTypes))],
        ["expectedStartupType", oneOf(...startupTypes)],
        ["name", isText],
        ["status", scanStatus],
      ]),
    ),
  ],
  ["sid", isText],
  ["status", oneOf("Completed", "Aborted")],
  [
    "taskResults",
    listOf(
      recordGuard([
        ["actualEnabled", orNull(isBool)],
        ["expectedEnabled", isBool],
        ["name", isText],
        ["status", scanStatus],
      ]),
    ),
  ],
  [
    "tweakResults",
    listOf(
      recordGuard([
        ["status", scanStatus],
        ["tweak", oneOf(...optimizerTweaks)],
      ]),
    ),
  ],
  ["verificationContract", recordGuard(contractFields("sorted")), "optional"],
];
export const optimizerReportMismatch = (v: unknown): string | null => recordMismatch(v, reportFields);

// ---- scheduler

export interface OptimizerSchedulerMetadata {
  lastRanAt: string | null;
  lastResult: DriftStatus | null;
  nextDueAt: string | null;
  pendingDrift: boolean;
}
export interface OptimizerSchedulerState {
  cycleHours: number;
  enabled: boolean;
  metadata: OptimizerSchedulerMetadata;
}
const metadataFields: readonly Field[] = [
  ["lastRanAt", orNull(isText)],
  ["lastResult", orNull(oneOf(...driftStatuses))],
  ["nextDueAt", orNull(isText)],
  ["pendingDrift", isBool],
];
export const optimizerSchedulerMetadataMismatch = (v: unknown): string | null => recordMismatch(v, metadataFields);
export const optimizerSchedulerStateMismatch = (v: unknown): string | null =>
  recordMismatch(v, [
    ["cycleHours", isU64],
    ["enabled", isBool],
    ["metadata", recordGuard(metadataFields)],
  ]);

// `optimizer_scheduler_disabled` names the error; `optimizer_scheduler_mismatch` carries null.
export type OptimizerSchedulerDisabled = OptimizerVerificationTransportError;
export const optimizerSchedulerDisabledMismatch = mismatchOf(
  oneOf(...verificationTransportErrors),
  "an OptimizerVerificationTransportError",
);
export type OptimizerSchedulerMismatch = null;
export const optimizerSchedulerMismatchMismatch = mismatchOf((v) => v === null, "null");
export const networkToolMismatch = mismatchOf(oneOf(...networkTools), "a NetworkTool");
