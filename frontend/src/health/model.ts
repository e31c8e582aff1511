// From the inputs of the health provider to what the pages read: the evaluation, the 3 s hold
// of shown statuses, cards, the overall score and the Windows Update line. Pure but for the hold,
// which the caller keeps between calls.
import { buildCards, placeholderCards, roundRamSize, type ComponentCard } from "./cards";
import {
  componentKeys,
  evaluateSystem,
  overallResult,
  pickAdapter,
  pickDisk,
  pickGpu,
  windowsUpdateHealthOf,
  type ComponentKey,
  type HealthDetail,
  type HealthResult,
  type OverallResult,
  type Selections,
  type Snapshot,
  type TemperatureUnit,
  type WindowsUpdateHealth,
  type WindowsUpdateView,
} from "./evaluate";
import { domainOf, type IssueId } from "./issues";
import type { StatusHold } from "./hold";

export interface HealthInputs {
  system: Snapshot | null;
  ignoredIssues: readonly IssueId[];
  dismissalsLoading: boolean;
  capabilitiesLoading: boolean;
  platform: string;
  // The Windows Update store's state; `loaded` once its document has been read.
  windowsUpdate: WindowsUpdateView & { loaded: boolean; loading: boolean };
  temperatureUnit: TemperatureUnit;
  selections: Selections;
}

export interface HealthModel {
  // False while the placeholders are shown.
  ready: boolean;
  metrics: Record<ComponentKey, ComponentCard>;
  overallHealthScore: number;
  overallHealthResult: OverallResult | null;
  windowsUpdateHealth: WindowsUpdateHealth | null;
}

// The one verdict on the PC's health that every page shows (Home's status line, the health area's
// tag, My PC's "Overall health"): the overall status of the score and its message; none before
// there is a reading.
export function healthVerdict(
  model: Pick<HealthModel, "ready" | "overallHealthResult">,
): { status: OverallResult["status"]; message: string } | null {
  if (!model.ready || !model.overallHealthResult) return null;
  return { status: model.overallHealthResult.status, message: model.overallHealthResult.message };
}

const dismissalKey = (ignored: readonly IssueId[], domain: string) =>
  ignored
    .filter((id) => domainOf(id) === domain)
    .sort()
    .join(",");

export function deriveHealth(
  inputs: HealthInputs,
  hold: StatusHold<HealthResult | HealthDetail>,
  now: number,
): HealthModel {
  const { system, temperatureUnit: unit } = inputs;
  const onWindows = inputs.platform === "windows";
  const waiting = inputs.dismissalsLoading || inputs.capabilitiesLoading || (onWindows && inputs.windowsUpdate.loading);
  if (waiting || !system) {
    hold.clear();
    return {
      ready: false,
      metrics: placeholderCards(unit),
      overallHealthScore: 0,
      overallHealthResult: null,
      windowsUpdateHealth: null,
    };
  }
  const dismissed = new Set<string>(inputs.ignoredIssues);
  const evaluation = evaluateSystem(system, dismissed, unit, inputs.selections);
  const results = {} as Record<ComponentKey, HealthResult>;
  for (const key of componentKeys) {
    const r = evaluation.results[key];
    results[key] = hold.update(key, r, r.status, dismissalKey(inputs.ignoredIssues, key), now) as HealthResult;
  }
  const groups: typeof evaluation.groups = {};
  for (const key of ["gpu", "storage", "network"] as const) {
    const g = evaluation.groups[key];
    if (!g) continue;
    const signature = `${g.status}|${(g.children ?? []).map((c) => `${c.prefix}:${c.status}`).join(";")}`;
    groups[key] = hold.update(
      `group:${key}`,
      g,
      signature,
      dismissalKey(inputs.ignoredIssues, key),
      now,
    ) as HealthDetail;
  }
  const windowsUpdateHealth =
    onWindows && inputs.windowsUpdate.loaded ? windowsUpdateHealthOf(inputs.windowsUpdate) : null;
  const { score, result } = overallResult(results, groups, windowsUpdateHealth);
  const gpus = system.gpus ?? [];
  const disks = system.disks ?? [];
  const adapters = system.network_adapters ?? [];
  const devices = {
    gpu: pickGpu(gpus, inputs.selections.gpu),
    disk: pickDisk(disks, inputs.selections.storage),
    adapter: pickAdapter(adapters, inputs.selections.network),
  };
  const ramMb = system.ram?.total;
  const ramGb = typeof ramMb === "number" && ramMb > 0 ? roundRamSize(ramMb / 1024) : null;
  return {
    ready: true,
    metrics: buildCards(system, results, devices, unit, ramGb),
    overallHealthScore: score,
    overallHealthResult: result,
    windowsUpdateHealth,
  };
}

// Option writes for device selections that name a device the snapshot no longer lists. Only
// while the snapshot lists a device of that kind: an early snapshot without adapters would
// otherwise erase the user's choice.
export function selectionRewrites(
  system: Snapshot,
  selections: Selections,
): Partial<Record<"gpuDeviceName" | "storageDeviceName" | "networkDeviceName", string>> {
  const writes: Partial<Record<"gpuDeviceName" | "storageDeviceName" | "networkDeviceName", string>> = {};
  const gpus = system.gpus ?? [];
  const disks = system.disks ?? [];
  const adapters = system.network_adapters ?? [];
  if (
    selections.gpu &&
    gpus.length > 0 &&
    !gpus.some((g) => g.name === selections.gpu || g.short_name === selections.gpu)
  ) {
    const name = pickGpu(gpus, null)?.name;
    if (name) writes.gpuDeviceName = name;
  }
  if (selections.storage && disks.length > 0 && !disks.some((d) => d.name === selections.storage)) {
    const name = pickDisk(disks, null)?.name;
    if (name) writes.storageDeviceName = name;
  }
  if (selections.network && adapters.length > 0 && !adapters.some((a) => a.name === selections.network)) {
    const name = pickAdapter(adapters, null)?.name;
    if (name) writes.networkDeviceName = name;
  }
  return writes;
}
