// The health evaluation: each component's readings become a list of findings, and one common
// rule turns findings and the user's dismissals into a result. Pure functions of the snapshot;
// texts come from the catalogue in the active language.
import type { Cpu, Gpu, NetworkAdapter, Ram, Storage, SystemRecord } from "../contract/system";
import { textOf } from "../shell/kit/texts";
import { formatFixed } from "../shell/i18n/format";
import { HEALTH_ISSUES, statusPoints, statusRank, type HealthStatus, type IssueId, type Severity } from "./issues";

// What the evaluation reads of a snapshot: any field may be missing in an early one.
export type Loose<T> = T extends (infer E)[]
  ? Loose<E>[]
  : T extends object
    ? { [K in keyof T]?: Loose<T[K]> | null }
    : T;
export type Snapshot = Loose<SystemRecord>;
export type CpuReading = Loose<Cpu>;
export type GpuReading = Loose<Gpu>;
export type RamReading = Loose<Ram>;
export type DiskReading = Loose<Storage>;
export type AdapterReading = Loose<NetworkAdapter>;

export type TemperatureUnit = "c" | "f";

export type Finding =
  | { kind: "issue"; issue: IssueId; when: "always" | "ifGood"; detail?: string; terminal?: boolean }
  | { kind: "detail"; detail: string; status: HealthStatus | null; issue?: IssueId };

export interface HealthDetail {
  key?: string;
  message: string;
  status: HealthStatus | null;
  // A group's devices, worst first; shown as "name: message".
  children?: { prefix: string; message: string; status: HealthStatus }[];
}

export interface HealthResult {
  status: HealthStatus;
  message: string;
  details: HealthDetail[];
  severity: Severity;
  baseMessage: string;
  findings: Finding[];
  // Issues that took effect, most recent first.
  issues: IssueId[];
}

export type Dismissed = ReadonlySet<string>;

const num = (v: number | null | undefined): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const round = (v: number) => Math.round(v);

export function formatTemperature(celsius: number, unit: TemperatureUnit): string {
  return unit === "f" ? `${round(celsius * 1.8 + 32)}°F` : `${round(celsius)}°C`;
}

const issueFinding = (issue: IssueId, when: "always" | "ifGood", detail?: string, terminal = false): Finding => ({
  kind: "issue",
  issue,
  when,
  detail,
  terminal,
});
const detail = (text: string, status: HealthStatus | null = null, issue?: IssueId): Finding => ({
  kind: "detail",
  detail: text,
  status,
  issue,
});

// The common rule: dismissed findings are skipped; an issue takes effect when `always`, or when
// `ifGood` and the status is still good; a terminal issue ends the walk.
export function evaluateFindings(baseMessage: string, findings: Finding[], dismissed: Dismissed): HealthResult {
  const result: HealthResult = {
    status: "good",
    severity: "info",
    message: baseMessage,
    baseMessage,
    details: [],
    findings,
    issues: [],
  };
  for (const f of findings) {
    if (f.issue && dismissed.has(f.issue)) continue;
    if (f.kind === "issue") {
      const entry = HEALTH_ISSUES[f.issue];
      if (f.when === "always" || result.status === "good") {
        result.status = entry.status;
        result.severity = entry.severity;
        result.message = textOf(entry.title);
        result.issues.unshift(f.issue);
      }
      if (f.detail) result.details.push({ message: f.detail, status: entry.status });
      if (f.terminal) break;
    } else {
      result.details.push({ message: f.detail, status: f.status });
    }
  }
  return result;
}

function fixedResult(message: string, detailText: string): HealthResult {
  return {
    status: "good",
    severity: "info",
    message,
    baseMessage: message,
    details: [{ message: detailText, status: null }],
    findings: [],
    issues: [],
  };
}

export function cpuFindings(cpu: CpuReading, unit: TemperatureUnit): Finding[] {
  const t = (v: number) => formatTemperature(v, unit);
  const current = num(cpu.current_temperature);
  const temp = current === null ? null : (num(cpu.average_temperature) ?? current);
  const throttling = (num(cpu.current_maximum_temperature) ?? -Infinity) > 90;
  const hot = temp !== null && temp >= 80;
  const findings: Finding[] = [];
  if (temp === null) findings.push(detail(textOf("hmTempUnknown")));
  else if (temp >= 90)
    findings.push(issueFinding("cpu.temperature_critical", "always", textOf("hmTempCritical", { 0: t(temp) })));
  else if (temp >= 80)
    findings.push(issueFinding("cpu.temperature_elevated", "always", textOf("hmCpuTempElevated", { 0: t(temp) })));
  else if (!throttling) findings.push(detail(textOf("hmTempOptimal", { 0: t(temp) }), "good"));

  const load = num(cpu.average_load) ?? 0;
  const l = round(load);
  if (load >= 95) {
    if (hot)
      findings.push(issueFinding("cpu.heavy_load_high_temperature", "always", textOf("hmCpuHeavyHot", { 0: l })));
    else
      findings.push(
        issueFinding(
          "cpu.heavy_load",
          "ifGood",
          textOf(temp === null || throttling ? "hmUtilizationAt" : "hmCpuLoadManaged", { 0: l }),
        ),
      );
  } else if (load >= 85) {
    findings.push(
      hot
        ? detail(textOf("hmCpuLoadWarm", { 0: l }), "normal")
        : detail(textOf("hmCpuLoadAcceptable", { 0: l }), "good"),
    );
  } else findings.push(detail(textOf("hmCpuLoadLow", { 0: l }), "good"));

  const power = num(cpu.average_power) ?? 0;
  if (power > 0) {
    const w = round(power);
    if (power >= 200) findings.push(issueFinding("cpu.power_high", "ifGood", textOf("hmCpuPowerHigh", { 0: w })));
    else if (power >= 150) findings.push(detail(textOf("hmCpuPowerElevated", { 0: w }), "normal", "cpu.power_high"));
    else findings.push(detail(textOf("hmCpuPowerNormal", { 0: w }), "good"));
  }
  if (throttling) findings.push(issueFinding("cpu.thermal_throttling", "always", textOf("hmCpuThrottling")));
  return findings;
}

export function gpuFindings(gpu: GpuReading, unit: TemperatureUnit): Finding[] {
  const t = (v: number) => formatTemperature(v, unit);
  const current = num(gpu.temperature);
  const temp = current === null ? null : (num(gpu.average_temperature) ?? current);
  const hotspot = num(gpu.hotspot_temperature);
  const reason = gpu.perf_limiting_reason ?? "";
  const limited = /thermal|power/i.test(reason);
  const fans = (gpu.fan_speeds ?? []).map(num).filter((v): v is number => v !== null);
  const fanFailure = fans.length > 0 && temp !== null && temp > 60 && fans.every((f) => f === 0);
  const findings: Finding[] = [];
  if (hotspot === null) findings.push(detail(textOf("hmHotspotUnknown")));
  else if (hotspot >= 95)
    findings.push(issueFinding("gpu.hotspot_critical", "always", textOf("hmHotspotCritical", { 0: t(hotspot) })));
  else if (hotspot >= 85)
    findings.push(issueFinding("gpu.hotspot_elevated", "always", textOf("hmHotspotElevated", { 0: t(hotspot) })));
  else findings.push(detail(textOf("hmHotspotAcceptable", { 0: t(hotspot) }), "good"));

  if (temp === null) findings.push(detail(textOf("hmTempUnknown")));
  else if (temp >= 95)
    findings.push(issueFinding("gpu.temperature_critical", "always", textOf("hmTempCritical", { 0: t(temp) })));
  else if (temp >= 85)
    findings.push(issueFinding("gpu.temperature_elevated", "ifGood", textOf("hmGpuTempElevated", { 0: t(temp) })));
  else findings.push(detail(textOf("hmTempOptimal", { 0: t(temp) }), "good"));

  const load = num(gpu.load?.core) ?? 0;
  const cool = temp !== null && temp < 85 && (hotspot === null || hotspot < 85) && !fanFailure && !limited;
  if (load >= 100 && cool) findings.push(detail(textOf("hmGpuLoadExcellent", { 0: round(load) }), "good"));
  else findings.push(detail(textOf("hmUtilizationAt", { 0: round(load) })));

  if (fanFailure) findings.push(issueFinding("gpu.fan_failure", "always", textOf("hmGpuFans")));
  if (limited)
    findings.push(issueFinding("gpu.performance_limited", "always", textOf("hmGpuLimited", { perfLimiting: reason })));

  const total = num(gpu.memory?.total) ?? 0;
  const used = num(gpu.memory?.used) ?? 0;
  if (total > 0) {
    const pct = (used / total) * 100;
    if (pct >= 95) findings.push(issueFinding("gpu.memory_full", "ifGood", textOf("hmVramFull", { 0: round(pct) })));
    else if (pct >= 80) findings.push(detail(textOf("hmVramUsage", { 0: round(pct) })));
  }
  const power = num(gpu.power) ?? 0;
  if (power > 0) findings.push(detail(textOf("hmPowerDraw", { 0: round(power) })));
  return findings;
}

export function ramFindings(ram: RamReading): Finding[] {
  const current = num(ram.current_temperature);
  const temp = current === null ? null : (num(ram.average_temperature) ?? current);
  const findings: Finding[] = [];
  if (temp !== null && temp > 90)
    findings.push(issueFinding("ram.temperature_critical", "always", textOf("hmRamTempCritical")));
  else if (temp !== null && temp > 80)
    findings.push(issueFinding("ram.temperature_elevated", "always", textOf("hmRamTempElevated")));
  const usage = num(ram.usage) ?? 0;
  const u = round(usage);
  if (usage >= 95) findings.push(issueFinding("ram.usage_critical", "always", textOf("hmRamUsageCritical", { 0: u })));
  else if (usage >= 85)
    findings.push(issueFinding("ram.usage_elevated", "ifGood", textOf("hmRamUsageElevated", { 0: u })));
  else if (usage >= 70) findings.push(detail(textOf("hmRamUsageModerate", { 0: u }), "good"));
  else findings.push(detail(textOf("hmRamUsageHealthy", { 0: u }), "good"));
  if (ram.overclock_detected) findings.push(detail(textOf("hmRamOverclock")));
  const available = (num(ram.available) ?? 0) / 1024;
  findings.push(detail(textOf("hmRamAvailable", { availableGB: formatFixed(available, 1) })));
  return findings;
}

export function diskTemperature(disk: DiskReading): number | null {
  const average = num(disk.average_temperature);
  if (average !== null) return average;
  const sensors = (disk.temperatures ?? []).map(num).filter((v): v is number => v !== null);
  return sensors.length > 0 ? Math.max(...sensors) : null;
}

export function diskUsedPercent(disk: DiskReading): number | null {
  const capacity = num(disk.capacity);
  if (capacity === null || capacity <= 0) return null;
  return ((num(disk.used_capacity) ?? 0) / capacity) * 100;
}

export function storageFindings(disk: DiskReading, unit: TemperatureUnit): Finding[] {
  const t = (v: number) => formatTemperature(v, unit);
  const temp = diskTemperature(disk);
  const findings: Finding[] = [];
  if (temp === null) findings.push(detail(textOf("hmTempUnknown")));
  else if (temp >= 80)
    findings.push(
      issueFinding("storage.temperature_critical", "always", textOf("hmStorageTempCritical", { 0: t(temp) })),
    );
  else if (temp >= 70)
    findings.push(issueFinding("storage.temperature_elevated", "always", textOf("hmGpuTempElevated", { 0: t(temp) })));
  else findings.push(detail(textOf("hmStorageTempNormal", { 0: t(temp) }), "good"));
  const pct = diskUsedPercent(disk);
  if (pct !== null) {
    const p = round(pct);
    if (pct >= 95)
      findings.push(issueFinding("storage.space_critical", "always", textOf("hmStorageSpaceCritical", { 0: p })));
    else if (pct >= 90)
      findings.push(issueFinding("storage.space_low", "ifGood", textOf("hmStorageSpaceLow", { 0: p })));
    else if (pct >= 70) findings.push(detail(textOf("hmStorageCapacity", { 0: p })));
    else findings.push(detail(textOf("hmStorageCapacityPlenty", { 0: p }), "good"));
  }
  const activity = num(disk.average_activity) ?? 0;
  const a = round(activity);
  if (activity >= 90) findings.push(detail(textOf("hmDiskActivityHigh", { 0: a }), "good"));
  else if (activity >= 50) findings.push(detail(textOf("hmDiskActivity", { 0: a })));
  else findings.push(detail(textOf("hmDiskActivityIdle", { 0: a }), "good"));
  return findings;
}

const mbps = (kilobytesPerSecond: number) => formatFixed((kilobytesPerSecond * 8) / 1000, 1);

export function networkFindings(adapter: AdapterReading): Finding[] {
  const down = num(adapter.download_speed) ?? 0;
  const up = num(adapter.upload_speed) ?? 0;
  const link = Array.isArray(adapter.link_speed)
    ? adapter.link_speed.map(num).filter((v): v is number => v !== null)
    : null;
  if (!link && down === 0 && up === 0)
    return [issueFinding("network.disconnected", "always", textOf("hmNetworkNoConnection"), true)];
  const findings: Finding[] = [];
  const utilization = num(adapter.average_utilization) ?? 0;
  const u = round(utilization);
  if (utilization >= 98)
    findings.push(issueFinding("network.saturated", "always", textOf("hmNetworkSaturated", { 0: u })));
  else if (utilization >= 90)
    findings.push(issueFinding("network.heavy_use", "always", textOf("hmNetworkHeavy", { 0: u })));
  else if (utilization >= 70) findings.push(detail(textOf("hmUtilizationAt", { 0: u })));
  else findings.push(detail(textOf("hmNetworkPlenty", { 0: u }), "good"));
  if (down > 0 || up > 0) findings.push(detail(textOf("hmNetworkRates", { 0: mbps(down), 1: mbps(up) })));
  if (link && link.length > 0)
    findings.push(detail(textOf("hmNetworkLink", { 0: round(Math.max(...link) / 1_000_000) })));
  return findings;
}

// Device choice: the selected one by name, else the component's fallback.
export const gpuMemory = (g: GpuReading) => num(g.memory?.total) ?? 0;
export const adapterTraffic = (a: AdapterReading) => (num(a.download_speed) ?? 0) + (num(a.upload_speed) ?? 0);

export function pickGpu(gpus: GpuReading[], selected: string | null): GpuReading | null {
  const chosen = selected ? gpus.find((g) => g.name === selected || g.short_name === selected) : undefined;
  return (
    chosen ??
    gpus.reduce<GpuReading | null>((best, g) => (best === null || gpuMemory(g) > gpuMemory(best) ? g : best), null)
  );
}

export function pickDisk(disks: DiskReading[], selected: string | null): DiskReading | null {
  return (selected ? disks.find((d) => d.name === selected) : undefined) ?? disks[0] ?? null;
}

export function pickAdapter(adapters: AdapterReading[], selected: string | null): AdapterReading | null {
  const chosen = selected ? adapters.find((a) => a.name === selected) : undefined;
  return (
    chosen ??
    adapters.reduce<AdapterReading | null>(
      (best, a) => (best === null || adapterTraffic(a) > adapterTraffic(best) ? a : best),
      null,
    )
  );
}

export interface Selections {
  gpu: string | null;
  storage: string | null;
  network: string | null;
}

export type ComponentKey = "cpu" | "gpu" | "ram" | "storage" | "network";
export const componentKeys: ComponentKey[] = ["cpu", "gpu", "ram", "storage", "network"];

export interface Evaluation {
  results: Record<ComponentKey, HealthResult>;
  // One per component with several devices: its devices' results, worst first.
  groups: Partial<Record<"gpu" | "storage" | "network", HealthDetail>>;
}

function group(message: string, devices: { name: string; result: HealthResult }[]): HealthDetail {
  const children = devices
    .map((d) => ({ prefix: d.name, message: d.result.message, status: d.result.status }))
    .sort((a, b) => statusRank[a.status] - statusRank[b.status]);
  return { message, status: children[0]!.status, children };
}

export function evaluateSystem(
  system: Snapshot,
  dismissed: Dismissed,
  unit: TemperatureUnit,
  selections: Selections,
): Evaluation {
  const gpus = (system.gpus ?? []) as GpuReading[];
  const disks = (system.disks ?? []) as DiskReading[];
  const adapters = (system.network_adapters ?? []) as AdapterReading[];
  const gpu = pickGpu(gpus, selections.gpu);
  const disk = pickDisk(disks, selections.storage);
  const adapter = pickAdapter(adapters, selections.network);
  const results: Record<ComponentKey, HealthResult> = {
    cpu: evaluateFindings(textOf("hmCpuBase"), cpuFindings(system.cpu ?? {}, unit), dismissed),
    gpu: gpu
      ? evaluateFindings(textOf("hmGpuBase"), gpuFindings(gpu, unit), dismissed)
      : fixedResult(textOf("hmNoGpu"), textOf("hmGpuUnavailable")),
    ram: evaluateFindings(textOf("hmRamBase"), ramFindings(system.ram ?? {}), dismissed),
    storage: disk
      ? evaluateFindings(textOf("hmStorageBase"), storageFindings(disk, unit), dismissed)
      : fixedResult(textOf("hmNoStorage"), textOf("hmStorageUnavailable")),
    network: adapter
      ? evaluateFindings(textOf("hmNetworkBase"), networkFindings(adapter), dismissed)
      : fixedResult(textOf("hmNoAdapter"), textOf("hmNetworkUnavailable")),
  };
  const groups: Evaluation["groups"] = {};
  const deviceName = (d: { name?: string | null }, i: number) => d.name ?? `#${i + 1}`;
  if (gpus.length > 1)
    groups.gpu = group(
      textOf("hmGroupGpu"),
      gpus.map((g, i) => ({
        name: deviceName(g, i),
        result: evaluateFindings(textOf("hmGpuBase"), gpuFindings(g, unit), dismissed),
      })),
    );
  if (disks.length > 1)
    groups.storage = group(
      textOf("hmGroupStorage"),
      disks.map((d, i) => ({
        name: deviceName(d, i),
        result: evaluateFindings(textOf("hmStorageBase"), storageFindings(d, unit), dismissed),
      })),
    );
  if (adapters.length > 1)
    groups.network = group(
      textOf("hmGroupNetwork"),
      adapters.map((a, i) => ({
        name: deviceName(a, i),
        result: evaluateFindings(textOf("hmNetworkBase"), networkFindings(a), dismissed),
      })),
    );
  return { results, groups };
}

// The Windows Update line of the overall result; `status` null when nothing is known.
export interface WindowsUpdateHealth {
  status: HealthStatus | null;
  message: string;
}

export interface WindowsUpdateView {
  result: { state: string; updateCount: number; rebootRequired: boolean } | null;
  error: string | null;
}

export function windowsUpdateHealthOf(view: WindowsUpdateView): WindowsUpdateHealth {
  const { result, error } = view;
  if (result?.rebootRequired) return { status: "normal", message: textOf("hmWuRestart") };
  if (result && result.updateCount > 0) return { status: "normal", message: textOf("hmWuAvailable") };
  if (result?.state === "completed")
    return { status: "good", message: textOf(error ? "hmWuPreviousNone" : "hmWuNone") };
  return { status: null, message: textOf(error ? "hmWuUnavailable" : "hmWuUnknown") };
}

export interface OverallResult {
  status: HealthStatus;
  message: string;
  severity: Severity;
  details: HealthDetail[];
}

export function overallScore(statuses: HealthStatus[], windowsUpdate: WindowsUpdateHealth | null): number {
  const sum = statuses.reduce((s, status) => s + statusPoints[status], 0);
  if (windowsUpdate?.status) return Math.round(((sum + statusPoints[windowsUpdate.status]) / 120) * 100);
  return sum;
}

// The PC's overall status from its score.
export const verdictOfScore = (score: number): HealthStatus => (score >= 80 ? "good" : score >= 50 ? "normal" : "bad");

export function overallResult(
  results: Record<ComponentKey, HealthResult>,
  groups: Evaluation["groups"],
  windowsUpdate: WindowsUpdateHealth | null,
): { score: number; result: OverallResult } {
  const score = overallScore(
    componentKeys.map((k) => results[k].status),
    windowsUpdate,
  );
  const status = verdictOfScore(score);
  const details: HealthDetail[] = componentKeys.map((key) => {
    const g = key === "gpu" || key === "storage" || key === "network" ? groups[key] : undefined;
    return g ? { key, ...g } : { key, message: results[key].message, status: results[key].status };
  });
  if (windowsUpdate?.status)
    details.push({ key: "windowsUpdate", message: windowsUpdate.message, status: windowsUpdate.status });
  const message = textOf(
    status === "good" ? "hmOverallGood" : status === "normal" ? "hmOverallNormal" : "hmOverallBad",
  );
  const severity: Severity = status === "good" ? "info" : status === "normal" ? "warning" : "critical";
  return { score, result: { status, message, severity, details } };
}
