// The disk usage page's number texts beside the health area's size format: drive totals, size
// changes and shares of the volume.
import { dateFormat, relativeTimeFormat } from "../../shell/i18n/catalogue";
import { formatDecimal, formatSize, unknownSize } from "../../shell/i18n/format";

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;

// TB with two decimals from 1024 GB up, GB with one from 1 GB, else whole MB.
export function formatDriveTotal(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return unknownSize;
  if (bytes >= 1024 * GiB) return `${formatDecimal(bytes / (1024 * GiB), 2, 2)} TB`;
  if (bytes >= GiB) return `${formatDecimal(bytes / GiB, 1)} GB`;
  return `${formatDecimal(Math.round(bytes / MiB), 0)} MB`;
}

// "+1.5 GB", "−200 MB" (a minus sign, not a hyphen); no change has no sign.
export function formatSizeChange(bytes: number): string {
  if (bytes === 0) return formatSize(0);
  return `${bytes > 0 ? "+" : "\u2212"}${formatSize(Math.abs(bytes))}`;
}

// A whole percentage of `total`; a share below 0.5 % of a non-empty part is "<1%".
export function formatShare(bytes: number, total: number): string {
  if (!(total > 0)) return unknownSize;
  const percent = (bytes / total) * 100;
  if (bytes > 0 && percent < 0.5) return "<1%";
  return `${formatDecimal(Math.round(percent), 0)}%`;
}

// Scan dates as short month and day ("Dec 19").
export const shortDate = (ms: number): string => dateFormat({ month: "short", day: "numeric" }).format(new Date(ms));

// "5 minutes ago", "yesterday": the largest unit that fits.
export function relativeTime(ms: number, nowMs: number): string {
  const rtf = relativeTimeFormat({ numeric: "auto" });
  const seconds = Math.round((ms - nowMs) / 1000);
  const units: [Intl.RelativeTimeFormatUnit, number][] = [
    ["year", 31536000],
    ["month", 2592000],
    ["week", 604800],
    ["day", 86400],
    ["hour", 3600],
    ["minute", 60],
  ];
  for (const [unit, size] of units) if (Math.abs(seconds) >= size) return rtf.format(Math.trunc(seconds / size), unit);
  return rtf.format(0, "second");
}
