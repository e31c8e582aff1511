// The disk usage commands of the simulated back-end (outside the shell): two fixed drives, C:
// (the system drive) and D: ("Data"), each with a made-up folder tree; a scan reports progress
// four times 150 ms apart and keeps its result in local storage (20 per drive), so a second scan
// shows changes. Local-storage answers and failures work as for every simulated command.
import type { DiskUsageCategory, DiskUsageScan, FolderEntry } from "../../contract/disk_usage";
import { registerSimulatedCommands, storagePrefix, type SimulatedBackend } from "../../shell/simulated/backend";
import { rootDisplayName } from "./tree";

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;
const historyKey = (root: string) => `${storagePrefix}diskUsage:${rootDisplayName(root).toUpperCase()}`;
const stepMs = 150;
const kept = 20;

interface Drive {
  root: string;
  label: string;
  totalBytes: number;
  usedBytes: number;
  isSystem: boolean;
}
const drives: Drive[] = [
  {
    root: "C:\\",
    label: "Windows",
    totalBytes: Math.round(476.9 * GiB),
    usedBytes: Math.round(301.4 * GiB),
    isSystem: true,
  },
  { root: "D:\\", label: "Data", totalBytes: 1863 * GiB, usedBytes: Math.round(911.2 * GiB), isSystem: false },
];

type FolderPlan = [name: string, bytes: number, label: DiskUsageCategory | null, children?: FolderPlan[]];
const trees: Record<string, FolderPlan[]> = {
  "C:": [
    [
      "Windows",
      38 * GiB,
      "windows",
      [
        ["System32", 9 * GiB, null],
        ["WinSxS", 14 * GiB, null],
        ["Installer", 6 * GiB, null],
      ],
    ],
    [
      "Program Files",
      52 * GiB,
      "programs",
      [
        ["Common Files", 3 * GiB, null],
        ["Video Editor", 21 * GiB, null],
        ["Browser", 2 * GiB, null],
      ],
    ],
    [
      "Users",
      180 * GiB,
      null,
      [
        [
          "user",
          180 * GiB,
          null,
          [
            [
              "AppData",
              64 * GiB,
              "appData",
              [
                [
                  "Local",
                  48 * GiB,
                  null,
                  [
                    ["Temp", 11 * GiB, "temp"],
                    ["ShaderCache", 4 * GiB, "shaderCache"],
                  ],
                ],
                ["Roaming", 16 * GiB, null],
              ],
            ],
            ["Documents", 42 * GiB, "personal"],
            ["Pictures", 31 * GiB, "personal"],
            ["Downloads", 40 * GiB, "personal"],
          ],
        ],
      ],
    ],
    ["pagefile.sys", 0, null],
  ],
  "D:": [
    [
      "SteamLibrary",
      610 * GiB,
      "games",
      [
        [
          "steamapps",
          610 * GiB,
          null,
          [
            [
              "common",
              598 * GiB,
              null,
              [
                ["Space Sim", 180 * GiB, null],
                ["Racing Tour", 121 * GiB, null],
                ["Arena Shooter", 96 * GiB, null],
                ["Old Classic", 2 * GiB, null],
              ],
            ],
            ["shadercache", 12 * GiB, "shaderCache"],
          ],
        ],
      ],
    ],
    [
      "Media",
      240 * GiB,
      "personal",
      [
        ["Videos", 190 * GiB, null],
        ["Music", 50 * GiB, null],
      ],
    ],
    ["Temp", 40 * GiB, "temp"],
  ],
};

function buildScan(root: string, previous: DiskUsageScan | null, now: number): DiskUsageScan {
  const drive = drives.find((d) => d.root === root)!;
  const name = rootDisplayName(root);
  const grow = previous ? 1 + ((now / 1000) % 7) / 100 : 1;
  const folders: FolderEntry[] = [
    { parent: null, name, totalBytes: 0, ownBytes: 3 * MiB, label: null, previousBytes: null },
  ];
  const prevByPath = new Map<string, number>();
  if (previous) {
    const paths: string[] = [];
    previous.folders.forEach((f, i) => {
      paths[i] = f.parent === null ? "" : `${paths[f.parent]}\\${f.name}`;
      prevByPath.set(paths[i]!, f.totalBytes);
    });
  }
  const add = (plans: FolderPlan[], parent: number, path: string): number => {
    let sum = 0;
    for (const [childName, bytes, label, children] of plans) {
      const index = folders.length;
      const own = Math.round(
        children ? bytes * 0.02 : bytes * (childName === "Downloads" || childName === "Temp" ? grow : 1),
      );
      folders.push({ parent, name: childName, totalBytes: 0, ownBytes: own, label, previousBytes: null });
      const total = own + (children ? add(children, index, `${path}\\${childName}`) : 0);
      folders[index]!.totalBytes = total;
      folders[index]!.previousBytes = prevByPath.get(`${path}\\${childName}`) ?? null;
      sum += total;
    }
    return sum;
  };
  folders[0]!.totalBytes = folders[0]!.ownBytes + add(trees[name] ?? [], 0, "");
  folders[0]!.previousBytes = previous ? previous.folders[0]!.totalBytes : null;
  const categories = new Map<DiskUsageCategory, number>();
  const labelOf = (i: number): DiskUsageCategory | null => {
    for (let at: number | null = i; at !== null; at = folders[at]!.parent)
      if (folders[at]!.label) return folders[at]!.label;
    return null;
  };
  folders.forEach((f, i) => {
    const l = labelOf(i);
    if (l) categories.set(l, (categories.get(l) ?? 0) + f.ownBytes);
  });
  const counted = folders[0]!.totalBytes;
  const fullPath = (i: number): string =>
    folders[i]!.parent === null ? name : `${fullPath(folders[i]!.parent!)}\\${folders[i]!.name}`;
  const largestFiles = folders
    .map((f, i) => ({ i, bytes: Math.round(f.ownBytes * 0.4) }))
    .filter((f) => f.bytes > 0)
    .sort((a, b) => b.bytes - a.bytes)
    .slice(0, 12)
    .map(({ i, bytes }) => ({
      path: `${fullPath(i)}\\${i === 0 ? "hiberfil.sys" : `${folders[i]!.name.toLowerCase().replace(/ /g, "-")}.pak`}`,
      bytes,
      category: labelOf(i),
    }));
  return {
    version: 1,
    id: crypto.randomUUID(),
    root,
    volumeSerial: root === "C:\\" ? 0x1c2b3a49 : 0x00d15c00,
    scannedAtMs: now,
    volumeTotalBytes: drive.totalBytes,
    volumeUsedBytes: Math.max(drive.usedBytes, counted + 6 * GiB),
    countedBytes: counted,
    unreadableCount: 2,
    folders,
    largestFiles,
    categories: [...categories].map(([category, bytes]) => ({ category, bytes })),
    previousScanAtMs: previous?.scannedAtMs ?? null,
    volumeFreeBytes: drive.totalBytes - Math.max(drive.usedBytes, counted + 6 * GiB),
  };
}

const readHistory = (root: string): DiskUsageScan[] => {
  try {
    return JSON.parse(localStorage.getItem(historyKey(root)) ?? "[]") as DiskUsageScan[];
  } catch {
    return [];
  }
};

function fixedRoot(args: Record<string, unknown>): string {
  const text = String(args.root ?? "");
  const drive = drives.find(
    (d) => d.root.toUpperCase() === `${rootDisplayName(text).toUpperCase()}\\` && /\\$/.test(text),
  );
  if (!drive) throw new Error(`${text} is not a fixed drive root`);
  return drive.root;
}

let running: { root: string; files: number; cancel: boolean } | null = null;
const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function scan(args: Record<string, unknown>, backend: SimulatedBackend): Promise<unknown> {
  const root = fixedRoot(args);
  if (running) throw new Error("a disk usage scan is already running");
  const run = { root, files: 0, cancel: false };
  running = run;
  try {
    for (let step = 0; step < 4 && !run.cancel; step++) {
      await wait(stepMs);
      run.files += 4211 + step * 977;
      backend.emit(
        "disk_usage_scan_progress",
        { root, files: run.files, folders: run.files / 9, bytes: run.files * MiB, percent: 20 + step * 20 },
        null,
      );
    }
    if (run.cancel) {
      backend.emit("disk_usage_scan_finished", { root, status: "cancelled", saved: false }, null);
      return { status: "cancelled" };
    }
    const history = readHistory(root);
    const result = buildScan(root, history[history.length - 1] ?? null, Date.now());
    localStorage.setItem(historyKey(root), JSON.stringify([...history, result].slice(-kept)));
    backend.emit("disk_usage_scan_finished", { root, status: "completed", saved: true }, null);
    return { status: "completed", scan: result, saved: true };
  } finally {
    running = null;
  }
}

export function registerDiskUsageCommands(): void {
  registerSimulatedCommands({
    list_disk_usage_drives: () => drives,
    get_disk_usage_scan_state: () =>
      running
        ? {
            root: running.root,
            files: running.files,
            folders: Math.round(running.files / 9),
            bytes: running.files * MiB,
            percent: 10,
          }
        : null,
    get_disk_usage_history: (args) => {
      const history = readHistory(fixedRoot(args));
      return {
        latest: history[history.length - 1] ?? null,
        summaries: history.map((s) => ({ scannedAtMs: s.scannedAtMs, volumeUsedBytes: s.volumeUsedBytes })),
      };
    },
    start_disk_usage_scan: (args, backend) => scan(args, backend),
    cancel_disk_usage_scan: () => {
      if (running) running.cancel = true;
      return null;
    },
  });
}
