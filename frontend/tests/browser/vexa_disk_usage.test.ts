// The disk usage page against the real VEXA.exe: a drive D: made as a folder of the host root
// holding a small tree (a Steam library, a temporary folder, personal files).
import { appendFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { userInfo } from "node:os";
import { dirname, join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { bigScan } from "./diskUsageScans";
import { hasVexaExe, noVexaReason, recordFigure, repoDir, resultsDir, routeBridge, test } from "./harness";

const MiB = 1024 * 1024;

function write(file: string, bytes: number): void {
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, Buffer.alloc(bytes, 1));
}

// D: with its tree, the Steam install on C: that lists D:'s library, and D:'s label and serial.
function makeDriveD(root: string): string {
  const d = join(root, "drives/D");
  // The scan lists the category roots (the library's "common") with their folders, and other
  // folders of 50 MiB or more: Media and Videos.
  write(join(d, "SteamLibrary/steamapps/common/Space Sim/data.pak"), 8 * MiB);
  write(join(d, "SteamLibrary/steamapps/common/Racer/track.pak"), 4 * MiB);
  write(join(d, "Temp/cache.tmp"), 1 * MiB);
  write(join(d, "Media/Videos/clip.mp4"), 52 * MiB);
  write(join(d, "Media/Photos/beach.jpg"), 2 * MiB);
  write(join(d, "Documents/report.docx"), 1 * MiB);
  const steam = join(root, "drives/C/Program Files (x86)/Steam/steamapps");
  mkdirSync(steam, { recursive: true });
  writeFileSync(
    join(steam, "libraryfolders.vdf"),
    '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"D:\\\\SteamLibrary"\n\t}\n}\n',
  );
  appendFileSync(join(root, "volume_labels"), "D Data\n");
  appendFileSync(join(root, "volume_serials"), "D 00D15C00\n");
  return d;
}

const historyFolder = (root: string) =>
  join(root, "drives/C/Users", userInfo().username, "AppData/Local/VexaDigital/DiskUsage/00D15C00");

const holdWalk = (root: string) => {
  mkdirSync(join(root, "faults"), { recursive: true });
  writeFileSync(join(root, "faults/walk.list"), "hold\n");
};
const walkHeld = (root: string) => existsSync(join(root, "faults/walk.list.held"));
const releaseWalk = (root: string) => rmSync(join(root, "faults/walk.list"), { force: true });

const statusLine = (page: Page) => page.getByRole("status", { name: "Scan progress" });
const scanView = (page: Page) => page.locator("[data-scan-view]");

// Opens the page on D: past the first-scan dialog of C:.
async function openOnD(page: Page): Promise<void> {
  await page.getByRole("dialog", { name: "See what's using space on C:" }).waitFor({ timeout: 20000 });
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: /^Drive: C:/ }).click();
  await page.getByRole("menuitem", { name: /^D: · Data · / }).click();
}

async function scanD(page: Page): Promise<void> {
  await openOnD(page);
  await page.getByRole("dialog", { name: "See what's using space on D:" }).waitFor();
  await page.getByRole("button", { name: "Scan D:" }).click();
  await page.getByText(/^Last scanned /).waitFor({ timeout: 20000 });
}

// This build's release notes count as seen, so their dialog stays closed.
const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

describe.skipIf(!hasVexaExe)(`disk usage page, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`, () => {
  test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

  test("first visit: C: asks for a first scan; D: scanned shows its categories, map and files; a folder opens and shows in Explorer", async ({
    context,
    vexaApp,
  }) => {
    makeDriveD(vexaApp.root);
    const page = await context.newPage();
    const bridge = await routeBridge(page);
    await vexaApp.open("/health/disk-usage", "main", page);
    await openOnD(page);
    await page.getByText("There's no scan of D: yet.", { exact: false }).waitFor();
    holdWalk(vexaApp.root);
    await page.getByRole("button", { name: "Scan D:" }).click();
    await expect.poll(() => walkHeld(vexaApp.root), { timeout: 20000 }).toBe(true);
    await expect.poll(() => statusLine(page).textContent()).toContain("Scanning D:");
    // The line follows the tracked scan's progress: measured from the event's arrival.
    await page.evaluate(() => {
      new MutationObserver((_, observer) => {
        if (document.querySelector("[data-status-line]")?.textContent?.includes("4,321 files")) {
          requestAnimationFrame(() => ((globalThis as { __lineShown?: number }).__lineShown = performance.now()));
          observer.disconnect();
        }
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    bridge.inject("disk_usage_scan_progress", { root: "D:\\", files: 4321, folders: 12, bytes: 4096, percent: 40 });
    await expect
      .poll(() => page.evaluate(() => (globalThis as { __lineShown?: number }).__lineShown ?? null))
      .not.toBeNull();
    const lineMs = await page.evaluate(() => {
      const shown = (globalThis as { __lineShown?: number }).__lineShown!;
      const marks = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
        (m) => m.name === "disk_usage_scan_progress" && m.at <= shown,
      );
      return shown - Math.max(...marks.map((m) => m.at));
    });
    recordFigure("disk_usage_progress_event_to_painted_line_ms", Math.round(lineMs * 10) / 10, "ms");
    releaseWalk(vexaApp.root);

    await page.getByText(/^Last scanned /).waitFor({ timeout: 20000 });
    const legend = page.locator("[data-category-bar] li");
    await legend.filter({ hasText: "Game library" }).waitFor();
    await legend.filter({ hasText: "Your files" }).waitFor();
    expect(await page.locator("[data-space-map] [data-tile=folder]").count()).toBeGreaterThan(1);
    await page.getByRole("tab", { name: "Largest files" }).waitFor();
    await page.locator("[data-details]").getByText("data.pak", { exact: true }).waitFor();

    await page.getByRole("button", { name: /^SteamLibrary, / }).click();
    const path = page.getByRole("navigation", { name: "Folder path" });
    await expect.poll(() => path.textContent()).toBe("D:SteamLibrary");
    await page.getByRole("region", { name: "Folders" }).getByRole("button", { name: "Show in Explorer" }).click();
    const opened = join(vexaApp.root, "desktop/opened.jsonl");
    await expect
      .poll(() => (existsSync(opened) ? readFileSync(opened, "utf8") : ""))
      .toContain('{"op":"reveal","path":"D:\\\\SteamLibrary"}');
  });

  test("50 MB more in one folder: its parent grew, the chart has two scans and the folder grows fastest", async ({
    context,
    vexaApp,
  }) => {
    const d = makeDriveD(vexaApp.root);
    const page = await vexaApp.open("/health/disk-usage", "main", await context.newPage());
    await scanD(page);
    write(join(d, "Media/Videos/new.mp4"), 50 * MiB);
    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await page.getByRole("tab", { name: "Changes over time" }).click();
    await page.getByText("Used space went from ", { exact: false }).waitFor({ timeout: 20000 });
    await page.getByRole("button", { name: /^Media, / }).click();
    await page.getByText("Grew 50 MB since the last scan", { exact: true }).waitFor();
    expect(await page.locator("figure[aria-label='Used space'] .recharts-area-dot").count()).toBe(2);
    const growing = page.locator("[data-growing-fastest] li");
    await expect.poll(() => growing.first().textContent()).toContain("Videos");
    expect(await growing.first().textContent()).toContain("+50 MB");
    expect(await growing.count()).toBe(1);
  });

  test("Cancel during a held walk: Cancelling…, then the earlier scan stays", async ({ context, vexaApp }) => {
    makeDriveD(vexaApp.root);
    const page = await vexaApp.open("/health/disk-usage", "main", await context.newPage());
    await scanD(page);
    const before = await page.getByText(/^Last scanned /).textContent();
    holdWalk(vexaApp.root);
    await page.getByRole("button", { name: "Scan", exact: true }).click();
    await expect.poll(() => walkHeld(vexaApp.root), { timeout: 20000 }).toBe(true);
    const cancel = page.getByRole("button", { name: "Cancel", exact: true });
    // A cancel within 250 ms of the start is taken for the start's second click: pressed until taken.
    await expect
      .poll(async () => {
        if (await cancel.isEnabled().catch(() => false)) await cancel.press("Enter").catch(() => {});
        return page.getByRole("button", { name: "Cancelling…" }).count();
      })
      .toBe(1);
    releaseWalk(vexaApp.root);
    await page.getByText(/^Last scanned /).waitFor({ timeout: 20000 });
    expect(await page.getByText(/^Last scanned /).textContent()).toBe(before);
    expect(await page.getByRole("button", { name: "Scan", exact: true }).isEnabled()).toBe(true);
  });

  test("a scan started from a second window before the page opens: D: selected, its progress, the history when it ends", async ({
    context,
    vexaApp,
  }) => {
    makeDriveD(vexaApp.root);
    const other = await vexaApp.open("/", "vpn_tray", await context.newPage());
    holdWalk(vexaApp.root);
    await other.evaluate(() => void globalThis.__VEXA_BRIDGE__!.invoke("start_disk_usage_scan", { root: "D:\\" }));
    await expect.poll(() => walkHeld(vexaApp.root), { timeout: 20000 }).toBe(true);
    const page = await vexaApp.open("/health/disk-usage", "main", await context.newPage());
    await expect.poll(() => statusLine(page).textContent(), { timeout: 20000 }).toContain("Scanning D:");
    const picker = page.getByRole("button", { name: /^Drive: D: · Data/ });
    expect(await picker.isDisabled()).toBe(true);
    releaseWalk(vexaApp.root);
    await page.getByText(/^Last scanned /).waitFor({ timeout: 20000 });
    expect(await page.getByRole("dialog").count()).toBe(0);
  });

  test("a history folder that cannot be written: the scan stays shown with its warning", async ({
    context,
    vexaApp,
  }) => {
    makeDriveD(vexaApp.root);
    const page = await vexaApp.open("/health/disk-usage", "main", await context.newPage());
    await openOnD(page);
    await page.getByRole("dialog", { name: "See what's using space on D:" }).waitFor();
    // A file where the drive's history folder goes (the tests run as root, so modes would not stop it).
    mkdirSync(dirname(historyFolder(vexaApp.root)), { recursive: true });
    writeFileSync(historyFolder(vexaApp.root), "");
    await page.getByRole("button", { name: "Scan D:" }).click();
    await page
      .getByText("Couldn't save this scan. It will be gone when you leave this page.", { exact: true })
      .waitFor({ timeout: 20000 });
    await scanView(page).waitFor();
    await page.locator("[data-category-bar] li").filter({ hasText: "Game library" }).waitFor();
  });

  test("a volume that is not ready: Couldn't scan D: and the error view", async ({ context, vexaApp }) => {
    makeDriveD(vexaApp.root);
    const page = await vexaApp.open("/health/disk-usage", "main", await context.newPage());
    await openOnD(page);
    await page.getByRole("dialog", { name: "See what's using space on D:" }).waitFor();
    mkdirSync(join(vexaApp.root, "faults"), { recursive: true });
    writeFileSync(join(vexaApp.root, "faults/volume.space.D"), "21\n");
    await page.getByRole("button", { name: "Scan D:" }).click();
    await page.getByText("Couldn't scan D:", { exact: true }).waitFor({ timeout: 20000 });
    const alert = page.getByRole("alert").filter({ hasText: "The device is not ready." });
    await alert.waitFor();
    expect(await alert.textContent()).toContain("The scan didn't finish");
  });

  test("the scan view moves nothing after its first paint; screenshots in both themes; paint figures of a large scan", async ({
    browser,
    context,
    vexaApp,
  }) => {
    makeDriveD(vexaApp.root);
    const shifts = () =>
      context.addInitScript(() => {
        const w = globalThis as { __shift?: number; __viewAt?: number };
        w.__shift = 0;
        new PerformanceObserver((list) => {
          for (const e of list.getEntries() as (PerformanceEntry & { value: number; hadRecentInput: boolean })[])
            if (w.__viewAt !== undefined && e.startTime > w.__viewAt && !e.hadRecentInput) w.__shift! += e.value;
        }).observe({ type: "layout-shift", buffered: true });
        new MutationObserver((_, observer) => {
          if (document.querySelector("[data-scan-view] [data-space-map]")) {
            requestAnimationFrame(() => (w.__viewAt = performance.now()));
            observer.disconnect();
          }
        }).observe(document, { subtree: true, childList: true });
      });
    await shifts();
    const page = await vexaApp.open("/health/disk-usage", "main", await context.newPage());
    await scanD(page);
    // A reload, then D:'s stored scan: nothing moves after its view first paints.
    await page.reload();
    await openOnD(page);
    await page.getByText(/^Last scanned /).waitFor({ timeout: 20000 });
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    const shift = await page.evaluate(() => (globalThis as { __shift?: number }).__shift ?? 0);
    recordFigure("disk_usage_layout_shift_after_scan_view", Math.round(shift * 10000) / 10000, "score");
    expect(shift).toBeLessThan(0.01);
    mkdirSync(resultsDir, { recursive: true });
    await page.screenshot({ path: join(resultsDir, "disk-usage-dark.png") });

    const light = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: "light" });
    const lightPage = await vexaApp.open("/health/disk-usage", "main", await light.newPage());
    await openOnD(lightPage);
    await lightPage.getByText(/^Last scanned /).waitFor({ timeout: 20000 });
    await lightPage.screenshot({ path: join(resultsDir, "disk-usage-light.png") });
    await light.close();

    // 10,000 folders and 50 files in the history answer: from its arrival to the painted page.
    const big = await context.newPage();
    const bridge = await routeBridge(big);
    const scan = bigScan();
    bridge.replyTo("get_disk_usage_history", {
      latest: scan,
      summaries: [
        { scannedAtMs: scan.scannedAtMs - 86400000, volumeUsedBytes: scan.volumeUsedBytes - 2 ** 33 },
        { scannedAtMs: scan.scannedAtMs, volumeUsedBytes: scan.volumeUsedBytes },
      ],
    });
    await big.addInitScript(() => {
      const w = globalThis as { __painted?: number };
      new MutationObserver((_, observer) => {
        if (
          document.querySelector("[data-scan-view] [data-space-map] [data-tile]") &&
          document.querySelector("[data-category-bar]") &&
          document.querySelector("[data-details] li")
        ) {
          requestAnimationFrame(() => (w.__painted = performance.now()));
          observer.disconnect();
        }
      }).observe(document, { subtree: true, childList: true });
    });
    await vexaApp.open("/health/disk-usage", "main", big);
    await expect
      .poll(() => big.evaluate(() => (globalThis as { __painted?: number }).__painted ?? null), { timeout: 20000 })
      .not.toBeNull();
    const paintMs = await big.evaluate(() => {
      const painted = (globalThis as { __painted?: number }).__painted!;
      const replies = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
        (m) => m.name === "get_disk_usage_history" && m.at <= painted,
      );
      return painted - Math.max(...replies.map((m) => m.at));
    });
    recordFigure("disk_usage_10000_folders_answer_to_painted_ms", Math.round(paintMs * 10) / 10, "ms");

    // Opening the folder of 1,000 children: from the click to the painted map.
    await big.keyboard.press("Escape");
    const openMs = await big.evaluate(
      () =>
        new Promise<number>((resolve) => {
          const tile = [...document.querySelectorAll<HTMLButtonElement>("[data-tile=folder]")].find((b) =>
            b.title.startsWith("wide ·"),
          )!;
          const map = document.querySelector("[data-space-map]")!;
          const start = performance.now();
          new MutationObserver((_, observer) => {
            if (map.getAttribute("aria-label") === "Space map of wide") {
              observer.disconnect();
              requestAnimationFrame(() => resolve(performance.now() - start));
            }
          }).observe(map, { attributes: true, subtree: true, childList: true });
          tile.click();
        }),
    );
    recordFigure("disk_usage_open_folder_of_1000_children_ms", Math.round(openMs * 10) / 10, "ms");
    const tiles = big.locator("[data-space-map] [data-tile]");
    expect(await tiles.count()).toBeLessThanOrEqual(12);
  });
});
