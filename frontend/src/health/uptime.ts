// "System uptime" of the health-area frame: the time since the boot time the snapshot reports
// (`details.system_up_time`, RFC 3339 text with its own offset) as days:hh:mm:ss.
import type { SystemState } from "../shell/startup/GlobalStateProvider";

export function bootTimeMs(system: SystemState | null): number | null {
  const details = system?.details as { system_up_time?: unknown } | undefined;
  const text = details?.system_up_time;
  if (typeof text !== "string" || text === "") return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

// Null for a boot time in the future (a clock that went back): nothing sensible to show.
export function formatUptime(bootMs: number, nowMs: number): string | null {
  const total = Math.floor((nowMs - bootMs) / 1000);
  if (total < 0) return null;
  const two = (n: number) => String(n).padStart(2, "0");
  const days = Math.floor(total / 86400);
  const hours = Math.floor((total % 86400) / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  return `${days}:${two(hours)}:${two(minutes)}:${two(total % 60)}`;
}
