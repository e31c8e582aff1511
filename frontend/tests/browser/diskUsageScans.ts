// A large scan record for the disk usage page's paint figures: 10,000 folders (one of them with
// 1,000 children, 990 of those under 0.2 % of it) and 50 files.
import type { DiskUsageScan, FolderEntry } from "../../src/contract/disk_usage";

const MiB = 1024 * 1024;

export function bigScan(): DiskUsageScan {
  const folders: FolderEntry[] = [
    { parent: null, name: "D:", totalBytes: 0, ownBytes: 20 * MiB, label: null, previousBytes: null },
  ];
  const add = (parent: number, name: string, bytes: number, label: FolderEntry["label"] = null) => {
    folders.push({ parent, name, totalBytes: bytes, ownBytes: bytes, label, previousBytes: Math.round(bytes * 0.97) });
    return folders.length - 1;
  };
  const wide = add(0, "wide", 0, "personal");
  folders[wide]!.ownBytes = 0;
  for (let i = 0; i < 10; i++) add(wide, `big ${i}`, (400 - i * 20) * 1024 * MiB);
  for (let i = 0; i < 990; i++) add(wide, `small ${i}`, 64 * 1024);
  while (folders.length < 10000) {
    const group = add(0, `group ${folders.length}`, 0, folders.length % 3 === 0 ? "games" : null);
    folders[group]!.ownBytes = 2 * MiB;
    for (let i = 0; i < 90 && folders.length < 10000; i++)
      add(group, `item ${i}`, (i + 1) * 3 * MiB, i % 7 === 0 ? "temp" : null);
  }
  // Totals from the leaves up: every folder comes after its parent.
  for (let i = folders.length - 1; i > 0; i--) {
    if (folders[i]!.totalBytes === 0) folders[i]!.totalBytes = folders[i]!.ownBytes;
  }
  const totals = folders.map((f) => f.ownBytes);
  for (let i = folders.length - 1; i > 0; i--) totals[folders[i]!.parent!]! += totals[i]!;
  folders.forEach((f, i) => {
    f.totalBytes = totals[i]!;
    f.previousBytes = Math.round(totals[i]! * 0.97);
  });
  const largestFiles = Array.from({ length: 50 }, (_, i) => ({
    path: `D:\\group ${i}\\file ${i}.bin`,
    bytes: (50 - i) * 40 * MiB,
    category: null,
  }));
  const counted = totals[0]!;
  return {
    version: 1,
    id: "9b1f7f5e-2d6c-4a57-9a57-2c3b1a0d4e11",
    root: "D:\\",
    volumeSerial: 0x00d15c00,
    scannedAtMs: Date.now() - 60000,
    volumeTotalBytes: counted * 3,
    volumeUsedBytes: counted + 512 * MiB,
    countedBytes: counted,
    unreadableCount: 0,
    folders,
    largestFiles,
    categories: [
      { category: "games", bytes: Math.round(counted * 0.3) },
      { category: "personal", bytes: Math.round(counted * 0.2) },
      { category: "temp", bytes: Math.round(counted * 0.05) },
    ],
    previousScanAtMs: Date.now() - 86460000,
    volumeFreeBytes: counted * 2 - 512 * MiB,
  };
}
