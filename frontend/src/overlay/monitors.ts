// The overlay monitor choice: the monitors by name, or one fallback entry for the current index
// while no names are known.
import { textOf } from "../shell/kit/texts";

export function monitorChoices(
  names: readonly string[],
  current: number,
): { entries: { value: string; label: string }[]; shown: string } {
  const entries =
    names.length > 0
      ? names.map((name, i) => ({ value: String(i), label: name }))
      : [{ value: String(current), label: textOf("goMonitorFallback", { 0: current + 1 }) }];
  return { entries, shown: entries.find((e) => e.value === String(current))?.label ?? "" };
}
