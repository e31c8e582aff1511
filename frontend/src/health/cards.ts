// The five component cards the home, health and My PC pages show, their placeholders before
// data, and the hardware specs of the My PC pages. Card values are current readings; the health
// results beside them judge averages.
import { textOf } from "../shell/kit/texts";
import { formatFixed } from "../shell/i18n/format";
import {
  diskTemperature,
  diskUsedPercent,
  type AdapterReading,
  type ComponentKey,
  type CpuReading,
  type DiskReading,
  type GpuReading,
  type HealthResult,
  type Snapshot,
  type TemperatureUnit,
} from "./evaluate";

export interface CardMeta {
  value: number | null;
  unit: string;
  label: string;
  min: number;
  max: number;
}

export interface ComponentCard {
  key: ComponentKey;
  icon: ComponentKey;
  title: string;
  description: string;
  health: HealthResult["status"];
  healthResult: HealthResult;
  unit: string;
  label: string;
  value: number | null;
  link: string;
  meta: { left: CardMeta; right: CardMeta };
}

// The processor's name: its short name, else its name without the sensor's location label
// ("CPU [#0]: AMD EPYC" is the processor "AMD EPYC").
export function processorName(cpu: CpuReading): string {
  if (cpu.short_name) return cpu.short_name;
  return (cpu.name ?? "").replace(/^CPU\s*\[#\d+\]\s*:\s*/, "").trim();
}

const num = (v: number | null | undefined): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const temperature = (celsius: number | null, unit: TemperatureUnit) =>
  celsius === null ? null : unit === "f" ? Math.round(celsius * 1.8 + 32) : Math.round(celsius);
const degrees = (unit: TemperatureUnit) => (unit === "f" ? "°F" : "°C");

const titles: Record<ComponentKey, string> = {
  cpu: "hcCpuTitle",
  gpu: "hcGpuTitle",
  ram: "hcRamTitle",
  storage: "hcStorageTitle",
  network: "hcNetworkTitle",
};
const detecting: Record<ComponentKey, string> = {
  cpu: "hcDetectingCpu",
  gpu: "hcDetectingGpu",
  ram: "hcDetectingRam",
  storage: "hcDetectingDrive",
  network: "hcDetectingAdapter",
};
const unavailable: Record<ComponentKey, [string, string]> = {
  cpu: ["hcCpuUnavailable", "hcCpuUndetermined"],
  gpu: ["hcGpuUnavailable", "hcGpuUndetermined"],
  ram: ["hcRamUnavailable", "hcRamUndetermined"],
  storage: ["hcStorageUnavailable", "hcStorageUndetermined"],
  network: ["hcNetworkUnavailable", "hcNetworkUndetermined"],
};
export const cardLinks: Record<ComponentKey, string> = {
  cpu: "/my-pc/cpu",
  gpu: "/my-pc/gpu",
  ram: "/my-pc/ram",
  storage: "/my-pc/storage",
  network: "/my-pc/network",
};

const meta = (label: string, value: number | null, unit: string, min: number, max: number): CardMeta => ({
  value,
  unit,
  label: textOf(label),
  min,
  max,
});

export function placeholderResult(key: ComponentKey): HealthResult {
  const [message, detail] = unavailable[key];
  return {
    status: "good",
    severity: "info",
    message: textOf(message),
    baseMessage: textOf(message),
    details: [{ message: textOf(detail), status: null }],
    findings: [],
    issues: [],
  };
}

function card(
  key: ComponentKey,
  result: HealthResult,
  fields: Omit<ComponentCard, "key" | "icon" | "title" | "health" | "healthResult" | "link">,
): ComponentCard {
  return {
    key,
    icon: key,
    title: textOf(titles[key]),
    health: result.status,
    healthResult: result,
    link: cardLinks[key],
    ...fields,
  };
}

function placeholderCard(key: ComponentKey, unit: TemperatureUnit): ComponentCard {
  const unknownValue = key === "cpu" || key === "gpu" ? null : 0;
  const units: Record<ComponentKey, string> = {
    cpu: degrees(unit),
    gpu: degrees(unit),
    ram: "%",
    storage: "%",
    network: "%",
  };
  const blank = meta("", 0, "", 0, 100);
  return card(key, placeholderResult(key), {
    description: textOf(detecting[key]),
    unit: units[key],
    label: "",
    value: unknownValue,
    meta: { left: blank, right: blank },
  });
}

// A component whose device the snapshot does not list: its result, no value.
function missingDevice(key: ComponentKey, text: string, result: HealthResult, unit: TemperatureUnit): ComponentCard {
  return {
    ...placeholderCard(key, unit),
    description: textOf(text),
    healthResult: result,
    health: result.status,
    value: null,
  };
}

export function placeholderCards(unit: TemperatureUnit): Record<ComponentKey, ComponentCard> {
  return {
    cpu: placeholderCard("cpu", unit),
    gpu: placeholderCard("gpu", unit),
    ram: placeholderCard("ram", unit),
    storage: placeholderCard("storage", unit),
    network: placeholderCard("network", unit),
  };
}

export function buildCards(
  system: Snapshot,
  results: Record<ComponentKey, HealthResult>,
  devices: { gpu: GpuReading | null; disk: DiskReading | null; adapter: AdapterReading | null },
  unit: TemperatureUnit,
  ramSizeGb: number | null,
): Record<ComponentKey, ComponentCard> {
  const cpu = system.cpu ?? {};
  const ram = system.ram ?? {};
  const { gpu, disk, adapter } = devices;
  const deg = degrees(unit);
  const gpuTotal = num(gpu?.memory?.total) ?? 0;
  const ramTotal = num(ram.total) ?? 0;
  const maxGhz = (num(cpu.maximum_frequency) ?? 0) / 1000;
  return {
    cpu: card("cpu", results.cpu, {
      description: processorName(cpu),
      unit: deg,
      label: textOf("hcTemperature"),
      value: temperature(num(cpu.current_temperature), unit),
      meta: {
        left: meta("hcUtilization", Math.round(num(cpu.current_load) ?? 0), "%", 0, 100),
        right: meta(
          "hcClockSpeed",
          Number(((num(cpu.current_maximum_frequency) ?? 0) / 1000).toFixed(2)),
          "GHz",
          0.8,
          maxGhz,
        ),
      },
    }),
    gpu: gpu
      ? card("gpu", results.gpu, {
          description: gpu.short_name || gpu.name || "",
          unit: deg,
          label: textOf("hcTemperature"),
          value: temperature(num(gpu.temperature), unit),
          meta: {
            left: meta("hcUtilization", Math.round(num(gpu.load?.core) ?? 0), "%", 0, 100),
            right: meta(
              "hcMemoryUsed",
              gpuTotal > 0 ? Math.round(((num(gpu.memory?.used) ?? 0) / gpuTotal) * 100) : 0,
              "%",
              0,
              100,
            ),
          },
        })
      : missingDevice("gpu", "hmNoGpu", results.gpu, unit),
    ram: card("ram", results.ram, {
      description: [ramSizeGb === null ? null : `${ramSizeGb} GB`, ram.type].filter(Boolean).join(" "),
      unit: "%",
      label: textOf("hcUtilization"),
      value: Math.round(num(ram.usage) ?? 0),
      meta: {
        left: meta(
          "hcCached",
          ramTotal > 0 ? Math.round(((1024 * (num(ram.cached) ?? 0)) / ramTotal) * 100) : 0,
          "%",
          0,
          100,
        ),
        right: meta("hcSpeed", num(ram.speed) ?? 0, "MHz", 800, 12800),
      },
    }),
    storage: disk
      ? card("storage", results.storage, {
          description: disk.name ?? "",
          unit: "%",
          label: textOf("hiUsedSpace"),
          value: Math.round(diskUsedPercent(disk) ?? 0),
          meta: {
            left: meta("hcActivity", Math.round(num(disk.activity) ?? 0), "%", 0, 100),
            right: meta(
              "hcTemperature",
              temperature(diskTemperature({ temperatures: disk.temperatures }), unit),
              deg,
              0,
              100,
            ),
          },
        })
      : missingDevice("storage", "hmNoStorage", results.storage, unit),
    network: adapter
      ? card("network", results.network, {
          description: adapter.name ?? "",
          unit: "%",
          label: textOf("hcUtilized"),
          value: Math.round(num(adapter.utilization) ?? 0),
          meta: {
            left: meta(
              "hcDownload",
              Number((((num(adapter.download_speed) ?? 0) * 8) / 1000).toFixed(2)),
              "Mbps",
              0,
              1000,
            ),
            right: meta("hcUpload", Number((((num(adapter.upload_speed) ?? 0) * 8) / 1000).toFixed(2)), "Mbps", 0, 200),
          },
        })
      : missingDevice("network", "hmNoAdapter", results.network, unit),
  };
}

// RAM sizes as sold: the nearest common size within 2 GB, else a multiple of 8 GB.
const commonRamSizes = [4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512];
export function roundRamSize(gb: number): number {
  let best: number | null = null;
  for (const size of commonRamSizes)
    if (Math.abs(size - gb) <= 2 && (best === null || Math.abs(size - gb) < Math.abs(best - gb))) best = size;
  return best ?? Math.round(gb / 8) * 8;
}

// An NVIDIA driver's Windows version shown as the vendor's release number: 31.0.15.3699 -> 536.99.
export function driverVersionText(
  version: string | null | undefined,
  deviceName: string | null | undefined,
): string | null {
  if (!version) return null;
  if (!(deviceName ?? "").includes("NVIDIA") || version.length < 6) return version;
  const c = version.slice(-6);
  return `${c[0]}${c[2]}${c[3]}.${c[4]}${c[5]}`;
}

// A processor cache's size as WMI reports it (L2CacheSize, L3CacheSize): in kilobytes.
export function cacheSizeText(kb: number | null | undefined): string {
  const v = num(kb);
  if (v === null || v <= 0) return textOf("hsNotAvailable");
  return v >= 1024 ? `${formatFixed(v / 1024, 1)} MB` : `${Math.round(v)} KB`;
}

export interface HardwareSpecs {
  cpu: {
    baseSpeed: string;
    cores: number;
    logicalProcessors: number;
    virtualization: string;
    l2Cache: string;
    l3Cache: string;
    driverVersion: string;
  };
  gpu: { totalMemory: string; driverVersion: string; driverDate: string; maxClockSpeed: number } | null;
  ram: { totalGb: number | null; speed: string; configuredSpeed: string; channels: number; type: string };
  storage: { capacity: string } | null;
}

// The static fields the specs depend on: the specs are computed again only when this changes.
export function specsFingerprint(system: Snapshot, gpu: GpuReading | null, disk: DiskReading | null): string {
  const cpu = system.cpu ?? {};
  const ram = system.ram ?? {};
  return JSON.stringify([
    cpu.cores?.length ?? 0,
    cpu.logical_processor_count,
    cpu.l2_cache_size,
    cpu.l3_cache_size,
    cpu.base_frequency,
    cpu.virtualization_enabled,
    ram.total,
    ram.speed,
    ram.configured_speed,
    ram.channels,
    ram.type,
    gpu?.name,
    gpu?.memory?.total,
    disk?.name,
    disk?.capacity,
    system.details?.drivers ?? null,
    system.details?.microcode_version ?? null,
  ]);
}

export function hardwareSpecs(system: Snapshot, gpu: GpuReading | null, disk: DiskReading | null): HardwareSpecs {
  const na = textOf("hsNotAvailable");
  const cpu = system.cpu ?? {};
  const ram = system.ram ?? {};
  const drivers = (system.details?.drivers ?? {}) as Record<string, { version?: string; date?: string } | undefined>;
  const base = num(cpu.base_frequency);
  const ramTotal = num(ram.total);
  const gpuDriver = gpu?.name ? drivers[gpu.name] : undefined;
  const gpuTotal = num(gpu?.memory?.total);
  const capacity = num(disk?.capacity);
  const mhz = (v: number | null | undefined) => (num(v) ? `${num(v)} MHz` : na);
  return {
    cpu: {
      baseSpeed: base ? `${formatFixed(base / 1000, 2)} GHz` : na,
      // The snapshot lists one record per core.
      cores: cpu.cores?.length ?? 0,
      logicalProcessors: num(cpu.logical_processor_count) ?? 0,
      virtualization: textOf(cpu.virtualization_enabled ? "hsEnabled" : "hsDisabled"),
      l2Cache: cacheSizeText(cpu.l2_cache_size),
      l3Cache: cacheSizeText(cpu.l3_cache_size),
      driverVersion: drivers.cpu?.version || system.details?.microcode_version || na,
    },
    gpu: gpu
      ? {
          totalMemory: gpuTotal ? `${formatFixed(gpuTotal / 1024, 2)} GB` : na,
          driverVersion: driverVersionText(gpuDriver?.version, gpu.name) ?? na,
          driverDate: gpuDriver?.date || na,
          maxClockSpeed: 2.5,
        }
      : null,
    ram: {
      totalGb: ramTotal ? roundRamSize(ramTotal / 1024) : null,
      speed: mhz(ram.speed),
      configuredSpeed: mhz(ram.configured_speed),
      channels: num(ram.channels) ?? 0,
      type: ram.type || na,
    },
    storage: disk ? { capacity: capacity ? `${formatFixed(capacity / 2 ** 30, 2)} GB` : na } : null,
  };
}
