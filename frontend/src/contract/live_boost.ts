// The service's live-boost reports as the front-end gets them: `service_control_update` /
// `get_service_control_state` and `background_isolation_update` / `get_background_isolation_state`.
import { isBool, isText, isU64, listOf, oneOf, orNull, recordGuard, recordMismatch, type Field } from "./guard";

export const backgroundIsolationPresets = ["disabled", "standard", "creator", "extreme", "custom"] as const;
export type BackgroundIsolationPreset = (typeof backgroundIsolationPresets)[number];
export const layoutConstraintReasons = [
  "unverified_separation",
  "sharing_smt",
  "reduced_capacity",
  "no_capacity",
  "selected_cores_unavailable",
  "selected_cores_reduced",
] as const;
export type LayoutConstraintReason = (typeof layoutConstraintReasons)[number];

export interface ServiceControlUpdate {
  active: boolean;
  stopped: string[];
  restored: boolean;
  restoredFailed: number;
}

export interface BackgroundIsolationLayoutConstraint {
  reason: LayoutConstraintReason;
  physicalCoreCount: number;
  selectedLogicalCount: number;
}

export interface BackgroundIsolationUpdate {
  active: boolean;
  isolated: string[];
  cpuSetMasks: string[];
  serviceCpuSetMasks: string[];
  cleared: boolean;
  clearedFailed: number;
  unresolvedCount: number;
  preset: BackgroundIsolationPreset;
  layoutConstraint: BackgroundIsolationLayoutConstraint | null;
}

const textList = listOf(isText);

const serviceControlFields: readonly Field[] = [
  ["active", isBool],
  ["stopped", textList],
  ["restored", isBool],
  ["restoredFailed", isU64],
];

const constraintFields: readonly Field[] = [
  ["reason", oneOf(...layoutConstraintReasons)],
  ["physicalCoreCount", isU64],
  ["selectedLogicalCount", isU64],
];

const isolationFields: readonly Field[] = [
  ["active", isBool],
  ["isolated", textList],
  ["cpuSetMasks", textList],
  ["serviceCpuSetMasks", textList],
  ["cleared", isBool],
  ["clearedFailed", isU64],
  ["unresolvedCount", isU64],
  ["preset", oneOf(...backgroundIsolationPresets)],
  ["layoutConstraint", orNull(recordGuard(constraintFields))],
];

export const serviceControlUpdateMismatch = (v: unknown): string | null => recordMismatch(v, serviceControlFields);
export const backgroundIsolationUpdateMismatch = (v: unknown): string | null => recordMismatch(v, isolationFields);
