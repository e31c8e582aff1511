// What the health page shows from the health model: the issues that need attention (storage,
// CPU temperature, memory) and the score's reason and segments.
import { textOf } from "../../shell/kit/texts";
import { formatTemperature, type Snapshot, type TemperatureUnit } from "../evaluate";
import { diskUsedPercent } from "../evaluate";
import { HEALTH_ISSUES, statusPoints, type HealthStatus, type IssueId } from "../issues";

export type AttentionDomain = "storage" | "cpu" | "ram";

export interface AttentionNotification {
  domain: AttentionDomain;
  issue: IssueId;
  critical: boolean;
  title: string;
  description: string;
  recommendations: string[];
  // The health action that fixes it, if any.
  action: "disk_cleanup" | null;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

// The notifications of one snapshot in page order, before dismissals and the hold.
export function attentionCandidates(system: Snapshot | null, unit: TemperatureUnit): AttentionNotification[] {
  if (!system) return [];
  const out: AttentionNotification[] = [];
  const disk = system.disks?.[0];
  const used = disk ? diskUsedPercent(disk) : null;
  if (used !== null && used > 85) {
    out.push({
      domain: "storage",
      issue: used >= 95 ? "storage.space_critical" : "storage.space_low",
      critical: used >= 95,
      title: textOf("hpStorageTitle"),
      description: textOf("hpStorageText", { percent: Math.round(used) }),
      recommendations: [textOf("hpStorageRec1"), textOf("hpStorageRec2"), textOf("hpStorageRec3")],
      action: "disk_cleanup",
    });
  }
  const temp = num(system.cpu?.current_temperature);
  if (temp !== null && temp > 80) {
    out.push({
      domain: "cpu",
      issue: temp >= 90 ? "cpu.temperature_critical" : "cpu.temperature_elevated",
      critical: temp >= 90,
      title: textOf("hpCpuTitle"),
      description: textOf("hpCpuText", { temp: formatTemperature(temp, unit) }),
      recommendations: [textOf("hpCpuRec1"), textOf("hpCpuRec2"), textOf("hpCpuRec3"), textOf("hpCpuRec4")],
      action: null,
    });
  }
  const usage = num(system.ram?.usage);
  const total = num(system.ram?.total);
  if (usage !== null && usage > 85 && total !== null && total > 0) {
    out.push({
      domain: "ram",
      issue: usage >= 95 ? "ram.usage_critical" : "ram.usage_elevated",
      critical: usage >= 95,
      title: textOf("hpRamTitle"),
      description: textOf("hpRamText", { percent: Math.round(usage) }),
      recommendations: [textOf("hpRamRec1"), textOf("hpRamRec2")],
      action: null,
    });
  }
  return out;
}

export const visibleNotifications = (held: AttentionNotification[], ignored: readonly IssueId[]) =>
  held.filter((n) => !ignored.includes(n.issue));

export interface ScoreCheck {
  key: string;
  status: HealthStatus | null;
}

// The score button's reason: Windows Update alone below full points names it, else a count.
export function scoreReason(checks: ScoreCheck[]): string {
  const below = checks.filter((c) => c.status !== null && c.status !== "good");
  if (below.length === 1 && below[0]?.key === "windowsUpdate") return textOf("hpReasonUpdate");
  return textOf("hpReasonCount", { count: below.length });
}

// One bar segment per check: its points as a share of 20.
export const segmentShare = (status: HealthStatus | null) => (status ? statusPoints[status] / 20 : 0);

const order: Record<string, number> = { bad: 0, normal: 1, good: 2, none: 3 };
// The breakdown's order: bad, normal, good, then checks without a status; stable otherwise.
export const sortChecks = <T extends ScoreCheck>(checks: T[]): T[] =>
  [...checks].sort((a, b) => (order[a.status ?? "none"] ?? 3) - (order[b.status ?? "none"] ?? 3));

// The "System checks" heading: when Windows Update needs no attention and the platform is
// Windows or nothing needs attention.
export const showSystemChecksHeading = (windowsUpdateAttention: boolean, windows: boolean, notifications: number) =>
  !windowsUpdateAttention && (windows || notifications === 0);

export const issueTitle = (issue: IssueId) => textOf(HEALTH_ISSUES[issue].title);
