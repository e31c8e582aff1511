// The size format the pages share: bytes in units of 1024 with at most one decimal ("1.5 KB",
// "512 B", "2 GB"), "—" for an unknown size. The disk usage page and the health actions' result
// texts ("Freed {size}.") both show sizes this way.
import { formatNumber } from "./catalogue";

export const sizeUnits = ["B", "KB", "MB", "GB", "TB"] as const;
export const unknownSize = "—";

// The active language's digits and decimal sign, without grouping (a value stays below 1024 in
// its unit except in TB).
export function formatDecimal(value: number, decimals: number, minimum = 0): string {
  return formatNumber(value, { maximumFractionDigits: decimals, minimumFractionDigits: minimum, useGrouping: false });
}

// What `value.toFixed(decimals)` shows, in the active language's digits and decimal sign. It is
// rounded as toFixed rounds, so English shows what it always showed.
export const formatFixed = (value: number, decimals: number): string =>
  formatDecimal(Number(value.toFixed(decimals)), decimals, decimals);

export function formatSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return unknownSize;
  let value = Math.abs(bytes);
  let unit = 0;
  // Rounded first, so 1023.96 KB shows as "1 MB", never "1024 KB".
  while (unit < sizeUnits.length - 1 && Math.round(value * 10) / 10 >= 1024) {
    value /= 1024;
    unit += 1;
  }
  const sign = bytes < 0 ? "-" : "";
  return `${sign}${formatDecimal(value, unit === 0 ? 0 : 1)} ${sizeUnits[unit]}`;
}
