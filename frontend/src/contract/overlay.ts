// The overlay's records: the statistics item (element of the option `overlayItems`, argument of
// the overlay item commands) and the overlay a command addresses.
import { isI32, isText, isU64, oneOf, recordMismatch, taggedMismatch, type Field } from "./guard";

export const overlayDataSources = [
  "CpuTemperature",
  "CpuLoad",
  "CpuFrequency",
  "CpuVoltage",
  "GpuTemperature",
  "GpuLoad",
  "GpuFrequency",
  "RamLoad",
  "Fps",
  "RecordingIndicator",
  "VpnIndicator",
  "GpuVoltage",
  "GameLatency",
  "LiveBoostIndicator",
  "BackgroundControl",
  "CoreDirector",
] as const;
export type OverlayDataSource = (typeof overlayDataSources)[number];

export interface OverlayItem {
  id: number;
  label: string;
  data_source: OverlayDataSource;
  index: number;
}

export const overlayItemFields: readonly Field[] = [
  ["id", isI32],
  ["label", isText],
  ["data_source", oneOf(...overlayDataSources)],
  ["index", isU64],
];

export const overlayItemMismatch = (v: unknown): string | null => recordMismatch(v, overlayItemFields);

// "Statistics", or {"External": id}.
export const overlayTargets = ["Statistics", "External"] as const;
export type OverlayTarget = "Statistics" | { External: number };

export function overlayTargetMismatch(v: unknown): string | null {
  if (v === "Statistics") return null;
  if (typeof v === "string") return `\`${v}\` is not a unit variant`;
  return taggedMismatch(v, { External: isU64 });
}
