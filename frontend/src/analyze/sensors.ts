// The Sensors tab's cards: unit, icon and tone by the sensor's name, and the values' text.
import { formatFixed } from "../shell/i18n/format";
import { isDoc } from "../live-boost/runtime/bridge";

export interface SensorSummary {
  name: string;
  min: number;
  max: number;
  avg: number;
}

// The map `hardware_statistics` answers, in its order; entries that are not readings are left out.
export function sensorsOf(v: unknown): SensorSummary[] | null {
  if (!isDoc(v)) return null;
  return Object.entries(v).flatMap(([name, r]) =>
    isDoc(r) && typeof r.min === "number" && typeof r.max === "number" && typeof r.avg === "number"
      ? [{ name, min: r.min, max: r.max, avg: r.avg }]
      : [],
  );
}

export function sensorUnit(name: string): string {
  const n = name.toLowerCase();
  if (n.includes("vram")) return "GB";
  if (n.includes("temperature")) return "°C";
  if (n.includes("load")) return "%";
  if (n.includes("frequency")) return "MHz";
  if (n.includes("power")) return "W";
  return "";
}

export type SensorIcon = "cpu" | "thermometer" | "bolt" | "activity" | "barChart";

export function sensorIcon(name: string): SensorIcon {
  const n = name.toLowerCase();
  if (n.includes("cpu") || n.includes("gpu") || n.includes("ram")) return "cpu";
  if (n.includes("temperature")) return "thermometer";
  if (n.includes("power")) return "bolt";
  if (n.includes("frequency")) return "activity";
  return "barChart";
}

export type SensorTone = "success" | "warning" | "danger" | "neutral";

export function sensorTone(name: string, avg: number): SensorTone {
  const n = name.toLowerCase();
  if (n.includes("temperature")) return avg < 60 ? "success" : avg < 80 ? "warning" : "danger";
  if (n.includes("load")) return avg < 50 ? "success" : avg < 80 ? "neutral" : "warning";
  return "neutral";
}

export const sensorValue = (value: number, name: string): string => `${formatFixed(value, 1)}${sensorUnit(name)}`;

// Numbers each load; only the newest load's answer is taken.
export class LoadSequence {
  private current = 0;
  next(): number {
    return ++this.current;
  }
  isCurrent(n: number): boolean {
    return n === this.current;
  }
}
