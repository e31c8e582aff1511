// The fact lists of the detail pages, row by row: the health model's formatted hardware
// specs, the snapshot's live readings and the pages' own formats. "N/A" for a number the snapshot
// does not have, "Unknown" for a temperature it cannot tell.
import type { ComponentCard, HardwareSpecs } from "../health/cards";
import {
  formatTemperature,
  type AdapterReading,
  type CpuReading,
  type DiskReading,
  type GpuReading,
  type RamReading,
  type TemperatureUnit,
} from "../health/evaluate";
import { textOf } from "../shell/kit/texts";
import { driveSize, fixed, liveSpeed, maximumLinkSpeed, negotiatedLinkSpeed, transferred } from "./gauges";

export interface FactRow {
  label: string;
  value: string;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const na = () => textOf("hsNotAvailable");
const unknown = () => textOf("mpUnknown");
const or = (v: string | null | undefined) => (v ? v : na());
const numberOr = (v: number | null | undefined, format: (n: number) => string) => (finite(v) ? format(v) : na());
const row = (label: string, value: string): FactRow => ({ label: textOf(label), value });
const watts = (w: number) => `${fixed(w, 0)} W`;
const gb = (mb: number) => `${fixed(mb / 1024, 2)} GB`;

export function cpuFactRows(cpu: CpuReading, specs: HardwareSpecs["cpu"] | undefined): FactRow[] {
  return [
    row("mpBaseSpeed", specs?.baseSpeed ?? na()),
    row("mpCores", specs ? String(specs.cores) : na()),
    row("mpLogicalProcessors", specs ? String(specs.logicalProcessors) : na()),
    row("mpVirtualization", specs?.virtualization ?? na()),
    row("mpL2Cache", specs?.l2Cache ?? na()),
    row("mpL3Cache", specs?.l3Cache ?? na()),
    row("mpPowerUsage", numberOr(cpu.current_power, watts)),
    row("mpThermalDesignPower", numberOr(cpu.thermal_design_power, watts)),
    row(
      "mpBoostClock",
      numberOr(cpu.boost_max_frequency, (mhz) => `${fixed(mhz / 1000, 2)} GHz`),
    ),
    // Always Celsius: the limit is the processor's own figure.
    row(
      "mpThermalThrottleLimit",
      numberOr(cpu.thermal_throttle_limit, (c) => `${fixed(c, 0)}°C`),
    ),
  ];
}

export function gpuFactRows(gpu: GpuReading, specs: HardwareSpecs["gpu"], unit: TemperatureUnit): FactRow[] {
  const hotspot = gpu.hotspot_temperature;
  const rows = [
    row("mpHotspotTemperature", finite(hotspot) ? formatTemperature(hotspot, unit) : unknown()),
    row("mpPowerUsage", numberOr(gpu.power, watts)),
  ];
  if (finite(gpu.core_voltage) && gpu.core_voltage !== 0)
    rows.push(row("mpCoreVoltage", `${fixed(gpu.core_voltage, 3)} V`));
  if (finite(gpu.pcie_link_speed) && gpu.pcie_link_speed !== 0)
    rows.push(row("mpPcieLinkSpeed", `${fixed(gpu.pcie_link_speed, 1)} GT/s`));
  rows.push(
    row("mpUsedMemory", numberOr(gpu.memory?.used, gb)),
    row("mpTotalMemory", specs?.totalMemory ?? na()),
    row("mpDriverDate", specs?.driverDate ?? na()),
  );
  if (gpu.gpu_type) rows.push(row("mpGpuType", gpu.gpu_type));
  if (typeof gpu.resizable_bar_support === "boolean")
    rows.push(row("mpResizableBar", textOf(gpu.resizable_bar_support ? "mpSupported" : "mpNotSupported")));
  return rows;
}

// The fans' speeds, one text per fan.
export const fanSpeeds = (gpu: GpuReading): string[] =>
  (gpu.fan_speeds ?? []).map((rpm) => (finite(rpm) ? `${fixed(rpm, 0)} RPM` : na()));

// RAM's average temperature only means something while the modules report a current one.
export function ramAverageTemperature(ram: RamReading, unit: TemperatureUnit): string {
  return finite(ram.current_temperature) && finite(ram.average_temperature)
    ? formatTemperature(ram.average_temperature, unit)
    : unknown();
}

export function ramFactRows(
  ram: RamReading,
  specs: HardwareSpecs["ram"] | undefined,
  unit: TemperatureUnit,
): FactRow[] {
  const overclock = ram.overclock_detected === true;
  return [
    row("mpSpeed", specs?.speed ?? na()),
    row("mpConfiguredSpeed", specs?.configuredSpeed ?? na()),
    row("mpAvailable", numberOr(ram.available, gb)),
    row("mpUsed", numberOr(ram.used, gb)),
    row("mpTotalCapacity", specs?.totalGb ? `${specs.totalGb} GB` : na()),
    row(
      "mpCached",
      numberOr(ram.cached, (g) => `${fixed(g, 2)} GB`),
    ),
    row("mpChannels", specs?.channels ? String(specs.channels) : na()),
    row("mpType", specs?.type ?? na()),
    row("mpAverageTemperature", ramAverageTemperature(ram, unit)),
    row("mpOverclocking", textOf(overclock ? "mpDetected" : "mpNotDetected")),
  ];
}

const rate = (bytes: number) => `${fixed(bytes / 1048576, 2)} MB/s`;
const whole = (suffix: string) => (v: number) => `${fixed(v, 0)}${suffix}`;

export function storageFactRows(disk: DiskReading, card: ComponentCard, unit: TemperatureUnit): FactRow[] {
  const sensors = (disk.temperatures ?? []).filter(finite);
  // Without a sensor the drive's temperature figures are stale or made up.
  const temperature = (v: number | null | undefined) =>
    sensors.length > 0 && finite(v) ? formatTemperature(v, unit) : unknown();
  const hottest = card.meta.right.value;
  return [
    row("mpReadRate", numberOr(disk.read_rate, rate)),
    row("mpWriteRate", numberOr(disk.write_rate, rate)),
    row(
      "mpHotspotTemperature",
      sensors.length > 0 && finite(hottest) ? `${hottest}${card.meta.right.unit}` : unknown(),
    ),
    row("mpTotalCapacity", or(driveSize(disk.capacity))),
    row("mpUsedCapacity", or(driveSize(disk.used_capacity))),
    row("mpDataRead", or(driveSize(disk.data_read))),
    row("mpDataWritten", or(driveSize(disk.data_written))),
    row("mpDriveHealth", numberOr(disk.device_health, whole("%"))),
    row("mpPowerOnHours", numberOr(disk.power_on_hours, whole(" h"))),
    row("mpPowerCycles", numberOr(disk.power_cycles, whole(""))),
    row("mpAverageTemperature", temperature(disk.average_temperature)),
    row(
      "mpMaximumTemperature",
      temperature(
        finite(disk.max_temperature) ? disk.max_temperature : sensors.length > 0 ? Math.max(...sensors) : null,
      ),
    ),
    row("mpAverageActivity", numberOr(disk.average_activity, whole("%"))),
  ];
}

const speedText = (mbps: number | null) => {
  const s = liveSpeed(mbps);
  return s ? `${s.value} ${s.unit}` : na();
};

export function networkFactRows(adapter: AdapterReading, card: ComponentCard): FactRow[] {
  return [
    row("mpDownloading", speedText(card.meta.left.value)),
    row("mpUploading", speedText(card.meta.right.value)),
    row("hcUtilization", numberOr(card.value, whole("%"))),
    row("mpMaximumLinkSpeed", or(maximumLinkSpeed(adapter.maximum_link_speed))),
    row("mpNegotiatedLinkSpeed", or(negotiatedLinkSpeed(adapter.link_speed))),
    row("mpDriverVersionFact", or(adapter.driver_version)),
    row("mpDriverManufacturer", or(adapter.driver_manufacturer)),
    row("mpDriverDate", or(adapter.driver_date)),
    row("mpTotalDownloaded", or(transferred(adapter.downloaded))),
    row("mpTotalUploaded", or(transferred(adapter.uploaded))),
  ];
}
