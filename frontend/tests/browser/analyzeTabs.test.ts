// The frame analyzer's Analysis, Compare and Sensors tabs on the static export against the
// simulated back-end: two short captures made through the card, then each tab in both themes.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { completedSetup, seededPage } from "./liveBoostSteps";

const option = (key: string) => `vexa-simulated-backend:option:${key}`;
const settled = (page: Page) =>
  page.evaluate(() =>
    document.fonts.ready.then(
      () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(null)))),
    ),
  );

async function openAnalyzer(
  context: BrowserContext,
  url: string,
  seed: Record<string, unknown> = {},
  query = "",
): Promise<Page> {
  const page = await seededPage(context, `${url}/analyze?mock_live_boost=boosting${query}`, {
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    "vexa-store:live_boost": completedSetup,
    [option("captureTime")]: 5,
    [option("captureDelay")]: 0,
    ...seed,
  });
  await page.getByRole("button", { name: /^Game to capture: / }).waitFor();
  return page;
}

// One 5 s capture of a game through the card, waited for until the card shows its settings again.
async function capture(page: Page, title: string): Promise<void> {
  await page.getByRole("button", { name: /^Game to capture: / }).click();
  await page.getByRole("option", { name: title }).click();
  await page.getByRole("button", { name: `Game to capture: ${title}` }).waitFor();
  await page.getByRole("button", { name: /^Game to capture: / }).click();
  await page.locator(".mantine-Popover-dropdown").getByRole("button", { name: "Start recording" }).click();
  await page.getByText("Recording", { exact: true }).waitFor({ timeout: 15000 });
  await page.locator('input[aria-label="Capture time"]').waitFor({ timeout: 30000 });
}

const chart = (page: Page) => page.getByTestId("frame-chart");

describe("frame analyzer tabs", () => {
  test("the frame-time chart labels its time axis, keeps its value axis 44 px wide and draws every label whole", async ({
    context,
    exportServer,
  }) => {
    const page = await openAnalyzer(context, exportServer.url);
    await capture(page, "Counter-Strike 2");
    await expect
      .poll(async () => Number(await chart(page).getAttribute("data-points")), { timeout: 15000 })
      .toBeGreaterThan(100);
    await settled(page);
    expect(await chart(page).locator(".recharts-label").allTextContents()).toEqual(["Time (s)"]);
    const valueAxis = (await chart(page).locator(".recharts-yAxis").boundingBox())!;
    expect(Math.round(valueAxis.width)).toBeLessThanOrEqual(44);
    const box = (await chart(page).boundingBox())!;
    const labels = await chart(page)
      .locator(".recharts-cartesian-axis-tick-value")
      .evaluateAll((els) =>
        els.map((e) => ({
          text: e.textContent,
          left: e.getBoundingClientRect().left,
          right: e.getBoundingClientRect().right,
        })),
      );
    expect(labels.length).toBeGreaterThan(10);
    expect(labels.filter((l) => l.left < box.x || l.right > box.x + box.width)).toEqual([]);
    expect(labels.some((l) => l.text === "5.0s")).toBe(true);
    mkdirSync(resultsDir, { recursive: true });
    await chart(page).screenshot({ path: join(resultsDir, "analyze-frame-chart-axes.png") });
  });

  test("two captures: Analysis line and bars, Compare and Sensors, in both themes at 1600x972", async ({
    browser,
    exportServer,
  }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const page = await openAnalyzer(context, exportServer.url, scheme === "light" ? { "data-theme": "light" } : {});
      await capture(page, "Black Desert");
      await capture(page, "Counter-Strike 2");
      const selector = page.getByTestId("recording-selector");
      await selector.getByText("cs2", { exact: true }).waitFor();
      await selector.getByText(/60 FPS avg/).waitFor();
      await page.getByTestId("tile-avg").getByText("60 FPS").waitFor();
      await expect
        .poll(async () => Number(await chart(page).getAttribute("data-points")), { timeout: 15000 })
        .toBeGreaterThan(100);
      await page.getByText("Loading chart…").waitFor({ state: "detached" });
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `analyze-analysis-line-${scheme}-1600x972.png`) });

      await page.getByText("Bars", { exact: true }).click();
      await expect.poll(() => page.getByRole("list", { name: "Bars" }).getByRole("listitem").count()).toBe(14);
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `analyze-analysis-bars-${scheme}-1600x972.png`) });
      await page.getByText("Line", { exact: true }).click();

      await page.getByRole("tab", { name: "Compare" }).click();
      await page.getByText("Select recordings from the dropdown to compare").waitFor();
      await page.getByTestId("compare-selector").click();
      const options = page.getByRole("listbox", { name: "Recordings" }).getByRole("option");
      await expect.poll(() => options.count()).toBe(2);
      await options.nth(0).click();
      await options.nth(1).click();
      await page.keyboard.press("Escape");
      await page.getByText(/^Top average \(60 FPS\)$/).waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `analyze-compare-game-${scheme}-1600x972.png`) });
      await page.getByText("By metric", { exact: true }).click();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `analyze-compare-metric-${scheme}-1600x972.png`) });

      await page.getByRole("tab", { name: "Sensors" }).click();
      await page.getByText("7 sensors recorded").waitFor();
      await page.getByRole("region", { name: "GPU VRAM Load" }).getByText("4.2GB").first().waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `analyze-sensors-${scheme}-1600x972.png`) });
      await context.close();
    }
  });

  test("wheel zoom asks a narrower range with a higher request number; Rename; a save without extension shows why it failed", async ({
    context,
    exportServer,
  }) => {
    await context.addInitScript(() => {
      const sent: { cmd: string; args: Record<string, unknown> }[] = [];
      (window as unknown as { __sent: typeof sent }).__sent = sent;
      const wrap = () => {
        const sim = (
          window as unknown as { __VEXA_SIMULATED__?: { invoke?: (c: string, a: Record<string, unknown>) => unknown } }
        ).__VEXA_SIMULATED__;
        if (!sim?.invoke) return void setTimeout(wrap, 5);
        const original = sim.invoke.bind(sim);
        sim.invoke = (cmd, args) => {
          sent.push({ cmd, args });
          return original(cmd, args);
        };
      };
      wrap();
    });
    const page = await openAnalyzer(context, exportServer.url, {
      "vexa-simulated-backend:answer:plugin:dialog|save": JSON.stringify("C:\\runs\\a"),
    });
    await capture(page, "Counter-Strike 2");
    await expect
      .poll(async () => Number(await chart(page).getAttribute("data-points")), { timeout: 15000 })
      .toBeGreaterThan(100);
    const charts = () =>
      page.evaluate(() =>
        (
          window as unknown as {
            __sent: {
              cmd: string;
              args: { id: string; min: number; max: number; numPoints: number; requestId: number };
            }[];
          }
        ).__sent
          .filter((c) => c.cmd === "frame_chart")
          .map((c) => c.args),
      );
    // At "Low" the overview holds 250 points: a few steps in, it is too thin for the view.
    await page.locator('input[aria-label="Quality"]').click();
    await page.getByRole("option", { name: "Low" }).click();
    await expect.poll(async () => (await charts()).at(-1)?.numPoints).toBe(250);
    const first = (await charts()).at(-1)!;
    const box = (await chart(page).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.move(box.x + box.width / 2 + 3, box.y + box.height / 2);
    // Each step narrows the view by 0.8; the request covers three views where the recording allows.
    const narrower = async () => {
      await page.mouse.wheel(0, -100);
      const last = (await charts()).at(-1)!;
      return last.max - last.min < first.max - first.min - 0.01;
    };
    await expect.poll(narrower, { timeout: 15000 }).toBe(true);
    expect((await charts()).at(-1)!.requestId).toBeGreaterThan(first.requestId);

    // The navigator's end handle moves by keyboard, 1 % of the recording a step.
    const end = page.getByRole("slider", { name: "Adjust range end" });
    const before = Number(await end.getAttribute("aria-valuenow"));
    await end.focus();
    await end.press("ArrowLeft");
    await expect
      .poll(async () => before - Number(await end.getAttribute("aria-valuenow")))
      .toBeCloseTo(first.max * 0.01, 3);

    // Figures: an answer of 1000 and of 5000 points from its event to the painted chart. Each
    // round answers the newest request again (it counts while nothing newer is outstanding).
    for (const count of [1000, 5000]) {
      const ms = await page.evaluate(async (count) => {
        const w = window as unknown as {
          __VEXA_SIMULATED__: { emit(e: string, p: unknown, t: string | null): void };
          __sent: { cmd: string; args: { id: string; min: number; max: number; requestId: number } }[];
        };
        const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const times: number[] = [];
        for (let round = 0; round < 7; round++) {
          await frame();
          await frame();
          const last = w.__sent.filter((c) => c.cmd === "frame_chart").at(-1)!.args;
          const points = Array.from({ length: count }, (_, i) => ({
            seconds: last.min + ((last.max - last.min) * i) / (count - 1),
            frametime: 16 + ((i + round) % 7),
          }));
          const start = performance.now();
          w.__VEXA_SIMULATED__.emit(`${last.id}-frame-chart`, { requestId: last.requestId, points }, null);
          await frame();
          times.push(performance.now() - start);
        }
        return times.sort((a, b) => a - b)[3]!;
      }, count);
      recordFigure(`analyze_frame_chart_${count}_to_paint_ms`, Math.round(ms * 10) / 10, "ms");
    }

    await page.getByRole("button", { name: "Rename recording" }).click();
    const field = page.getByRole("textbox", { name: "Name" });
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    await field.fill("Run\tA");
    await page.getByText("Your title either contains invalid characters or exceeds 200 characters.").waitFor();
    await field.fill("Run A");
    await field.press("Enter");
    await page.getByTestId("recording-selector").getByText("Run A").waitFor();

    await page.getByRole("button", { name: "Save/Export" }).click();
    const toast = page.locator(".mantine-Notification-root", { hasText: "Could not save the recording." });
    await toast.getByText("no extension").waitFor();
  });

  test("six saved captures: five compared at most, the sixth disabled; the by-metric view; figure of the fifth pick to painted bars", async ({
    context,
    exportServer,
  }) => {
    const page = await openAnalyzer(context, exportServer.url, {}, "&mock_recordings=6");
    await page.getByRole("tab", { name: "Compare" }).click();
    await page.getByTestId("compare-selector").click();
    const options = page.getByRole("listbox", { name: "Recordings" }).getByRole("option");
    await expect.poll(() => options.count()).toBe(6);
    for (let i = 0; i < 4; i++) await options.nth(i).click();
    await page.locator("section[class*=gameColumn]").nth(3).waitFor();
    // The fifth pick: its statistics are asked, answered and drawn with the other four.
    const ms = await page.evaluate(async () => {
      const fifth = document.querySelectorAll<HTMLElement>(
        '[role="listbox"][aria-label="Recordings"] [role="option"]',
      )[4]!;
      const start = performance.now();
      fifth.click();
      while (
        document.querySelectorAll("section[class*=gameColumn]").length !== 5 &&
        performance.now() - start < 20000
      ) {
        await new Promise((r) => requestAnimationFrame(r));
      }
      await new Promise((r) => setTimeout(r, 0));
      return performance.now() - start;
    });
    recordFigure("analyze_compare_five_to_paint_ms", Math.round(ms * 10) / 10, "ms");
    expect(await options.nth(5).getAttribute("aria-disabled")).toBe("true");
    await options.nth(5).click({ force: true });
    expect(await page.getByTestId("compare-selector").innerText()).toContain("5/5");
    // Newest first: the first option is the newest capture, the best of all three metrics.
    await page.getByTestId("compare-selector").click();
    await page.getByRole("listbox", { name: "Recordings" }).waitFor({ state: "detached" });
    await page.getByText(/^Top average \(\d+ FPS\)$/).waitFor();
    await page.getByText("By metric", { exact: true }).click();
    await settled(page);
    await page.screenshot({ path: join(resultsDir, "analyze-compare-five-metric-dark-1600x972.png") });
  });
  test("the selector's title shrinks to the largest size that fits: 0.2 px more would overflow; a short one stays at 16 px", async ({
    context,
    exportServer,
  }) => {
    const page = await openAnalyzer(context, exportServer.url, {}, "&mock_recordings=2");
    const title = page.locator('[data-testid="recording-selector"] [class*="fitted"]');
    await title.waitFor();
    const fitted = () =>
      title.evaluate((el: HTMLElement) => {
        const size = parseFloat(getComputedStyle(el).fontSize);
        const fits = el.scrollWidth <= el.clientWidth;
        el.style.fontSize = `${size + 0.2}px`;
        const overflowsAbove = el.scrollWidth > el.clientWidth;
        el.style.fontSize = `${size}px`;
        return { size, fits, overflowsAbove };
      });
    const rename = (text: string) =>
      page.evaluate(
        (t) =>
          (
            window as unknown as { __VEXA_SIMULATED__: { invoke(c: string, a: unknown): Promise<unknown> } }
          ).__VEXA_SIMULATED__.invoke("set_recording_title", { id: "00000000-0000-4000-8000-000000000002", title: t }),
        text,
      );
    for (const text of [
      "Counter-Strike 2 ranked match on Dust II, second half",
      "A long recording title for the selector box here",
    ]) {
      await rename(text);
      await expect.poll(() => title.textContent()).toBe(text);
      await settled(page);
      const { size, fits, overflowsAbove } = await fitted();
      expect([size > 10 && size < 16, fits, overflowsAbove]).toEqual([true, true, true]);
    }
    await rename("Run A");
    await expect.poll(() => title.textContent()).toBe("Run A");
    await settled(page);
    expect((await fitted()).size).toBe(16);
  });
});
