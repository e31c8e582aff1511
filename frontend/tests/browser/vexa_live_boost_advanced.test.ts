// The live boost Advanced view against the real VEXA.exe and service on a fresh root posed as an
// 8-core, 16-thread AMD part with two CCDs whose last thread Windows has parked: Service Control
// pauses WSearch and Spooler (scm_test_service.exe), Black Desert runs on its recommended CPU set
// and Background Isolation limits a chrome.exe stand-in. The installed-games list is not in the
// program yet: the bridge routing answers it.
import { join } from "node:path";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import type { BrowserContext, Page } from "playwright-core";
import { afterEach, describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, resultsDir, servicePid, test, type VexaApp } from "./harness";
import { completedSetup } from "./liveBoostSteps";
import { bin, dashboardWithServices, endStarted, invokeIn, poseCpu, run, text, tool, version } from "./liveBoostHost";

afterEach(endStarted);

const parked = 15;

// The processors of a mask text, lowest first.
const bitsOf = (mask: string): number[] => {
  const value = BigInt(`0x${mask}`);
  return Array.from({ length: 64 }, (_, i) => i).filter((i) => ((value >> BigInt(i)) & 1n) === 1n);
};

async function boostedAdvanced(context: BrowserContext, vexaApp: VexaApp) {
  const root = vexaApp.root;
  run(root, "C:\\x\\chrome.exe");
  const { page, bridge } = await dashboardWithServices(context, vexaApp);
  run(root, "C:\\Games\\BlackDesert64.exe");
  const card = page.locator("[data-game]").filter({ hasText: "Black Desert" });
  await expect
    .poll(
      () =>
        card
          .locator("[data-status-line]")
          .innerText()
          .catch(() => ""),
      { timeout: 30000 },
    )
    .toBe("VEXA Recommended · CPU sets");
  await expect
    .poll(() => page.locator('[data-card="background-isolation"]').innerText(), { timeout: 30000 })
    .toContain("1 background process isolated");
  await text(page, "2 services paused");
  await page.getByRole("button", { name: "Advanced", exact: true }).click();
  await page.locator('[data-view="advanced"]').waitFor();
  return { page, bridge };
}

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
const tab = (page: Page, name: string) =>
  page.getByRole("tablist", { name: "Advanced tools" }).getByRole("tab", { name });
const activity = (page: Page) => page.locator('[data-tab="cpu-activity"]');
const processes = (page: Page) => page.locator('[data-tab="processes"]');
const label = (page: Page, id: number) => activity(page).locator(`[data-lp="${id}"]`).getAttribute("aria-label");

describe.skipIf(!hasVexaExe)(
  `live boost Advanced view, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    test.override({
      vexaPrepare: async ({}, use) => use((root: string) => poseCpu(root, [parked])),
      vexaStores: {
        release_notes: { lastSeenVersion: version },
        live_boost: completedSetup,
      },
    });

    test("crumbs and keyboard tabs; the map of the boosted game, the isolation and the parked thread; the process table and its tiles; nothing polled while the window is hidden", async ({
      context,
      vexaApp,
    }) => {
      const { page, bridge } = await boostedAdvanced(context, vexaApp);
      expect(await crumbs(page)).toEqual(["Home", "Zuzi Vizur", "Advanced"]);
      await page.locator("header nav").getByRole("button", { name: "Zuzi Vizur" }).click();
      await page.locator('[data-view="dashboard"]').waitFor();
      expect(await crumbs(page)).toEqual(["Home", "Zuzi Vizur"]);
      await page.getByRole("button", { name: "Advanced", exact: true }).click();
      await tab(page, "Core Director").focus();
      await page.keyboard.press("ArrowRight");
      await expect.poll(() => tab(page, "CPU activity").getAttribute("aria-selected")).toBe("true");

      await page.locator('[data-tab="cpu-activity"][data-status="ready"]').waitFor({ timeout: 30000 });
      const tiles = await activity(page).locator("[class*=tileValue]").allInnerTexts();
      expect(tiles.slice(0, 2)).toEqual(["8", "16"]);
      expect(
        await activity(page)
          .getByText(/^L3 cache group \d$/)
          .count(),
      ).toBe(2);
      expect(await label(page, parked)).toMatch(/Parked$/);
      // The game's CPU set and the isolation's, as the service reports them, are what the map marks.
      const director = (await invokeIn(page, "get_core_director_state", {})) as {
        gameId: string;
        mask: string | null;
      }[];
      const gameMask = director.find((g) => g.gameId.toLowerCase().includes("blackdesert64"))?.mask ?? "";
      expect(gameMask, JSON.stringify(director)).not.toBe("");
      const isolation = (await invokeIn(page, "get_background_isolation_state", {})) as {
        cpuSetMasks: string[];
        serviceCpuSetMasks: string[];
      };
      const game = bitsOf(gameMask);
      const background = isolation.cpuSetMasks.flatMap(bitsOf);
      expect(game.length).toBeGreaterThan(0);
      expect(background.length).toBeGreaterThan(0);
      for (const id of game) expect(await label(page, id)).toContain("Game assignment");
      for (const id of background) expect(await label(page, id)).toContain("Background assignment");
      const assigned = new Set([...game, ...background, ...isolation.serviceCpuSetMasks.flatMap(bitsOf)]).size;
      await text(page, `${assigned} assigned logical processors`);
      await text(page, "2 services paused by Service Control.");
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(resultsDir, "vexa_live_boost-advanced-cpu-activity-1600x972.png") });

      await page.keyboard.press("ArrowRight");
      await expect.poll(() => tab(page, "Processes").getAttribute("aria-selected")).toBe("true");
      const rows = processes(page).locator("tbody tr");
      await rows.first().waitFor({ timeout: 30000 });
      await processes(page).locator('[data-tile="cpu"] [data-trend]').getByText("Collecting trend…").waitFor();
      // The search narrows the root's processes to the program's own.
      const search = page.getByRole("textbox", { name: "Search name, PID, or path…" });
      await search.fill("vexa");
      // The host names a process by its executable's short name; its path is the image's.
      await expect
        .poll(async () => (await rows.allInnerTexts()).some((r) => r.includes("VEXA.exe")), { timeout: 30000 })
        .toBe(true);
      expect((await rows.allInnerTexts()).every((r) => /vexa/i.test(r))).toBe(true);
      expect(
        await processes(page)
          .getByText(/^Page 1 of/)
          .count(),
      ).toBe(0);
      await search.fill("");
      // Over one page of processes on this root (a root is a machine of its own: its programs, the
      // stand-ins and these sixteen): paging, then the PID sort.
      for (let i = 1; i <= 16; i++) run(vexaApp.root, `C:\\Tools\\worker${String(i).padStart(2, "0")}.exe`);
      await processes(page)
        .getByText(/^Page 1 of \d+$/)
        .waitFor();
      await processes(page).getByRole("button", { name: "Next" }).click();
      await processes(page)
        .getByText(/^Page 2 of \d+$/)
        .waitFor();
      await processes(page).getByRole("columnheader", { name: "PID" }).getByRole("button").click();
      expect(await processes(page).getByRole("columnheader", { name: "PID" }).getAttribute("aria-sort")).toBe(
        "descending",
      );
      await processes(page)
        .getByText(/^Page 1 of \d+$/)
        .waitFor();
      const pids = await rows.evaluateAll((r) => r.map((e) => Number(e.getAttribute("data-pid"))));
      expect(pids).toEqual([...pids].sort((a, b) => b - a));
      // Three snapshots draw the sparklines.
      await processes(page).locator('[data-tile="cpu"] [data-sparkline] svg').waitFor({ timeout: 45000 });
      expect(await processes(page).locator('[data-tile="count"] [class*=tileValue]').innerText()).toMatch(/^\d+$/);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(resultsDir, "vexa_live_boost-advanced-processes-1600x972.png") });

      // Hidden: neither the snapshot nor the thread status is asked for until the window is shown.
      await invokeIn(page, "plugin:window|hide", { label: "main" });
      const counts = () => [bridge.sent("request_process_snapshot"), bridge.sent("get_cpu_thread_status")];
      // The page's own clock: first long enough for a poll that was already out to settle, then two
      // poll periods in which nothing may be asked.
      const pageClockPasses = async (ms: number) =>
        page.waitForFunction(
          ([from, wait]) => performance.now() - from > wait,
          [await page.evaluate(() => performance.now()), ms] as const,
          { timeout: 30000 },
        );
      await pageClockPasses(6000);
      const afterHidden = counts();
      await pageClockPasses(11000);
      expect(counts()).toEqual(afterHidden);
      await invokeIn(page, "plugin:window|show", { label: "main" });
      await expect
        .poll(() => bridge.sent("request_process_snapshot"), { timeout: 30000 })
        .toBeGreaterThan(afterHidden[0]!);
      await tab(page, "CPU activity").click();
      await expect
        .poll(() => bridge.sent("get_cpu_thread_status"), { timeout: 30000 })
        .toBeGreaterThan(afterHidden[1]!);
    });

    test("the thread status failing, and a service that ends and cannot restart until its image is back", async ({
      context,
      vexaApp,
    }) => {
      const root = vexaApp.root;
      const { page } = await boostedAdvanced(context, vexaApp);
      mkdirSync(join(root, "faults"), { recursive: true });
      writeFileSync(join(root, "faults/cpu_sets.system_information"), "31\n");
      await tab(page, "CPU activity").click();
      await text(page, "Thread status is unavailable on this PC or while the VEXA service is disconnected.");
      expect(await activity(page).locator("[data-lp]").count()).toBe(0);
      rmSync(join(root, "faults/cpu_sets.system_information"));
      await tab(page, "Processes").click();
      await page.locator('[data-tab="processes"][data-status="ready"]').waitFor({ timeout: 30000 });

      // Its image is gone for the service control manager, so the service stays down.
      const image = /BINARY_PATH_NAME\s*:\s*(.+)/.exec(tool(root, "sc.exe", ["qc", "VEXAService"]))?.[1]?.trim() ?? "";
      expect(image).not.toBe("");
      tool(root, "sc.exe", ["config", "VEXAService", "binPath=", `${bin}/missing_service.exe`]);
      process.kill(servicePid({ ...process.env, VEXA_HOST_ROOT: root }), "SIGKILL");
      await expect.poll(() => invokeIn(page, "get_service_connection_status", {}), { timeout: 30000 }).toBe(false);
      await text(page, "Process data may be out of date while the service reconnects.");
      expect(await processes(page).locator("tbody tr").count()).toBeGreaterThan(0);
      await tab(page, "CPU activity").click();
      await text(page, "Assignments are unavailable while the VEXA service is disconnected.");
      expect(await activity(page).locator("[class*=tileValue]").allInnerTexts()).toEqual(["—", "—", "—"]);

      tool(root, "sc.exe", ["config", "VEXAService", "binPath=", image]);
      // The service control manager's recovery may start it first, now that its image is back.
      try {
        tool(root, "sc.exe", ["start", "VEXAService"]);
      } catch (error) {
        if (servicePid({ ...process.env, VEXA_HOST_ROOT: root }) === 0) throw error;
      }
      await expect.poll(() => invokeIn(page, "get_service_connection_status", {}), { timeout: 60000 }).toBe(true);
      await page.locator('[data-tab="cpu-activity"][data-status="ready"]').waitFor({ timeout: 30000 });
      expect(await activity(page).locator("[data-lp]").count()).toBe(16);
      await tab(page, "Processes").click();
      await page.locator('[data-tab="processes"][data-status="ready"]').waitFor({ timeout: 30000 });
    });
  },
);
