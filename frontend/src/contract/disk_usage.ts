// The disk-usage page: a finished scan (`start_disk_usage_scan`, `get_disk_usage_history`; also
// what a history file holds) and the progress of a running one (`disk_usage_scan_progress`,
// `get_disk_usage_scan_state`, null when no scan runs). Folders form a tree: entry 0 is the root,
// every other entry names an earlier one as its parent.
import {
  isI64,
  isText,
  isU32,
  isU64,
  isU8,
  listOf,
  oneOf,
  orNull,
  recordGuard,
  recordMismatch,
  type Field,
} from "./guard";

export const diskUsageCategories = [
  "windows",
  "programs",
  "appData",
  "personal",
  "games",
  "shaderCache",
  "temp",
] as const;
export type DiskUsageCategory = (typeof diskUsageCategories)[number];

export interface FolderEntry {
  parent: number | null;
  name: string;
  totalBytes: number;
  ownBytes: number;
  label: DiskUsageCategory | null;
  previousBytes: number | null;
}
export interface FileEntry {
  path: string;
  bytes: number;
  category: DiskUsageCategory | null;
}
export interface CategoryTotal {
  category: DiskUsageCategory;
  bytes: number;
}
export interface DiskUsageScan {
  version: number;
  id: string;
  root: string;
  volumeSerial: number;
  scannedAtMs: number;
  volumeTotalBytes: number;
  volumeUsedBytes: number;
  countedBytes: number;
  unreadableCount: number;
  folders: FolderEntry[];
  largestFiles: FileEntry[];
  categories: CategoryTotal[];
  previousScanAtMs: number | null;
  // What the user could write at the scan; null in scans saved before it was kept.
  volumeFreeBytes: number | null;
}
export interface DiskUsageProgress {
  root: string;
  files: number;
  folders: number;
  bytes: number;
  percent: number;
}

const category = oneOf(...diskUsageCategories);
const folderFields: readonly Field[] = [
  ["parent", orNull(isU32)],
  ["name", isText],
  ["totalBytes", isU64],
  ["ownBytes", isU64],
  ["label", orNull(category)],
  ["previousBytes", orNull(isU64)],
];
const fileFields: readonly Field[] = [
  ["path", isText],
  ["bytes", isU64],
  ["category", orNull(category)],
];
const totalFields: readonly Field[] = [
  ["category", category],
  ["bytes", isU64],
];
const scanFields: readonly Field[] = [
  ["version", isU32],
  ["id", isText],
  ["root", isText],
  ["volumeSerial", isU32],
  ["scannedAtMs", isI64],
  ["volumeTotalBytes", isU64],
  ["volumeUsedBytes", isU64],
  ["countedBytes", isU64],
  ["unreadableCount", isU64],
  ["folders", listOf(recordGuard(folderFields))],
  ["largestFiles", listOf(recordGuard(fileFields))],
  ["categories", listOf(recordGuard(totalFields))],
  ["previousScanAtMs", orNull(isI64)],
  ["volumeFreeBytes", orNull(isU64)],
];
export const folderEntryMismatch = (v: unknown): string | null => recordMismatch(v, folderFields);
export const fileEntryMismatch = (v: unknown): string | null => recordMismatch(v, fileFields);
export const categoryTotalMismatch = (v: unknown): string | null => recordMismatch(v, totalFields);
export const diskUsageScanMismatch = (v: unknown): string | null => recordMismatch(v, scanFields);
export const diskUsageProgressMismatch = (v: unknown): string | null =>
  recordMismatch(v, [
    ["root", isText],
    ["files", isU64],
    ["folders", isU64],
    ["bytes", isU64],
    ["percent", isU8],
  ]);
