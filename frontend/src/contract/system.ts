// The machine's inventory record `System` (`system_update`, `get_system_state`; the diagnostics
// archive's system.json is the same, pretty). Keys are the record's snake_case field names, every
// member always written; an absent value and a float that is not finite are null.
import {
  isBool,
  isFloat,
  isText,
  isU32,
  isU64,
  listOf,
  mapOf,
  orNull,
  recordGuard,
  recordMismatch,
  type Check,
  type Field,
} from "./guard";

// A float written null when absent or not finite.
type F = number | null;
type Text = string | null;

export interface Motherboard {
  name: Text;
  short_name: Text;
  slots: string[];
  bios_manufacturer: Text;
  chipset: Text;
  pcie_version: F;
  usb_version: F;
  tpm: Text;
  super_io: Text;
}

export interface CpuThread {
  temperature: F;
  frequency: F;
  load: F;
  voltage: F;
}

export interface CpuCore {
  threads: CpuThread[];
  c_state_residency: F[]; // 11 values
}

export interface Cpu {
  name: Text;
  short_name: Text;
  manufacturer: Text;
  cores: CpuCore[];
  current_temperature: F;
  current_frequency: F;
  current_load: F;
  current_voltage: F;
  current_power: F;
  maximum_temperature: F;
  maximum_power: F;
  maximum_frequency: F;
  maximum_load: F;
  average_temperature: F;
  average_frequency: F;
  average_power: F;
  average_load: F;
  current_maximum_temperature: F;
  current_maximum_load: F;
  current_maximum_frequency: F;
  logical_processor_count: number;
  base_frequency: number;
  l2_cache_size: number;
  l3_cache_size: number;
  virtualization_enabled: boolean;
  load_history: F[];
  temperature_history: F[];
  package_c_state_residency: F[]; // 11 values
  thermal_design_power: F;
  thermal_throttle_limit: F;
  thermal_trip_limit: F;
  htc_temp_limit: F;
  precision_boost_clock_limit: F;
  boost_max_frequency: F;
  minimum_frequency: F;
  pbo_scalar: F;
  package_power_tracking: [F, F];
  electrical_design_current: [F, F];
  thermal_design_current: [F, F];
  core_performance_order: number[] | null;
}

export interface Gpu {
  name: Text;
  true_name: Text;
  short_name: Text;
  index: number;
  temperature: F;
  hotspot_temperature: F;
  average_temperature: F;
  average_hotspot_temperature: F;
  average_load: F;
  average_power: F;
  fan_speeds: F[];
  power: F;
  load: { core: F; memory: F; video_engine: F; bus_interface: F };
  memory: { free: F; used: F; total: F };
  clock: { core: F; memory: F };
  core_voltage: F;
  extra_temperatures: Record<string, F>;
  perf_limiting_reason: Text;
  pcie_link_speed: F;
  pcie_errors: Record<string, F>;
  temperature_history: F[];
  load_history: F[];
  number_of_rops: F;
  number_of_unified_shaders: F;
  number_of_ray_tracing_cores: F;
  number_of_tensor_cores: F;
  number_of_tmus: F;
  resizable_bar_support: boolean;
  bios_version: Text;
  gpu_type: Text;
}

export interface Ram {
  name: Text;
  usage: F;
  maximum_usage: F;
  used: F;
  available: F;
  total: F;
  channels: number;
  speed: number;
  configured_speed: number;
  type: Text;
  overclock_detected: boolean;
  cached: F;
  load_history: F[];
  temperatures: F[];
  current_temperature: F;
  average_temperature: F;
}

export interface Storage {
  name: Text;
  true_name: Text;
  serial_number: Text;
  index: number;
  read_rate: F;
  write_rate: F;
  temperatures: F[];
  average_temperature: F;
  max_temperature: F;
  average_activity: F;
  used_capacity: number;
  activity: F;
  data_read: F;
  data_written: F;
  activity_history: F[];
  capacity: number | null;
  nvme_version: F;
  warning_temp_threshold: F;
  critical_temp_threshold: F;
  time_above_warning_temp: F;
  time_above_critical_temp: F;
  device_health: F;
  power_cycles: F;
  power_on_hours: F;
  unsafe_shutdowns: F;
  media_errors: F;
  total_host_reads: F;
  total_host_writes: F;
}

export interface NetworkAdapter {
  name: Text;
  true_name: Text;
  index: number;
  utilization: F;
  average_utilization: F;
  download_speed: F;
  upload_speed: F;
  downloaded: F;
  uploaded: F;
  utilization_history: F[];
  link_speed: [number, number] | null;
  maximum_link_speed: F;
  transmit_buffer_size: F;
  receive_buffer_size: F;
  driver_manufacturer: Text;
  driver_version: Text;
  driver_date: Text;
}

export interface CrashEvent {
  event_code: number;
  message: Text;
  time_generated: string;
}

export interface ReliabilityEvent {
  event_identifier: number;
  message: string;
  source_name: Text;
  product_name: Text;
  time_generated: string;
}

export interface Details {
  operating_system: Text;
  bios_version: Text;
  bios_release: Text;
  display_version: Text;
  name: Text;
  drivers: Record<string, { version: string; date: string }>; // device name -> driver
  microcode_version: Text;
  crash_events: CrashEvent[];
  reliability_events: Record<string, ReliabilityEvent[]>;
  system_up_time: Text;
}

export interface SystemRecord {
  motherboard: Motherboard;
  cpu: Cpu;
  gpus: Gpu[];
  ram: Ram;
  disks: Storage[];
  network_adapters: NetworkAdapter[];
  details: Details;
  system_errors: F;
  history_timestamps_ms: number[];
}

const text = orNull(isText);
const floats = listOf(isFloat);
const floatPair: Check = (v) => Array.isArray(v) && v.length === 2 && v.every(isFloat);
const residency: Check = (v) => Array.isArray(v) && v.length === 11 && v.every(isFloat);
const fields = (names: readonly string[], check: Check): Field[] => names.map((n) => [n, check] as const);

const motherboardFields: readonly Field[] = [
  ["name", text],
  ["short_name", text],
  ["slots", listOf(isText)],
  ["bios_manufacturer", text],
  ["chipset", text],
  ["pcie_version", isFloat],
  ["usb_version", isFloat],
  ["tpm", text],
  ["super_io", text],
];

const threadFields = fields(["temperature", "frequency", "load", "voltage"], isFloat);
const coreFields: readonly Field[] = [
  ["threads", listOf(recordGuard(threadFields))],
  ["c_state_residency", residency],
];

const cpuFields: readonly Field[] = [
  ["name", text],
  ["short_name", text],
  ["manufacturer", text],
  ["cores", listOf(recordGuard(coreFields))],
  ...fields(
    [
      "current_temperature",
      "current_frequency",
      "current_load",
      "current_voltage",
      "current_power",
      "maximum_temperature",
      "maximum_power",
      "maximum_frequency",
      "maximum_load",
      "average_temperature",
      "average_frequency",
      "average_power",
      "average_load",
      "current_maximum_temperature",
      "current_maximum_load",
      "current_maximum_frequency",
    ],
    isFloat,
  ),
  ...fields(["logical_processor_count", "base_frequency", "l2_cache_size", "l3_cache_size"], isU64),
  ["virtualization_enabled", isBool],
  ["load_history", floats],
  ["temperature_history", floats],
  ["package_c_state_residency", residency],
  ...fields(
    [
      "thermal_design_power",
      "thermal_throttle_limit",
      "thermal_trip_limit",
      "htc_temp_limit",
      "precision_boost_clock_limit",
      "boost_max_frequency",
      "minimum_frequency",
      "pbo_scalar",
    ],
    isFloat,
  ),
  ...fields(["package_power_tracking", "electrical_design_current", "thermal_design_current"], floatPair),
  ["core_performance_order", orNull(listOf(isU32))],
];

const gpuFields: readonly Field[] = [
  ["name", text],
  ["true_name", text],
  ["short_name", text],
  ["index", isU64],
  ...fields(
    ["temperature", "hotspot_temperature", "average_temperature", "average_hotspot_temperature", "average_load"],
    isFloat,
  ),
  ["average_power", isFloat],
  ["fan_speeds", floats],
  ["power", isFloat],
  ["load", recordGuard(fields(["core", "memory", "video_engine", "bus_interface"], isFloat))],
  ["memory", recordGuard(fields(["free", "used", "total"], isFloat))],
  ["clock", recordGuard(fields(["core", "memory"], isFloat))],
  ["core_voltage", isFloat],
  ["extra_temperatures", mapOf(isFloat)],
  ["perf_limiting_reason", text],
  ["pcie_link_speed", isFloat],
  ["pcie_errors", mapOf(isFloat)],
  ["temperature_history", floats],
  ["load_history", floats],
  ...fields(
    [
      "number_of_rops",
      "number_of_unified_shaders",
      "number_of_ray_tracing_cores",
      "number_of_tensor_cores",
      "number_of_tmus",
    ],
    isFloat,
  ),
  ["resizable_bar_support", isBool],
  ["bios_version", text],
  ["gpu_type", text],
];

const ramFields: readonly Field[] = [
  ["name", text],
  ...fields(["usage", "maximum_usage", "used", "available", "total"], isFloat),
  ...fields(["channels", "speed", "configured_speed"], isU64),
  ["type", text],
  ["overclock_detected", isBool],
  ["cached", isFloat],
  ["load_history", floats],
  ["temperatures", floats],
  ["current_temperature", isFloat],
  ["average_temperature", isFloat],
];

const storageFields: readonly Field[] = [
  ["name", text],
  ["true_name", text],
  ["serial_number", text],
  ["index", isU64],
  ["read_rate", isFloat],
  ["write_rate", isFloat],
  ["temperatures", floats],
  ["average_temperature", isFloat],
  ["max_temperature", isFloat],
  ["average_activity", isFloat],
  ["used_capacity", isU64],
  ["activity", isFloat],
  ["data_read", isFloat],
  ["data_written", isFloat],
  ["activity_history", floats],
  ["capacity", orNull(isU64)],
  ...fields(
    [
      "nvme_version",
      "warning_temp_threshold",
      "critical_temp_threshold",
      "time_above_warning_temp",
      "time_above_critical_temp",
      "device_health",
      "power_cycles",
      "power_on_hours",
      "unsafe_shutdowns",
      "media_errors",
      "total_host_reads",
      "total_host_writes",
    ],
    isFloat,
  ),
];

const u64Pair: Check = (v) => Array.isArray(v) && v.length === 2 && v.every(isU64);
const adapterFields: readonly Field[] = [
  ["name", text],
  ["true_name", text],
  ["index", isU64],
  ...fields(
    ["utilization", "average_utilization", "download_speed", "upload_speed", "downloaded", "uploaded"],
    isFloat,
  ),
  ["utilization_history", floats],
  ["link_speed", orNull(u64Pair)],
  ...fields(["maximum_link_speed", "transmit_buffer_size", "receive_buffer_size"], isFloat),
  ...fields(["driver_manufacturer", "driver_version", "driver_date"], text),
];

const crashFields: readonly Field[] = [
  ["event_code", isU64],
  ["message", text],
  ["time_generated", isText],
];
const reliabilityFields: readonly Field[] = [
  ["event_identifier", isU32],
  ["message", isText],
  ["source_name", text],
  ["product_name", text],
  ["time_generated", isText],
];
const detailsFields: readonly Field[] = [
  ...fields(["operating_system", "bios_version", "bios_release", "display_version", "name"], text),
  ["drivers", mapOf(recordGuard(fields(["version", "date"], isText)))],
  ["microcode_version", text],
  ["crash_events", listOf(recordGuard(crashFields))],
  ["reliability_events", mapOf(listOf(recordGuard(reliabilityFields)))],
  ["system_up_time", text],
];

const systemFields: readonly Field[] = [
  ["motherboard", recordGuard(motherboardFields)],
  ["cpu", recordGuard(cpuFields)],
  ["gpus", listOf(recordGuard(gpuFields))],
  ["ram", recordGuard(ramFields)],
  ["disks", listOf(recordGuard(storageFields))],
  ["network_adapters", listOf(recordGuard(adapterFields))],
  ["details", recordGuard(detailsFields)],
  ["system_errors", isFloat],
  ["history_timestamps_ms", listOf(isU64)],
];

export const systemRecordMismatch = (v: unknown): string | null => recordMismatch(v, systemFields);
