// The Processes tab's table: search, sort, pages and cell formats. The search matches plain
// substrings (never patterns) of the name, the PID's digits and the path.
import { formatFixed } from "../../shell/i18n/format";
import type { ProcessEntry } from "./processSnapshot";

export const pageSize = 15;
// The System Idle Process and System are no processes the user can act on.
export const hiddenPids: ReadonlySet<number> = new Set([0, 4]);

export const listedProcesses = (processes: readonly ProcessEntry[]): ProcessEntry[] =>
  processes.filter((p) => !hiddenPids.has(p.pid));

export type SortColumn = "name" | "pid" | "memory" | "cpu" | "path";
export type SortDirection = "asc" | "desc";
export interface Sort {
  column: SortColumn;
  direction: SortDirection;
}
export const defaultSort: Sort = { column: "cpu", direction: "desc" };

// Clicking the sorted column flips it; another starts ascending for text, descending for numbers.
export function nextSort(current: Sort, column: SortColumn): Sort {
  if (current.column === column) return { column, direction: current.direction === "asc" ? "desc" : "asc" };
  return { column, direction: column === "name" || column === "path" ? "asc" : "desc" };
}

export function matches(p: ProcessEntry, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (q === "") return true;
  return (
    p.name.toLowerCase().includes(q) || String(p.pid).includes(q) || (p.executable_path ?? "").toLowerCase().includes(q)
  );
}

const text = new Intl.Collator("en", { sensitivity: "base", numeric: true });

function valueOf(p: ProcessEntry, column: SortColumn): string | number | null {
  switch (column) {
    case "name":
      return p.name;
    case "pid":
      return p.pid;
    case "memory":
      return p.working_set_bytes;
    case "cpu":
      return p.average_cpu_percent;
    case "path":
      return p.executable_path;
  }
}

const compareValues = (a: string | number, b: string | number) =>
  typeof a === "number" && typeof b === "number" ? a - b : text.compare(String(a), String(b));

// Missing values last in both directions; equal CPU by working set ascending; then name, PID.
export function compareProcesses(sort: Sort): (a: ProcessEntry, b: ProcessEntry) => number {
  const sign = sort.direction === "asc" ? 1 : -1;
  return (a, b) => {
    const x = valueOf(a, sort.column);
    const y = valueOf(b, sort.column);
    if (x === null || y === null) {
      if (x !== y) return x === null ? 1 : -1;
    } else {
      const c = compareValues(x, y);
      if (c !== 0) return sign * c;
    }
    if (sort.column === "cpu") {
      const wa = a.working_set_bytes;
      const wb = b.working_set_bytes;
      if (wa !== wb) {
        if (wa === null) return 1;
        if (wb === null) return -1;
        return wa - wb;
      }
    }
    return text.compare(a.name, b.name) || a.pid - b.pid;
  };
}

export interface TablePage {
  rows: ProcessEntry[];
  page: number;
  totalPages: number;
  matching: number;
}

export function tablePage(processes: readonly ProcessEntry[], search: string, sort: Sort, page: number): TablePage {
  const rows = listedProcesses(processes).filter((p) => matches(p, search));
  rows.sort(compareProcesses(sort));
  const totalPages = Math.max(1, Math.ceil(rows.length / pageSize));
  const current = Math.min(Math.max(1, page), totalPages);
  return {
    rows: rows.slice((current - 1) * pageSize, current * pageSize),
    page: current,
    totalPages,
    matching: rows.length,
  };
}

const units = ["B", "KB", "MB", "GB", "TB"];
const oneDecimal = (n: number) => String(Math.round(n * 10) / 10);

// 1536 -> "1.5 KB"; null -> "—".
export function byteSize(bytes: number | null): string {
  if (bytes === null || !Number.isFinite(bytes)) return "—";
  let value = bytes;
  let unit = 0;
  while (Math.abs(value) >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${oneDecimal(value)} ${units[unit]}`;
}

export const percentText = (value: number | null): string =>
  value === null || !Number.isFinite(value) ? "—" : `${formatFixed(value, 1)}%`;
export { oneDecimal };
