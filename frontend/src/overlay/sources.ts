// The data sources an overlay item can show, in menu order; `Fps` and `GameLatency` follow one
// running game. Their texts are in sourceTexts.ts, so the graph window does not load the catalogue.
import type { OverlayDataSource } from "../contract/overlay";

export const gameOverlaySources: readonly OverlayDataSource[] = [
  "Fps",
  "CpuTemperature",
  "CpuLoad",
  "CpuFrequency",
  "CpuVoltage",
  "GpuTemperature",
  "GpuLoad",
  "GpuFrequency",
  "GpuVoltage",
  "RamLoad",
  "RecordingIndicator",
  "VpnIndicator",
  "LiveBoostIndicator",
  "BackgroundControl",
  "CoreDirector",
  "GameLatency",
];

const notOnGraphs = new Set<OverlayDataSource>([
  "RecordingIndicator",
  "VpnIndicator",
  "LiveBoostIndicator",
  "BackgroundControl",
  "CoreDirector",
]);
export const graphOverlaySources: readonly OverlayDataSource[] = gameOverlaySources.filter((s) => !notOnGraphs.has(s));

export const isGameSource = (source: string): boolean => source === "Fps" || source === "GameLatency";
