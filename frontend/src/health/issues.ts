// The health issues the evaluation can raise: id, the status and severity it gives its
// component, and the catalogue name of its title. Dismissals name issues by these ids.
export type HealthStatus = "good" | "normal" | "bad";
export type Severity = "info" | "warning" | "critical";

export interface HealthIssue {
  status: HealthStatus;
  severity: Severity;
  title: string;
}

const issue = (status: HealthStatus, severity: Severity, title: string): HealthIssue => ({ status, severity, title });

export const HEALTH_ISSUES = {
  "cpu.temperature_critical": issue("bad", "critical", "hiCpuTemperatureCritical"),
  "cpu.temperature_elevated": issue("normal", "warning", "hiCpuTemperatureElevated"),
  "cpu.heavy_load_high_temperature": issue("bad", "critical", "hiCpuHeavyLoadHighTemperature"),
  "cpu.heavy_load": issue("normal", "info", "hiCpuHeavyLoad"),
  "cpu.power_high": issue("normal", "warning", "hiCpuPowerHigh"),
  "cpu.thermal_throttling": issue("bad", "critical", "hiCpuThermalThrottling"),
  "gpu.hotspot_critical": issue("bad", "critical", "hiGpuHotspotCritical"),
  "gpu.hotspot_elevated": issue("normal", "warning", "hiGpuHotspotElevated"),
  "gpu.temperature_critical": issue("bad", "critical", "hiGpuTemperatureCritical"),
  "gpu.temperature_elevated": issue("normal", "warning", "hiGpuTemperatureElevated"),
  "gpu.fan_failure": issue("bad", "critical", "hiGpuFanFailure"),
  "gpu.performance_limited": issue("bad", "critical", "hiGpuPerformanceLimited"),
  "gpu.memory_full": issue("normal", "warning", "hiGpuMemoryFull"),
  "ram.temperature_critical": issue("bad", "critical", "hiRamTemperatureCritical"),
  "ram.temperature_elevated": issue("normal", "warning", "hiRamTemperatureElevated"),
  "ram.usage_critical": issue("bad", "critical", "hiRamUsageCritical"),
  "ram.usage_elevated": issue("normal", "warning", "hiRamUsageElevated"),
  "storage.temperature_critical": issue("bad", "critical", "hiStorageTemperatureCritical"),
  "storage.temperature_elevated": issue("normal", "warning", "hiStorageTemperatureElevated"),
  "storage.space_critical": issue("bad", "critical", "hiStorageSpaceCritical"),
  "storage.space_low": issue("normal", "warning", "hiStorageSpaceLow"),
  "network.disconnected": issue("bad", "critical", "hiNetworkDisconnected"),
  "network.saturated": issue("normal", "warning", "hiNetworkSaturated"),
  "network.heavy_use": issue("normal", "info", "hiNetworkHeavyUse"),
} as const satisfies Record<string, HealthIssue>;

export type IssueId = keyof typeof HEALTH_ISSUES;
export const issueIds = Object.keys(HEALTH_ISSUES) as IssueId[];

export const isIssueId = (id: unknown): id is IssueId => typeof id === "string" && Object.hasOwn(HEALTH_ISSUES, id);

export type HealthDomain = "cpu" | "gpu" | "ram" | "storage" | "network";
export const domainOf = (id: IssueId): HealthDomain => id.slice(0, id.indexOf(".")) as HealthDomain;

export const statusRank: Record<HealthStatus, number> = { bad: 0, normal: 1, good: 2 };
export const statusPoints: Record<HealthStatus, number> = { good: 20, normal: 12, bad: 4 };
