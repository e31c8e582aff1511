// The frame analyzer's Analysis, Compare and Sensors tabs against the real VEXA.exe and service on
// a fresh root: two 5 s captures of the 60 fps game stand-in made through the capture card.
import { appendFileSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, resultsDir, test } from "./harness";
import { openAnalyzer, pickQuake, startGame, version } from "./vexaAnalyzeSteps";

const csvHeader =
  "cpu_start,cpu_busy,cpu_wait,gpu_latency,gpu_busy,video_busy,gpu_wait,display_latency,displayed_time,click_to_photon_latency,average_cpu_fps";
const sixtyFps = /\b(59|60|61) FPS\b/;

const settled = (page: Page) =>
  page.evaluate(() =>
    document.fonts.ready.then(
      () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(null)))),
    ),
  );
const answerSaveDialog = (root: string, path: string) =>
  appendFileSync(join(root, "desktop/dialog_answers.jsonl"), `${JSON.stringify(path)}\n`);

// A capture through the card's play button, waited for until the card shows its settings again.
async function capture(page: Page): Promise<void> {
  await page.getByRole("button", { name: /^Game to capture: / }).click();
  await page.locator(".mantine-Popover-dropdown").getByRole("button", { name: "Start recording" }).click();
  await page.getByText("Recording", { exact: true }).waitFor({ timeout: 20000 });
  await page.locator('input[aria-label="Capture time"]').waitFor({ timeout: 60000 });
}

const selectedOption = async (page: Page) => {
  await page.getByTestId("recording-selector").click();
  const options = page.getByRole("listbox", { name: "Recordings" }).getByRole("option");
  await options.first().waitFor();
  const selected = await options.evaluateAll((els) => els.map((e) => e.getAttribute("aria-selected") === "true"));
  await page.getByTestId("recording-selector").click();
  await page.getByRole("listbox", { name: "Recordings" }).waitFor({ state: "detached" });
  return selected;
};

describe.skipIf(!hasVexaExe)(
  `frame analyzer tabs, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

    test("two captures: statistics, chart and zoom, bars, rename, export, compare, sensors and delete", async ({
      context,
      vexaApp,
    }) => {
      startGame(vexaApp.root);
      const page = await context.newPage();
      const bridge = await openAnalyzer(vexaApp, page);
      await page.locator('input[aria-label="Capture time"]').click();
      await page
        .getByRole("listbox", { name: "Capture time" })
        .getByRole("option", { name: "5s", exact: true })
        .click();
      await pickQuake(page);
      await page.keyboard.press("Escape");
      await capture(page);
      await capture(page);
      mkdirSync(resultsDir, { recursive: true });

      // Analysis: the newer recording, about 60 FPS, and its chart.
      const selector = page.getByTestId("recording-selector");
      await selector.getByText(/(59|60|61) FPS avg/).waitFor({ timeout: 30000 });
      expect(await selectedOption(page)).toEqual([false, true]);
      await expect.poll(() => page.getByTestId("tile-avg").innerText(), { timeout: 30000 }).toMatch(sixtyFps);
      const chart = page.getByTestId("frame-chart");
      await expect
        .poll(async () => Number(await chart.getAttribute("data-points")), { timeout: 30000 })
        .toBeGreaterThan(100);
      await page.getByText("Loading chart…").waitFor({ state: "detached" });
      await settled(page);
      await page.screenshot({ path: join(resultsDir, "vexa_analyze-analysis-line-1600x972.png") });

      // At "Low" the overview holds 250 of the 300 frames; zooming in near the start needs detail.
      await page.locator('input[aria-label="Quality"]').click();
      await page.getByRole("option", { name: "Low" }).click();
      const charts = () =>
        bridge
          .invocations("frame_chart")
          .map((c) => c.args as { min: number; max: number; numPoints: number; requestId: number });
      await expect.poll(() => charts().at(-1)?.numPoints, { timeout: 20000 }).toBe(250);
      const first = charts().at(-1)!;
      // The chart zooms at the time under the pointer, which it learns from the pointer's moves over
      // its current drawing: each try points at where the chart is now, then turns the wheel.
      const narrower = async () => {
        const box = (await chart.boundingBox())!;
        await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
        await page.mouse.move(box.x + box.width * 0.2 + 3, box.y + box.height / 2);
        await page.mouse.wheel(0, -100);
        const last = charts().at(-1)!;
        return last.max - last.min < first.max - first.min - 0.01;
      };
      await expect.poll(narrower, { timeout: 30000 }).toBe(true);
      expect(charts().at(-1)!.requestId).toBeGreaterThan(first.requestId);

      // Bars: fourteen, in FPS, then in milliseconds of frame time.
      await page.getByText("Bars", { exact: true }).click();
      const bars = page.getByRole("list", { name: "Bars" }).getByRole("listitem");
      await expect.poll(() => bars.count(), { timeout: 20000 }).toBe(14);
      await settled(page);
      await page.screenshot({ path: join(resultsDir, "vexa_analyze-analysis-bars-1600x972.png") });
      await page.locator('input[aria-label="Unit"]').click();
      await page.getByRole("option", { name: "Frame Time" }).click();
      await expect
        .poll(async () => (await bars.allInnerTexts()).every((t) => / ms/.test(t)), { timeout: 20000 })
        .toBe(true);
      await page.getByText("Line", { exact: true }).click();

      // Rename, then export as CSV and to a path the back-end refuses.
      await page.getByRole("button", { name: "Rename recording" }).click();
      const field = page.getByRole("textbox", { name: "Name" });
      await field.fill("Run A");
      await field.press("Enter");
      await selector.getByText("Run A").waitFor({ timeout: 20000 });
      mkdirSync(join(vexaApp.root, "drives/C/runs"), { recursive: true });
      answerSaveDialog(vexaApp.root, "C:\\runs\\a.csv");
      await page.getByRole("button", { name: "Save/Export" }).click();
      const csv = join(vexaApp.root, "drives/C/runs/a.csv");
      // The frame series' columns, then one per recorded sensor.
      await expect
        .poll(() => existsSync(csv) && readFileSync(csv, "utf8").split("\n")[0]!.startsWith(`${csvHeader},`), {
          timeout: 20000,
        })
        .toBe(true);
      answerSaveDialog(vexaApp.root, "C:\\runs\\a");
      await page.getByRole("button", { name: "Save/Export" }).click();
      await page
        .locator(".mantine-Notification-root", { hasText: "Could not save the recording." })
        .getByText("no extension")
        .waitFor({ timeout: 20000 });

      // Compare both: one winner per metric, each naming a recording; Remove takes one out.
      await page.getByRole("tab", { name: "Compare" }).click();
      await page.getByTestId("compare-selector").click();
      const options = page.getByRole("listbox", { name: "Recordings" }).getByRole("option");
      await expect.poll(() => options.count()).toBe(2);
      await options.nth(0).click();
      await options.nth(1).click();
      await page.getByTestId("compare-selector").click();
      await page.getByRole("listbox", { name: "Recordings" }).waitFor({ state: "detached" });
      const winners = page.getByRole("list", { name: "winners" }).getByRole("listitem");
      await expect.poll(() => winners.count(), { timeout: 30000 }).toBe(3);
      for (const text of await winners.allInnerTexts()) expect(text).toMatch(/Run A|Quake III/);
      await settled(page);
      await page.screenshot({ path: join(resultsDir, "vexa_analyze-compare-1600x972.png") });
      const columns = page.locator("section[class*=gameColumn]");
      expect(await columns.count()).toBe(2);
      await columns.first().getByRole("button", { name: "Remove" }).click();
      await expect.poll(() => columns.count()).toBe(1);

      // Sensors of the selected recording as the sensor worker recorded them.
      await page.getByRole("tab", { name: "Sensors" }).click();
      await page.getByText(/\d+ sensors? recorded/).waitFor({ timeout: 30000 });
      await page
        .getByRole("region", { name: "CPU Load" })
        .getByText(/^\d+\.\d%$/)
        .first()
        .waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, "vexa_analyze-sensors-1600x972.png") });

      // Deleting the selected recording selects the other one.
      await page.getByRole("tab", { name: "Analysis" }).click();
      await page.getByRole("button", { name: "Delete recording" }).click();
      await selector.getByText("Quake III").waitFor({ timeout: 20000 });
      expect(await selectedOption(page)).toEqual([true]);
    });
  },
);
