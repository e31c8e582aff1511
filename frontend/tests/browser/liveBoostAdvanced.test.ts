// The live boost Advanced view on the static export against the simulated back-end (a 16-thread
// part with two L3 caches and its last thread parked; one game boosted on the first cache and
// background apps isolated on the second): the crumbs and tabs, the CPU activity map, the process
// table and its tiles, in both themes at 1600x972.
import { mkdirSync, readFileSync } from "node:fs";
import { brotliCompressSync } from "node:zlib";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { exportDir, recordFigure, resultsDir, test } from "./harness";
import { completedSetup, seededPage } from "./liveBoostSteps";

async function openAdvanced(context: BrowserContext, url: string, extra: Record<string, unknown> = {}): Promise<Page> {
  const page = await seededPage(context, url, {
    "vexa-store:live_boost": completedSetup,
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    ...extra,
  });
  await page.locator('[data-view="dashboard"]').waitFor();
  await page.getByRole("button", { name: "Advanced", exact: true }).click();
  await page.locator('[data-view="advanced"]').waitFor();
  return page;
}

// The scripts a page payload of the export names.
const scriptPaths = /\/_next\/static\/chunks\/[\w.-]+\.js/g;

const settled = (page: Page) =>
  page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))));
const crumbs = (page: Page) =>
  page
    .locator("header nav ol")
    .innerText()
    .then((t) =>
      t
        .split("\n")
        .map((s) => s.trim())
        .filter((s) => s !== ""),
    );

describe("live boost Advanced view", () => {
  test("crumbs, keyboard tabs and the way back to the dashboard", async ({ context, exportServer }) => {
    const page = await openAdvanced(context, `${exportServer.url}/live-boost`);
    expect(await crumbs(page)).toEqual(["Home", "Zuzi Vizur", "Advanced"]);
    await page.getByText("Advanced options can reduce performance if configured incorrectly").waitFor();
    const list = page.getByRole("tablist", { name: "Advanced tools" });
    expect(await list.getByRole("tab").allInnerTexts()).toEqual([
      "Core Director",
      "CPU activity",
      "Processes",
      "Background Control",
    ]);
    await list.getByRole("tab", { name: "Core Director" }).focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => list.getByRole("tab", { name: "CPU activity" }).getAttribute("aria-selected")).toBe("true");
    await page.getByText("Core and thread activity").waitFor();
    await page.keyboard.press("ArrowRight");
    await page.getByText("Process insights").waitFor();
    await page.getByRole("button", { name: "Back to dashboard" }).click();
    await page.locator('[data-view="dashboard"]').waitFor();
    expect(await crumbs(page)).toEqual(["Home", "Zuzi Vizur"]);
    await page.getByRole("button", { name: "Advanced", exact: true }).click();
    await page.locator("header nav").getByRole("button", { name: "Zuzi Vizur" }).click();
    await page.locator('[data-view="dashboard"]').waitFor();
  });

  test("both tabs with a boosted game at 1600x972 in both themes", async ({ browser, exportServer }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const page = await openAdvanced(
        context,
        `${exportServer.url}/live-boost?mock_live_boost=boosting`,
        scheme === "light" ? { "data-theme": "light" } : {},
      );
      await page.getByRole("tab", { name: "CPU activity" }).click();
      const tab = page.locator('[data-tab="cpu-activity"]');
      await page.locator('[data-tab="cpu-activity"][data-status="ready"]').waitFor();
      await page.getByText("16 logical processors across 8 physical cores.").waitFor();
      await page.getByText("16 assigned logical processors").waitFor();
      expect(await tab.locator("[data-cache-group]").count()).toBe(2);
      expect(await page.getByText("L3 cache group 2").count()).toBe(1);
      expect(await tab.locator('[data-lp="15"]').getAttribute("aria-label")).toBe(
        "Logical processor 15: Background assignment; Services assignment; Parked",
      );
      expect(await tab.locator('[data-lp="3"]').getAttribute("aria-label")).toBe(
        "Logical processor 3: Game assignment",
      );
      expect(await tab.locator('[data-core="5"]').innerText()).toContain("Cache CCD 2");
      await page.getByText("2 services paused by Service Control.").waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `live_boost-advanced-cpu-activity-${scheme}-1600x972.png`) });

      await page.getByRole("tab", { name: "Processes" }).click();
      const processes = page.locator('[data-tab="processes"]');
      await processes.locator("tbody tr").first().waitFor();
      expect(await processes.locator('tbody tr[data-pid="0"], tbody tr[data-pid="4"]').count()).toBe(0);
      await processes.locator('[data-tile="cpu"] [data-trend]').getByText("Collecting trend…").waitFor();
      // Three snapshots give each line its three points.
      await processes.locator('[data-tile="cpu"] [data-sparkline] svg').waitFor({ timeout: 30000 });
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `live_boost-advanced-processes-${scheme}-1600x972.png`) });
      await context.close();
    }
  });

  test("the process table: search, sort by PID, pages", async ({ context, exportServer }) => {
    const page = await openAdvanced(context, `${exportServer.url}/live-boost`);
    await page.getByRole("tab", { name: "Processes" }).click();
    const table = page.locator('[data-tab="processes"] table');
    await table.locator("tbody tr").first().waitFor();
    const header = (name: string) => table.getByRole("columnheader", { name });
    expect(await header("Average CPU").getAttribute("aria-sort")).toBe("descending");
    await page.getByText("Page 1 of 2").waitFor();
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByText("Page 2 of 2").waitFor();
    await header("PID").getByRole("button").click();
    expect(await header("PID").getAttribute("aria-sort")).toBe("descending");
    await page.getByText("Page 1 of 2").waitFor();
    const pids = await table
      .locator("tbody tr")
      .evaluateAll((rows) => rows.map((r) => Number(r.getAttribute("data-pid"))));
    expect(pids).toEqual([...pids].sort((a, b) => b - a));
    await page.getByRole("textbox", { name: "Search name, PID, or path…" }).fill("VEXA");
    await expect
      .poll(() => table.locator("tbody tr td:first-child").allInnerTexts())
      .toEqual(["vexa_service.exe", "VEXA.exe"]);
    expect(await page.getByText("Page 1 of").count()).toBe(0);
    await page.getByRole("textbox", { name: "Search name, PID, or path…" }).fill("(.*");
    await page.getByText("No processes match your search.").waitFor();
  });

  test("figures: the 128-processor map painted after the thread status answer; a re-sort of 600 processes", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.addInitScript((doc) => {
      localStorage.setItem("vexa-store:live_boost", doc);
      const w = window as unknown as { __paintedAt?: number };
      new MutationObserver((_, observer) => {
        if (!document.querySelector('[data-lp="127"]')) return;
        observer.disconnect();
        requestAnimationFrame(() => (w.__paintedAt = performance.now()));
      }).observe(document, { childList: true, subtree: true });
    }, JSON.stringify(completedSetup));
    await page.goto(`${exportServer.url}/live-boost?mock_cpu=many&mock_processes=many`);
    await page.locator('[data-view="dashboard"]').waitFor();
    // The frame's route prefetches have mostly settled before the view is opened.
    await page.waitForLoadState("networkidle");
    const before = await page.evaluate(() => performance.now());
    await page.getByRole("button", { name: "Advanced", exact: true }).click();
    await page.locator('[data-view="advanced"]').waitFor();
    // The scripts the Advanced view loads beyond the dashboard, as brotli bytes of their files. The
    // frame prefetches every page its navigation links to, and on a loaded machine a prefetch may
    // still be arriving after the network has been quiet for a while: a script named by a page
    // payload the frame fetched is that page's, not the view's.
    const loaded = await page.evaluate(() =>
      performance.getEntriesByType("resource").map((e) => ({ path: new URL(e.name).pathname, at: e.startTime })),
    );
    const prefetched = new Set(
      loaded
        .filter((e) => e.path.endsWith(".txt"))
        .flatMap((e) => readFileSync(join(exportDir, decodeURIComponent(e.path)), "utf8").match(scriptPaths) ?? []),
    );
    const chunks = loaded
      .filter((e) => e.at >= before && e.path.endsWith(".js") && !prefetched.has(e.path))
      .map((e) => e.path);
    expect(chunks.length).toBeGreaterThan(0);
    const bytes = chunks.reduce((sum, path) => sum + brotliCompressSync(readFileSync(join(exportDir, path))).length, 0);
    recordFigure("live boost Advanced: scripts loaded beyond the dashboard (brotli bytes, static export)", bytes, "B");
    expect(bytes).toBeLessThanOrEqual(90_000);
    await page.getByRole("tab", { name: "CPU activity" }).click();
    const map = await page
      .waitForFunction(() => {
        const w = window as unknown as { __paintedAt?: number; __VEXA_BRIDGE_MARKS__: { name: string; at: number }[] };
        const answered = w.__VEXA_BRIDGE_MARKS__.find((m) => m.name === "get_cpu_thread_status");
        return w.__paintedAt !== undefined && answered ? w.__paintedAt - answered.at : undefined;
      })
      .then(async (h) => Math.round(((await h.jsonValue()) as number) * 10) / 10);
    recordFigure(
      "live boost Advanced: 128-processor map painted after the thread status answer (static export)",
      map,
      "ms",
    );

    await page.getByRole("tab", { name: "Processes" }).click();
    await page.getByText("Page 1 of 40").waitFor();
    const sort = await page.evaluate(async () => {
      const button = [...document.querySelectorAll<HTMLButtonElement>('[data-tab="processes"] th button')].find((b) =>
        b.textContent?.startsWith("Name"),
      )!;
      const start = performance.now();
      button.click();
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      return Math.round((performance.now() - start) * 10) / 10;
    });
    expect(await page.getByRole("columnheader", { name: "Name" }).getAttribute("aria-sort")).toBe("ascending");
    recordFigure("live boost Advanced: re-sort of 600 processes to the painted table (static export)", sort, "ms");
  });
});
