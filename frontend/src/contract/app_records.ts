// Small records of the desktop program: `service_connection_changed`, the action-runs snapshot
// (`get_action_runs_snapshot` and its event), the picture-in-picture click-through status, and
// the background-control preset definitions (`get_background_control_preset_definitions`).
import { isAny, isBool, isText, isU64, listOf, orNull, recordGuard, recordMismatch, type Field } from "./guard";

export interface ServiceConnectionChanged {
  connected: boolean;
}
export const serviceConnectionChangedMismatch = (v: unknown): string | null =>
  recordMismatch(v, [["connected", isBool]]);

// `active` and `settled` are the optimizer's action-run records, null while there is none.
export interface ActionRunsSnapshot {
  version: number;
  active: unknown;
  settled: unknown;
}
export const actionRunsSnapshotMismatch = (v: unknown): string | null =>
  recordMismatch(v, [
    ["version", isU64],
    ["active", isAny],
    ["settled", isAny],
  ]);

export interface ClickThroughStatus {
  enabled: boolean;
  display: string | null;
}
export const clickThroughStatusMismatch = (v: unknown): string | null =>
  recordMismatch(v, [
    ["enabled", isBool],
    ["display", orNull(isText)],
  ]);

export interface IsolationPresetDefinition {
  processes: string[];
  services: string[];
}
export interface BackgroundControlPresetDefinitions {
  isolation: {
    standard: IsolationPresetDefinition;
    creator: IsolationPresetDefinition;
    extreme: IsolationPresetDefinition;
  };
  serviceControl: { recommended: string[]; aggressive: string[]; maximum: string[]; protected: string[] };
}

const textList = listOf(isText);
const presetDefinition = recordGuard([
  ["processes", textList],
  ["services", textList],
]);
const presetFields: readonly Field[] = [
  [
    "isolation",
    recordGuard([
      ["standard", presetDefinition],
      ["creator", presetDefinition],
      ["extreme", presetDefinition],
    ]),
  ],
  [
    "serviceControl",
    recordGuard([
      ["recommended", textList],
      ["aggressive", textList],
      ["maximum", textList],
      ["protected", textList],
    ]),
  ],
];
export const presetDefinitionsMismatch = (v: unknown): string | null => recordMismatch(v, presetFields);
