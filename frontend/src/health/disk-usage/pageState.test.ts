import { afterEach, beforeEach, describe, expect, test } from "vitest";
import scans from "../../contract/fixtures/received/disk_usage_scan.json";
import type { DiskUsageScan } from "../../contract/disk_usage";
import { installFakeBridge, removeFakeBridge, settle } from "../../shell/testing/fakeBridge";
import { DiskUsageController, showsFirstScanDialog, type DiskUsageDrive, type Notice } from "./pageState";

interface Call {
  cmd: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

// The back-end as the controller sees it: every call waits until the test answers it.
class Backend {
  calls: Call[] = [];
  handlers = new Map<string, (e: { payload: unknown }) => void>();
  notices: Notice[] = [];
  now = 0;
  invoke = (cmd: string, args: Record<string, unknown> = {}) =>
    new Promise<unknown>((resolve, reject) => this.calls.push({ cmd, args, resolve, reject }));
  listen = async <T>(event: string, handler: (e: { payload: T }) => void) => {
    this.handlers.set(event, handler as (e: { payload: unknown }) => void);
    return async () => void this.handlers.delete(event);
  };
  take(cmd: string): Call {
    const i = this.calls.findIndex((c) => c.cmd === cmd);
    if (i < 0) throw new Error(`no pending ${cmd}; pending: ${this.calls.map((c) => c.cmd).join(", ")}`);
    return this.calls.splice(i, 1)[0]!;
  }
  pending(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
  emit(event: string, payload: unknown): void {
    this.handlers.get(event)?.({ payload });
  }
  controller(): DiskUsageController {
    return new DiskUsageController({
      invoke: this.invoke,
      listen: this.listen,
      notify: (n) => this.notices.push(n),
      now: () => this.now,
    });
  }
}

const drives: DiskUsageDrive[] = [
  { root: "C:\\", label: "", totalBytes: 500e9, usedBytes: 300e9, isSystem: true },
  { root: "D:\\", label: "Data", totalBytes: 2e12, usedBytes: 1e12, isSystem: false },
];
const scanOf = (root: string, scannedAtMs: number): DiskUsageScan => ({
  ...(scans[1] as DiskUsageScan),
  root,
  scannedAtMs,
});
const history = (latest: DiskUsageScan | null) => ({
  latest,
  summaries: latest ? [{ scannedAtMs: latest.scannedAtMs, volumeUsedBytes: latest.volumeUsedBytes }] : [],
});
const progress = (root: string, files = 10) => ({ root, files, folders: 2, bytes: 4096, percent: 5 });

let backend: Backend;
beforeEach(() => {
  installFakeBridge();
  backend = new Backend();
});
afterEach(() => removeFakeBridge());

// Mounts and answers the drives and the scan state; the history request stays open.
async function loaded(running: unknown = null, beforeState?: () => void): Promise<DiskUsageController> {
  const c = backend.controller();
  c.mount();
  await settle();
  expect([...backend.handlers.keys()].sort()).toEqual(["disk_usage_scan_finished", "disk_usage_scan_progress"]);
  beforeState?.();
  backend.take("list_disk_usage_drives").resolve(drives);
  backend.take("get_disk_usage_scan_state").resolve(running);
  await settle();
  return c;
}

describe("loading", () => {
  test("subscribes first, then selects the system drive and shows its history", async () => {
    const c = await loaded();
    expect(c.snapshot()).toMatchObject({ selectedRoot: "C:\\", status: "loading", tracked: null });
    const h = backend.take("get_disk_usage_history");
    expect(h.args).toEqual({ root: "C:\\" });
    h.resolve(history(null));
    await settle();
    expect(c.snapshot().status).toBe("ready");
    expect(showsFirstScanDialog(c.snapshot())).toBe(true);
    c.dismissFirstScan("C:\\");
    expect(showsFirstScanDialog(c.snapshot())).toBe(false);
  });

  test("a scan running elsewhere is selected, tracked as not started here, and its notice refreshes the history", async () => {
    const c = await loaded(progress("D:\\", 3));
    expect(c.snapshot()).toMatchObject({
      selectedRoot: "D:\\",
      status: "scanning",
      tracked: { root: "D:\\", startedHere: false },
    });
    backend.take("get_disk_usage_history").resolve(history(null));
    await settle();
    expect(c.snapshot().status).toBe("scanning");
    backend.emit("disk_usage_scan_progress", progress("C:\\", 99));
    backend.emit("disk_usage_scan_progress", progress("D:\\", 7));
    expect(c.snapshot().progress?.files).toBe(7);
    backend.emit("disk_usage_scan_finished", { root: "D:\\", status: "completed", saved: false });
    expect(c.snapshot()).toMatchObject({ status: "ready", tracked: null });
    expect(backend.notices).toEqual([{ text: "duFinishedUnsaved", drive: "D:" }]);
    backend.take("get_disk_usage_history").resolve(history(scanOf("D:\\", 5)));
    await settle();
    expect(c.snapshot().history?.latest?.scannedAtMs).toBe(5);
  });

  test("a finished notice between subscribing and reading the state makes the page ignore that scan", async () => {
    const c = await loaded(progress("D:\\"), () =>
      backend.emit("disk_usage_scan_finished", { root: "D:\\", status: "completed", saved: true }),
    );
    expect(c.snapshot()).toMatchObject({ selectedRoot: "C:\\", status: "loading", tracked: null, progress: null });
    expect(backend.take("get_disk_usage_history").args).toEqual({ root: "C:\\" });
  });

  test("a scan elsewhere that fails puts the page in its error state", async () => {
    const c = await loaded(progress("D:\\"));
    backend.take("get_disk_usage_history").resolve(history(scanOf("D:\\", 1)));
    await settle();
    backend.emit("disk_usage_scan_finished", { root: "D:\\", status: "failed", saved: false });
    expect(c.snapshot()).toMatchObject({ status: "error", error: { name: "duScanFailed" }, tracked: null });
    expect(backend.pending("get_disk_usage_history")).toHaveLength(1);
  });

  test.each([
    ["no drives", () => backend.take("list_disk_usage_drives").resolve([]), { name: "duNoDrives" }],
    [
      "the drive list fails",
      () => backend.take("list_disk_usage_drives").reject("access denied"),
      { text: "access denied" },
    ],
  ])("%s: the error state", async (_name, answer, error) => {
    const c = backend.controller();
    c.mount();
    await settle();
    answer();
    backend.take("get_disk_usage_scan_state").resolve(null);
    await settle();
    expect(c.snapshot()).toMatchObject({ status: "error", error });
  });

  test("a failed history is the error state, but only a toast while a scan is tracked", async () => {
    const idle = await loaded();
    backend.take("get_disk_usage_history").reject("corrupt");
    await settle();
    expect(idle.snapshot()).toMatchObject({ status: "error", error: { text: "corrupt" } });
    idle.unmount();

    const tracking = await loaded(progress("D:\\"));
    backend.take("get_disk_usage_history").reject("corrupt");
    await settle();
    expect(tracking.snapshot()).toMatchObject({ status: "scanning", error: null });
    expect(backend.notices).toEqual([{ text: "duHistoryFailed" }]);
  });

  test("an older history answer after a newer one is dropped, and none counts after unmount", async () => {
    const c = await loaded();
    backend.take("get_disk_usage_history").resolve(history(null));
    await settle();
    c.selectDrive("D:\\");
    c.selectDrive("C:\\");
    const [forD, forC] = backend.pending("get_disk_usage_history");
    expect([forD!.args.root, forC!.args.root]).toEqual(["D:\\", "C:\\"]);
    forC!.resolve(history(scanOf("C:\\", 2)));
    await settle();
    forD!.resolve(history(scanOf("D:\\", 1)));
    await settle();
    expect(c.snapshot()).toMatchObject({ selectedRoot: "C:\\", status: "ready" });
    expect(c.snapshot().history?.latest?.root).toBe("C:\\");

    c.selectDrive("D:\\");
    c.unmount();
    backend.take("get_disk_usage_history").resolve(history(scanOf("D:\\", 3)));
    await settle();
    expect(c.snapshot().history).toBeNull();
  });
});

describe("scanning", () => {
  async function ready(latest: DiskUsageScan | null = null) {
    const c = await loaded();
    backend.take("get_disk_usage_history").resolve(history(latest));
    await settle();
    c.selectDrive("D:\\");
    backend.take("get_disk_usage_history").resolve(history(latest));
    await settle();
    return c;
  }

  test("an unsaved scan shows at once and stays after the summaries are refreshed", async () => {
    const old = scanOf("D:\\", 1);
    const c = await ready(old);
    void c.scan();
    expect(c.snapshot()).toMatchObject({
      status: "scanning",
      tracked: { root: "D:\\", startedHere: true },
      progress: null,
    });
    // Notices of a scan started here are the start call's business.
    backend.emit("disk_usage_scan_finished", { root: "D:\\", status: "completed", saved: false });
    expect(c.snapshot().status).toBe("scanning");
    const fresh = scanOf("D:\\", 9);
    backend.take("start_disk_usage_scan").resolve({ status: "completed", scan: fresh, saved: false });
    await settle();
    expect(c.snapshot()).toMatchObject({ status: "ready", tracked: null });
    expect(c.snapshot().history?.latest).toBe(fresh);
    expect(backend.notices).toEqual([{ text: "duScanUnsaved" }]);
    backend.take("get_disk_usage_history").resolve(history(old));
    await settle();
    expect(c.snapshot().history?.latest).toBe(fresh);
    expect(c.snapshot().history?.summaries.map((s) => s.scannedAtMs)).toEqual([1, 9]);
  });

  // The drive picker shows the list's figures, read when the page loaded, beside the scan's.
  test("after a scan here the drive's figures are those the scan read", async () => {
    const c = await ready();
    void c.scan();
    const fresh = { ...scanOf("D:\\", 9), volumeUsedBytes: 1.2e12, volumeTotalBytes: 2.1e12 };
    backend.take("start_disk_usage_scan").resolve({ status: "completed", scan: fresh, saved: true });
    await settle();
    expect(c.snapshot().drives).toEqual([drives[0], { ...drives[1], usedBytes: 1.2e12, totalBytes: 2.1e12 }]);
  });

  test("after a scan that ended elsewhere the drive's figures are those the scan read", async () => {
    const c = await loaded(progress("C:\\"));
    backend.take("get_disk_usage_history").resolve(history(null));
    await settle();
    backend.emit("disk_usage_scan_finished", { root: "C:\\", status: "completed", saved: true });
    backend.take("get_disk_usage_history").resolve(history({ ...scanOf("C:\\", 5), volumeUsedBytes: 310e9 }));
    await settle();
    expect(c.snapshot().drives).toEqual([
      { ...drives[0], usedBytes: 310e9, totalBytes: scanOf("C:\\", 5).volumeTotalBytes },
      drives[1],
    ]);
  });

  test("a cancelled scan keeps the earlier one; a failed start is the error state with its toast", async () => {
    const old = scanOf("D:\\", 1);
    const c = await ready(old);
    void c.scan();
    backend.take("start_disk_usage_scan").resolve({ status: "cancelled" });
    await settle();
    expect(c.snapshot()).toMatchObject({ status: "ready", history: { latest: old } });

    void c.scan();
    backend
      .take("start_disk_usage_scan")
      .reject("failed to read volume information for D:\\: The device is not ready.");
    await settle();
    expect(c.snapshot()).toMatchObject({
      status: "error",
      error: { text: "failed to read volume information for D:\\: The device is not ready." },
    });
    expect(backend.notices).toEqual([{ text: "duScanFailedToast", drive: "D:" }]);
  });

  test("a cancel within 250 ms of the start is ignored; a failed cancel goes back to scanning", async () => {
    const c = await ready();
    backend.now = 1000;
    void c.scan();
    backend.now = 1249;
    await c.cancel();
    expect(backend.pending("cancel_disk_usage_scan")).toHaveLength(0);
    backend.now = 1250;
    const cancelling = c.cancel();
    expect(c.snapshot().status).toBe("cancelling");
    backend.take("cancel_disk_usage_scan").reject("no scan");
    await cancelling;
    expect(c.snapshot().status).toBe("scanning");
    expect(backend.notices).toEqual([{ text: "duCancelFailed" }]);
  });

  test("no drive change while scanning, no scan while loading", async () => {
    const c = await ready();
    void c.scan();
    c.selectDrive("C:\\");
    expect(c.snapshot().selectedRoot).toBe("D:\\");
    backend.take("start_disk_usage_scan").resolve({ status: "cancelled" });
    await settle();
    c.selectDrive("C:\\");
    void c.scan();
    expect(backend.pending("start_disk_usage_scan")).toHaveLength(0);
  });
});
