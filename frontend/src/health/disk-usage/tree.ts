// The folder tree of one scan as the page reads it: children lists, each folder's main category,
// folder paths (with their folding), full Windows paths and the folders that grew most. A folder
// names its parent by index; only a parent that comes earlier counts, so a damaged list can
// never make a walk loop.
import { diskUsageCategories, type DiskUsageCategory, type FolderEntry } from "../../contract/disk_usage";

export interface ScanTree {
  children: number[][];
  mainCategory: (DiskUsageCategory | null)[];
}

const parentOf = (folders: readonly FolderEntry[], index: number): number | null => {
  const p = folders[index]?.parent ?? null;
  return p !== null && p < index ? p : null;
};

export function childLists(folders: readonly FolderEntry[]): number[][] {
  const children: number[][] = folders.map(() => []);
  for (let i = 1; i < folders.length; i++) {
    const p = parentOf(folders, i);
    if (p !== null) children[p]!.push(i);
  }
  return children;
}

const add = (a: Float64Array, k: number, v: number) => {
  a[k] = a[k]! + v;
};

const slots = diskUsageCategories.length + 1; // the categories, then unlabelled bytes
const unlabelled = diskUsageCategories.length;
const slotOf = new Map<DiskUsageCategory, number>(diskUsageCategories.map((c, i) => [c, i]));

// From the last folder to the first: a folder's split is its children's splits plus its own
// remainder (total minus the children's totals, not below 0), unlabelled unless the folder has a
// label, which then takes all its unlabelled bytes. A category holding more than half of the
// larger of the folder's total and its split's sum is the folder's main category.
export function mainCategories(folders: readonly FolderEntry[]): (DiskUsageCategory | null)[] {
  const n = folders.length;
  const split = new Float64Array(n * slots);
  const childSum = new Float64Array(n);
  const main: (DiskUsageCategory | null)[] = new Array<DiskUsageCategory | null>(n).fill(null);
  for (let i = n - 1; i >= 0; i--) {
    const f = folders[i]!;
    const at = i * slots;
    add(split, at + unlabelled, Math.max(0, f.totalBytes - childSum[i]!));
    if (f.label !== null) {
      add(split, at + slotOf.get(f.label)!, split[at + unlabelled]!);
      split[at + unlabelled] = 0;
    }
    let sum = 0;
    for (let s = 0; s < slots; s++) sum += split[at + s]!;
    const half = Math.max(f.totalBytes, sum) / 2;
    for (let s = 0; s < unlabelled; s++) if (split[at + s]! > half) main[i] = diskUsageCategories[s]!;
    const p = parentOf(folders, i);
    if (p !== null) {
      for (let s = 0; s < slots; s++) add(split, p * slots + s, split[at + s]!);
      add(childSum, p, f.totalBytes);
    }
  }
  return main;
}

export function scanTree(folders: readonly FolderEntry[]): ScanTree {
  return { children: childLists(folders), mainCategory: mainCategories(folders) };
}

// The root's name without its trailing backslashes ("D:\" and "D:" both show as "D:").
export const rootDisplayName = (name: string): string => name.replace(/\\+$/, "");

// The folders from the root down to `index`, following earlier parents only.
export function folderPath(folders: readonly FolderEntry[], index: number): number[] {
  const path = [index];
  for (let p = parentOf(folders, index); p !== null; p = parentOf(folders, p)) path.push(p);
  return path.reverse();
}

export function folderName(folders: readonly FolderEntry[], index: number): string {
  const f = folders[index];
  if (!f) return "";
  return index === 0 || f.parent === null ? rootDisplayName(f.name) : f.name;
}

// The names joined with backslashes; the root alone keeps one ("D:\").
export function fullPath(folders: readonly FolderEntry[], index: number): string {
  const names = folderPath(folders, index).map((i) => folderName(folders, i));
  return names.length === 1 ? `${names[0]}\\` : names.join("\\");
}

// The folder's own label or that of its nearest labelled ancestor.
export function currentCategory(folders: readonly FolderEntry[], index: number): DiskUsageCategory | null {
  for (let i: number | null = index; i !== null; i = parentOf(folders, i)) {
    const label = folders[i]?.label ?? null;
    if (label !== null) return label;
  }
  return null;
}

export interface FoldedPath {
  head: number[];
  hidden: number[];
  tail: number[];
}

// A path with more than `keepBelowRoot` levels below the root keeps the root, the first level
// (when `keepBelowRoot` allows more than one) and the last levels; the middle goes into "…".
export function foldPath(path: readonly number[], keepBelowRoot: number): FoldedPath {
  const below = path.length - 1;
  if (below <= keepBelowRoot) return { head: [...path], hidden: [], tail: [] };
  const headCount = keepBelowRoot > 1 ? 2 : 1;
  const tailCount = Math.max(1, keepBelowRoot - (headCount - 1));
  return {
    head: path.slice(0, headCount),
    hidden: path.slice(headCount, path.length - tailCount),
    tail: path.slice(path.length - tailCount),
  };
}

export interface Growth {
  index: number;
  growth: number;
  ownGrowth: number;
}

// A folder's growth is its total minus its previous total; its own growth is that minus the
// growth of its children (those tracked before). Only folders below the root with both positive
// are listed, by own growth, ties in list order.
export function growingFastest(folders: readonly FolderEntry[], limit = 5): Growth[] {
  const n = folders.length;
  const growth = new Float64Array(n);
  const known = new Uint8Array(n);
  const childGrowth = new Float64Array(n);
  for (let i = n - 1; i >= 0; i--) {
    const f = folders[i]!;
    if (f.previousBytes === null) continue;
    known[i] = 1;
    growth[i] = f.totalBytes - f.previousBytes;
    const p = parentOf(folders, i);
    if (p !== null) add(childGrowth, p, growth[i]!);
  }
  const found: Growth[] = [];
  for (let i = 1; i < n; i++) {
    if (!known[i] || parentOf(folders, i) === null) continue;
    const own = growth[i]! - childGrowth[i]!;
    if (growth[i]! > 0 && own > 0) found.push({ index: i, growth: growth[i]!, ownGrowth: own });
  }
  found.sort((a, b) => b.ownGrowth - a.ownGrowth || a.index - b.index);
  return found.slice(0, limit);
}

// A file path's name (after the last backslash) and its folder; a bare drive keeps its backslash.
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf("\\") + 1);
}
export function parentFolder(path: string): string {
  const at = path.lastIndexOf("\\");
  if (at < 0) return "";
  const folder = path.slice(0, at);
  return /^[A-Za-z]:$/.test(folder) ? `${folder}\\` : folder;
}
