// The data sources an overlay item can show, in menu order, with their texts; `Fps` and
// `GameLatency` follow one running game.
import type { OverlayDataSource } from "../contract/overlay";
import { textOf } from "../shell/frame/texts";

export const gameOverlaySources: readonly OverlayDataSource[] = [
  "Fps", "CpuTemperature", "CpuLoad", "CpuFrequency", "CpuVoltage", "GpuTemperature", "GpuLoad", "GpuFrequency",
  "GpuVoltage", "RamLoad", "RecordingIndicator", "VpnIndicator", "LiveBoostIndicator", "BackgroundControl",
  "CoreDirector", "GameLatency",
];

const notOnGraphs = new Set<OverlayDataSource>(["RecordingIndicator", "VpnIndicator", "LiveBoostIndicator", "BackgroundControl", "CoreDirector"]);
export const graphOverlaySources: readonly OverlayDataSource[] = gameOverlaySources.filter((s) => !notOnGraphs.has(s));

export const isGameSource = (source: string): boolean => source === "Fps" || source === "GameLatency";

// The source's text; the raw identifier for one the page does not know.
export const sourceText = (source: string): string =>
  (gameOverlaySources as readonly string[]).includes(source) ? textOf(`ovSource${source}`) : source;
