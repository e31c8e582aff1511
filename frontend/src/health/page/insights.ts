// "Hardware insights": the processor, graphics and drive readings the snapshot reports, as
// labelled rows in the current language (at most one decimal). A reading the hardware does not
// report is left out; a section without any data says so.
import type { Cpu, Gpu, Storage } from "../../contract/system";
import { formatNumber as formatActive, i18n, languages } from "../../shell/i18n/catalogue";
import { textOf } from "../../shell/kit/texts";
import { formatTemperature, type TemperatureUnit } from "../evaluate";
import { formatSize } from "../../shell/i18n/format";

export interface InsightRow {
  label: string;
  value: string;
}

export interface ResidencyBar {
  state: string; // "C0" … "C10"
  percent: number; // 0–100
  text: string;
}

type Reading<T> = Partial<T> | null | undefined;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export const formatNumber = (value: number): string => formatActive(value, { maximumFractionDigits: 1 });

const row = (label: string, value: string): InsightRow => ({ label: textOf(label), value });
const unitRow = (rows: InsightRow[], label: string, value: unknown, unit: string) => {
  if (finite(value)) rows.push(row(label, `${formatNumber(value)}${unit}`));
};

// Residency values are percentages, one per C-state from C0; states not reported have no bar.
export function residencyBars(values: readonly (number | null)[] | null | undefined): ResidencyBar[] {
  const bars: ResidencyBar[] = [];
  (values ?? []).slice(0, 11).forEach((v, i) => {
    if (!finite(v)) return;
    const percent = Math.min(100, Math.max(0, v));
    bars.push({ state: `C${i}`, percent, text: `${formatNumber(percent)}%` });
  });
  return bars;
}

export interface CpuInsights {
  rows: InsightRow[];
  packageBars: ResidencyBar[];
  // Why there are no package bars, or null when there are.
  packageNote: string | null;
  // The cores' numbers (from 1) and their bars; empty when no core reports residency.
  cores: ResidencyBar[][];
}

export function cpuInsights(cpu: Reading<Cpu>): CpuInsights | null {
  if (!cpu) return null;
  const rows: InsightRow[] = [];
  unitRow(rows, "hiBoostClock", cpu.boost_max_frequency, " MHz");
  unitRow(rows, "hiTdp", cpu.thermal_design_power, " W");
  unitRow(rows, "hiPboScalar", cpu.pbo_scalar, "×");
  // The processor's own limit, in Celsius as it states it.
  unitRow(rows, "hiThrottlePoint", cpu.thermal_throttle_limit, "°C");
  const order = (cpu.core_performance_order ?? []).filter(finite);
  // The arrow points along the reading direction, from the fastest core on.
  const arrow = languages.find((l) => l.code === i18n.locale)?.dir === "rtl" ? " ← " : " → ";
  if (order.length > 0) rows.push(row("hiCoreOrder", order.map((n) => formatNumber(n)).join(arrow)));
  unitRow(rows, "hiPackagePowerLimit", cpu.package_power_tracking?.[1], " W");
  unitRow(rows, "hiBoostLimit", cpu.precision_boost_clock_limit, " MHz");
  const packageBars = residencyBars(cpu.package_c_state_residency);
  const cores = (cpu.cores ?? []).map((c) => residencyBars(c.c_state_residency));
  const anyCore = cores.some((c) => c.length > 0);
  const packageNote = packageBars.length > 0 ? null : textOf(anyCore ? "hiPackageUnavailable" : "hiPackageNotReported");
  return { rows, packageBars, packageNote, cores: anyCore ? cores : [] };
}

export function gpuInsights(gpu: Reading<Gpu>): InsightRow[] | null {
  if (!gpu) return null;
  const bar = gpu.resizable_bar_support;
  const rows = [
    row("hiResizableBar", textOf(bar === true ? "hiSupported" : bar === false ? "hiNotSupported" : "hiNotReportedYet")),
  ];
  unitRow(rows, "hiRayTracingCores", gpu.number_of_ray_tracing_cores, "");
  unitRow(rows, "hiTensorCores", gpu.number_of_tensor_cores, "");
  unitRow(rows, "hiUnifiedShaders", gpu.number_of_unified_shaders, "");
  unitRow(rows, "hiTextureUnits", gpu.number_of_tmus, "");
  if (finite(gpu.pcie_link_speed) && gpu.pcie_link_speed > 0)
    unitRow(rows, "hiPcieLinkSpeed", gpu.pcie_link_speed, " GT/s");
  return rows;
}

export interface DriveInsights {
  rows: InsightRow[];
  // Health, power-on time and the host's reads and writes; null when the drive reports none.
  smart: InsightRow[] | null;
  details: InsightRow[];
}

// The drive's host reads and writes arrive in gigabytes; they are shown in terabytes.
const terabytes = (gigabytes: number) => `${formatNumber(Math.round((gigabytes / 1000) * 10) / 10)} TB`;

export function driveInsights(disk: Reading<Storage>, unit: TemperatureUnit): DriveInsights | null {
  if (!disk) return null;
  const rows: InsightRow[] = [];
  if (finite(disk.capacity)) rows.push(row("hiCapacity", formatSize(disk.capacity)));
  if (finite(disk.used_capacity)) rows.push(row("hiUsedSpace", formatSize(disk.used_capacity)));
  const temperature = (disk.temperatures ?? []).find(finite);
  rows.push(row("hiTemperature", finite(temperature) ? formatTemperature(temperature, unit) : textOf("hiNotReported")));
  const smart: InsightRow[] = [];
  unitRow(smart, "hiHealth", disk.device_health, "%");
  if (finite(disk.power_on_hours))
    smart.push(row("hiPowerOn", textOf("hiHours", { hours: formatNumber(disk.power_on_hours) })));
  if (finite(disk.total_host_reads)) smart.push(row("hiReads", terabytes(disk.total_host_reads)));
  if (finite(disk.total_host_writes)) smart.push(row("hiWrites", terabytes(disk.total_host_writes)));
  const details: InsightRow[] = [];
  unitRow(details, "hiNvmeVersion", disk.nvme_version, "");
  const warn = disk.warning_temp_threshold;
  const crit = disk.critical_temp_threshold;
  if (finite(warn) || finite(crit)) {
    const limit = (v: unknown) => (finite(v) ? formatTemperature(v, unit) : textOf("hiNotReported"));
    details.push(row("hiThermalLimits", `${limit(warn)} / ${limit(crit)}`));
  }
  if (finite(disk.time_above_warning_temp))
    details.push(
      row("hiTimeAboveWarning", textOf("hiMinutes", { minutes: formatNumber(disk.time_above_warning_temp) })),
    );
  if (finite(disk.time_above_critical_temp))
    details.push(
      row("hiTimeAboveCritical", textOf("hiMinutes", { minutes: formatNumber(disk.time_above_critical_temp) })),
    );
  unitRow(details, "hiPowerCycles", disk.power_cycles, "");
  unitRow(details, "hiUnsafeShutdowns", disk.unsafe_shutdowns, "");
  return { rows, smart: smart.length > 0 ? smart : null, details };
}
