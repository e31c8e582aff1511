// The optimizing page, the next-steps dialog and the history and scheduler pages on the static
// export against the simulated back-end (a run of ten steps that stores a report). Screenshots
// at 1600x972 in both themes.
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { completedSetup, seededPage } from "./liveBoostSteps";
import { pageErrors } from "./mainRoutes";

async function openOptimize(
  context: BrowserContext,
  url: string,
  theme: "dark" | "light",
  noRestorePoints = false,
): Promise<Page> {
  const page = await context.newPage();
  await page.addInitScript(
    ([theme, off]) => {
      localStorage.setItem("data-theme", theme);
      if (off) localStorage.setItem("vexa-simulated-backend:noRestorePoints", "1");
    },
    [theme, noRestorePoints] as const,
  );
  await page.goto(`${url}/optimize`);
  await page.getByRole("radio", { name: /One-Click/ }).waitFor({ timeout: 20000 });
  return page;
}

async function runRecommended(page: Page): Promise<void> {
  await page.getByRole("radio", { name: /One-Click/ }).click();
  await page.getByRole("button", { name: "Run VEXA Recommended" }).click();
  await page
    .getByRole("dialog", { name: "Run optimizer now?" })
    .getByRole("button", { name: "Run", exact: true })
    .click();
  await page.waitForURL(/\/optimizing$/);
}

const progress = (page: Page) => page.locator("[data-progress]").getAttribute("data-progress").then(Number);

// The next-steps record at its last step, not armed, begun on this boot of the simulated PC.
const lastStep = () => ({
  postOptimization: {
    step: 3,
    startedAt: new Date().toISOString(),
    bootTimeAtStart: new Date(Date.now() - 3_600_000).toISOString(),
    restartArmed: false,
    autostartWasEnabled: false,
    startMinimizedWasEnabled: false,
  },
});

describe("the last next step follows Zuzi Vizur's setup", () => {
  test.for([
    ["not set up", null, "Set up Zuzi Vizur", "Zuzi Vizur keeps your games running at their best", "Set up Zuzi Vizur"],
    [
      "set up and on",
      completedSetup,
      "Zuzi Vizur is set up",
      "Zuzi Vizur is on and applies optimized profiles",
      "Open Zuzi Vizur",
    ],
    [
      "set up and off",
      { ...completedSetup, enabled: false },
      "Zuzi Vizur is set up",
      "Zuzi Vizur is set up but turned off.",
      "Open Zuzi Vizur",
    ],
  ] as const)("%s", async ([, liveBoost, title, text, button], { context, exportServer }) => {
    const page = await seededPage(context, `${exportServer.url}/`, {
      "vexa-store:optimizer_reports": lastStep(),
      ...(liveBoost ? { "vexa-store:live_boost": liveBoost } : {}),
    });
    const dialog = page.getByRole("dialog", { name: "Next steps" });
    await dialog.getByText("Step 3 of 3").waitFor({ timeout: 20000 });
    await dialog.getByRole("heading", { name: title, exact: true }).waitFor();
    expect(await dialog.textContent()).toContain(text);
    expect(await dialog.getByRole("button", { name: button, exact: true }).isEnabled()).toBe(true);
    if (liveBoost) {
      expect(await dialog.getByRole("button", { name: "Set up Zuzi Vizur" }).count()).toBe(0);
      await page.screenshot({ path: join(resultsDir, `next-steps-step3-${liveBoost.enabled ? "on" : "off"}.png`) });
      // It ends the flow on the dashboard, never in the setup wizard.
      await dialog.getByRole("button", { name: button, exact: true }).click();
      await page.waitForURL(/\/live-boost/);
      await expect.poll(() => dialog.count()).toBe(0);
      await page.getByRole("switch", { name: "Toggle Zuzi Vizur" }).waitFor({ timeout: 20000 });
      expect(await page.getByRole("heading", { name: /Set up Zuzi Vizur|Finish setting up Zuzi Vizur/ }).count()).toBe(
        0,
      );
    }
  });
});

describe("optimizer pages, simulated back-end", () => {
  for (const theme of ["dark", "light"] as const)
    test(`a run to Finished optimizing, the next steps, the report and the scheduler (${theme})`, async ({
      context,
      exportServer,
    }) => {
      const page = await openOptimize(context, exportServer.url, theme);
      const errors = pageErrors(page);
      await runRecommended(page);
      await expect.poll(() => progress(page), { timeout: 20000 }).toBeGreaterThanOrEqual(40);
      expect(await page.locator("[data-detail-line]").count()).toBeLessThanOrEqual(10);
      if (theme === "dark") {
        // An optimizer_progress arrival to the painted dial value.
        const ms = await page.evaluate(async () => {
          const el = document.querySelector("[data-progress]")!;
          const before = el.getAttribute("data-progress");
          const t0 = performance.now();
          (
            globalThis as unknown as { __VEXA_SIMULATED__: { emit(e: string, p: unknown, t: null): void } }
          ).__VEXA_SIMULATED__.emit("optimizer_progress", [1, false], null);
          // The first frame that shows the new value: a message posted from its frame callback
          // arrives once it is painted.
          await new Promise<void>((resolve) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve();
            const check = () =>
              el.getAttribute("data-progress") !== before
                ? channel.port2.postMessage(null)
                : requestAnimationFrame(check);
            requestAnimationFrame(check);
          });
          return performance.now() - t0;
        });
        recordFigure("optimizing: optimizer_progress to painted dial value", Math.round(ms * 10) / 10, "ms");
      }
      await page.screenshot({ path: join(resultsDir, `optimizing-running-${theme}.png`) });
      await page.getByText("Finished optimizing").waitFor({ timeout: 20000 });
      expect(await progress(page)).toBe(100);
      const dialog = page.getByRole("dialog", { name: "Next steps" });
      await dialog.getByText("Step 1 of 3").waitFor({ timeout: 20000 });
      await page.screenshot({ path: join(resultsDir, `optimizing-finished-${theme}.png`) });

      await dialog.getByRole("button", { name: "Restart now" }).click();
      await dialog.getByRole("heading", { name: /^Restarting in \d+ seconds…$/ }).waitFor();
      await dialog.getByRole("button", { name: "Cancel restart" }).click();
      await dialog.getByRole("button", { name: "Skip" }).click();
      await dialog.getByText("Step 2 of 3").waitFor();
      await dialog.getByRole("button", { name: "Enable optimizer checks" }).click();
      await dialog.getByText("Step 3 of 3").waitFor();
      await page.screenshot({ path: join(resultsDir, `next-steps-step3-${theme}.png`) });
      await dialog.getByRole("button", { name: "Back to home" }).click();
      await page.waitForURL((u) => u.pathname === "/");
      await expect.poll(() => dialog.count()).toBe(0);

      await page.goto(`${exportServer.url}/health/optimizer-history`);
      await page.getByText("Scan complete").first().waitFor({ timeout: 20000 });
      const tweaks = page.getByRole("region", { name: "Tweak results" });
      await tweaks.getByRole("cell", { name: "Hardware-accelerated GPU scheduling" }).waitFor();
      await page.getByRole("switch", { name: "Filter results" }).check({ force: true });
      await page.getByRole("region", { name: "Service results" }).getByRole("cell", { name: "SysMain" }).waitFor();
      expect(
        await page.getByRole("region", { name: "Service results" }).getByRole("cell", { name: "DiagTrack" }).count(),
      ).toBe(0);
      await page.screenshot({ path: join(resultsDir, `optimizer-history-${theme}.png`) });
      // In a narrow window each service row is a card: its name, then each column after its heading.
      await page.setViewportSize({ width: 1000, height: 972 });
      const card = page
        .getByRole("region", { name: "Service results" })
        .locator("strong", { hasText: "SysMain" })
        .locator("..");
      await card.waitFor();
      expect(await card.locator(":scope > span").allTextContents()).toEqual([
        expect.stringMatching(/^Expected: \S/),
        expect.stringMatching(/^Observed: \S/),
      ]);
      await page.setViewportSize({ width: 1600, height: 972 });

      await page.goto(`${exportServer.url}/health/optimizer-scheduler`);
      const toggle = page.getByRole("switch", { name: "Automatic scans" });
      await expect.poll(() => toggle.isChecked(), { timeout: 20000 }).toBe(true);
      await page.getByRole("textbox", { name: "Scan frequency" }).click();
      await page.getByRole("option", { name: "Weekly" }).click();
      await expect
        .poll(() =>
          page.evaluate(
            () => JSON.parse(localStorage.getItem("vexa-store:optimizer_reports") ?? "{}").scheduler?.cycleHours,
          ),
        )
        .toBe(168);
      await page.getByRole("button", { name: "Run scan now" }).click();
      await page.getByText("Scan in progress…").waitFor();
      await page.getByText("Scan complete. Your optimizer settings are still applied.").waitFor({ timeout: 20000 });
      await expect.poll(() => page.getByText("Scan in progress…").count()).toBe(0);
      await page.screenshot({ path: join(resultsDir, `optimizer-scheduler-${theme}.png`) });
      expect(errors).toEqual([]);
    });

  test("System Restore unavailable: the question at 0 % with Please wait..., then a run without a restore point", async ({
    context,
    exportServer,
  }) => {
    const page = await openOptimize(context, exportServer.url, "dark", true);
    await runRecommended(page);
    const question = page.getByRole("dialog", { name: "Failed to Create Restore Point" });
    await question.waitFor({ timeout: 20000 });
    expect([await progress(page), await page.getByText("Please wait...").count()]).toEqual([0, 1]);
    await question.getByRole("button", { name: "Open System Restore Settings" }).click();
    await question.getByText("Could not open System Restore settings.").waitFor();
    await question.getByRole("button", { name: "Continue Without Restore Point" }).click();
    await page.getByText("Finished optimizing").waitFor({ timeout: 20000 });
  });

  test("figures: 20 reports of 256 service results each, to the first table page and to the older report", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.goto(`${exportServer.url}/health/optimizer-history`);
    await page.getByText("No optimizer reports yet").waitFor({ timeout: 20000 });
    const figures = await page.evaluate(async () => {
      const services = (n: number) =>
        Array.from({ length: 256 }, (_, i) => ({
          name: `Service${n}-${i}`,
          status: i % 7 === 0 ? "Failed" : "Applied",
          expectedStartupType: "Disabled",
          actualStartupType: i % 7 === 0 ? "Auto" : "Disabled",
        }));
      const reports = Array.from({ length: 20 }, (_, n) => ({
        sid: "S-1",
        status: "Completed",
        tweakResults: [{ tweak: "Hags", status: "Applied" }],
        serviceResults: services(n),
        taskResults: [],
        debloatResults: [],
        applicationDiagnostics: [],
        runtimeMetadata: {
          reportID: `report-${n}`,
          timestamp: new Date(Date.UTC(2026, 0, 20 - n)).toISOString(),
          runtime: 10 + n,
        },
      }));
      // The end of the first frame that shows what `test` looks for (a message posted from a frame
      // callback arrives once that frame is painted).
      const painted = (test: () => boolean) =>
        new Promise<void>((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          const check = () => (test() ? channel.port2.postMessage(null) : requestAnimationFrame(check));
          requestAnimationFrame(check);
        });
      const text = JSON.stringify({ reports, verificationContract: { expectations: [] } });
      const t0 = performance.now();
      localStorage.setItem("vexa-store:optimizer_reports", text);
      dispatchEvent(new StorageEvent("storage", { key: "vexa-store:optimizer_reports", newValue: text }));
      await painted(() => document.querySelector('[data-report-id="report-0"] td') !== null);
      const first = performance.now() - t0;
      const t1 = performance.now();
      (document.querySelector('button[aria-label="Older report"]') as HTMLButtonElement).click();
      await painted(() => document.querySelector('[data-report-id="report-1"] td') !== null);
      return { first, older: performance.now() - t1 };
    });
    recordFigure(
      "optimizer history: store of 20x256 to the painted first table page",
      Math.round(figures.first * 10) / 10,
      "ms",
    );
    recordFigure("optimizer history: Older report to its paint", Math.round(figures.older * 10) / 10, "ms");
    expect(await page.getByRole("region", { name: "Service results" }).getByRole("row").count()).toBe(11);
    await page.getByText("Page 1 of 26").waitFor();
  });

  test("entering /optimizing without a committed run starts nothing", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await page.goto(`${exportServer.url}/optimizing`);
    await page.getByText("Please wait...").waitFor({ timeout: 20000 });
    const sent = await page.evaluate(
      () => (globalThis as { __VEXA_SIMULATED__?: { log: string[] } }).__VEXA_SIMULATED__?.log ?? [],
    );
    expect(sent.filter((l) => l.startsWith("[UI] Optimizer configuration"))).toEqual([]);
    expect(await page.getByRole("dialog").count()).toBe(0);
  });
  test("another report starts its tables again at the first page of 10", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await page.goto(`${exportServer.url}/health/optimizer-history`);
    await page.getByText("No optimizer reports yet").waitFor({ timeout: 20000 });
    await page.evaluate(() => {
      const reports = Array.from({ length: 2 }, (_, n) => ({
        sid: "S-1",
        status: "Completed",
        tweakResults: [],
        taskResults: [],
        debloatResults: [],
        applicationDiagnostics: [],
        serviceResults: Array.from({ length: 60 }, (_, i) => ({
          name: `Service${n}-${i}`,
          status: "Applied",
          expectedStartupType: "Disabled",
          actualStartupType: "Disabled",
        })),
        runtimeMetadata: {
          reportID: `report-${n}`,
          timestamp: new Date(Date.UTC(2026, 0, 20 - n)).toISOString(),
          runtime: 10 + n,
        },
      }));
      const text = JSON.stringify({ reports, verificationContract: { expectations: [] } });
      localStorage.setItem("vexa-store:optimizer_reports", text);
      dispatchEvent(new StorageEvent("storage", { key: "vexa-store:optimizer_reports", newValue: text }));
    });
    const services = page.getByRole("region", { name: "Service results" });
    await services.getByText("Page 1 of 6").waitFor();
    await services.getByRole("textbox", { name: "Rows per page" }).click();
    await page.getByRole("option", { name: /25/ }).click();
    await services.getByRole("button", { name: "Next" }).click();
    await services.getByText("Page 2 of 3").waitFor();
    await page.getByRole("button", { name: "Older report" }).click();
    await page.locator('[data-report-id="report-1"]').waitFor();
    await services.getByText("Page 1 of 6").waitFor();
    expect(await services.getByRole("cell", { name: "Service1-0", exact: true }).count()).toBe(1);
  });
});
