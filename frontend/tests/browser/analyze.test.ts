// The frame analyzer's capture card on the static export against the simulated back-end: the
// picker, a capture with its countdown and progress, the "Other process" check, the hotkey
// button's checks, the sounds of a capture and screenshots in both themes.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { completedSetup, seededPage } from "./liveBoostSteps";

const option = (key: string) => `vexa-simulated-backend:option:${key}`;
const settled = (page: Page) =>
  page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))));

// Media play calls, recorded before any script of the page runs.
const recordPlays = () => {
  const plays: string[] = [];
  (window as unknown as { __plays: string[] }).__plays = plays;
  HTMLMediaElement.prototype.play = function () {
    plays.push(new URL(this.src).pathname);
    return Promise.resolve();
  };
};

async function openAnalyzer(context: BrowserContext, url: string, seed: Record<string, unknown> = {}): Promise<Page> {
  const page = await seededPage(context, `${url}/analyze?mock_live_boost=boosting`, {
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    "vexa-store:live_boost": completedSetup,
    ...seed,
  });
  await page.getByRole("button", { name: /^Game to capture: / }).waitFor();
  return page;
}

async function pickGame(page: Page, title: string): Promise<void> {
  await page.getByRole("button", { name: /^Game to capture: / }).click();
  await page.getByRole("option", { name: title }).click();
  await page.getByRole("button", { name: `Game to capture: ${title}` }).waitFor();
}

describe("frame analyzer capture card", () => {
  test("a detected game: the idle card holds the four capture settings, and the picker's play button starts a capture", async ({
    context,
    exportServer,
  }) => {
    const page = await openAnalyzer(context, exportServer.url, {
      [option("captureTime")]: 2,
      [option("captureDelay")]: 0,
    });
    await pickGame(page, "Counter-Strike 2");
    const card = page.locator("section[data-recording]");
    for (const name of ["Capture time", "Capture delay", "Capture sound"])
      expect(await card.locator(`input[aria-label="${name}"]`).isVisible(), name).toBe(true);
    expect(await card.getByRole("button", { name: /^Capture hotkey: / }).isVisible()).toBe(true);
    // The card offers no start control of its own: the picker (in its own layer) has the play button.
    expect(await card.getByRole("button", { name: /^Start recording/ }).count()).toBe(0);
    await settled(page);
    await page.screenshot({ path: join(resultsDir, "analyze-idle-settings.png") });

    await page.getByRole("button", { name: /^Game to capture: / }).click();
    await page.locator(".mantine-Popover-dropdown").getByRole("button", { name: "Start recording" }).click();
    await page.getByText("Recording", { exact: true }).waitFor({ timeout: 10000 });
    await page.getByRole("button", { name: /^Stop/ }).click();
    await page.locator('input[aria-label="Capture time"]').waitFor({ timeout: 15000 });
  });

  test("screenshots at 1600x972 in both themes: idle, picker open, counting down and recording", async ({
    browser,
    exportServer,
  }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const page = await openAnalyzer(context, exportServer.url, {
        [option("captureDelay")]: 2,
        [option("captureTime")]: 30,
        ...(scheme === "light" ? { "data-theme": "light" } : {}),
      });
      await pickGame(page, "Black Desert");
      const card = page.locator("section[data-recording]");
      const idle = (await card.boundingBox())!;
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `analyze-idle-${scheme}-1600x972.png`) });
      await page.getByRole("button", { name: /^Game to capture: / }).click();
      await page.getByText("Other process", { exact: true }).first().waitFor();
      await page
        .locator(".mantine-Popover-dropdown", { hasText: "Other process" })
        .evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `analyze-picker-${scheme}-1600x972.png`) });
      await page.locator(".mantine-Popover-dropdown").getByRole("button", { name: "Start recording" }).click();
      await page.getByText("Starting in 2s").waitFor();
      await page.locator(".mantine-Popover-dropdown", { hasText: "Other process" }).waitFor({ state: "hidden" });
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `analyze-countdown-${scheme}-1600x972.png`) });
      await page.getByText("Recording", { exact: true }).waitFor({ timeout: 10000 });
      await page.getByText("0:01 / 0:30").waitFor({ timeout: 10000 });
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `analyze-recording-${scheme}-1600x972.png`) });
      expect(await card.getAttribute("data-recording")).toBe("true");
      expect((await card.boundingBox())!.height).toBe(idle.height);
      await page.getByRole("button", { name: /^Stop/ }).click();
      await page.locator('input[aria-label="Capture time"]').waitFor();
      await context.close();
    }
  });

  test("a capture of 5 s after 1 s: the settings as shown, the countdown, the count to 0:05 / 0:05, then the settings", async ({
    context,
    exportServer,
  }) => {
    await context.addInitScript(recordPlays);
    const page = await openAnalyzer(context, exportServer.url, {
      [option("captureTime")]: 5,
      [option("captureDelay")]: 1,
    });
    expect(await page.locator('input[aria-label="Capture time"]').inputValue()).toBe("5s");
    expect(await page.locator('input[aria-label="Capture delay"]').inputValue()).toBe("1s");
    await pickGame(page, "Counter-Strike 2");
    await page.getByRole("button", { name: /^Game to capture: / }).click();
    await page.locator(".mantine-Popover-dropdown").getByRole("button", { name: "Start recording" }).click();
    await page.getByText("Starting in 1s").waitFor();
    await page.getByRole("progressbar", { name: "Capture countdown" }).waitFor();
    await page.getByText("0:05 / 0:05").waitFor({ timeout: 15000 });
    await page.locator('input[aria-label="Capture time"]').waitFor({ timeout: 15000 });
    expect(await page.evaluate(() => (window as unknown as { __plays: string[] }).__plays)).toEqual([
      "/ding.mp3",
      "/ding.mp3",
    ]);
  });

  test("another process that does not run: the error dialog names it, the field is marked until typing", async ({
    context,
    exportServer,
  }) => {
    const page = await openAnalyzer(context, exportServer.url);
    await page.getByRole("button", { name: /^Game to capture: / }).click();
    const field = page.getByRole("textbox", { name: "Other process" });
    await field.fill("nosuch");
    await field.press("Enter");
    await page.getByText("Process 'nosuch.exe' not found or not running").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: /^Game to capture: nosuch/ }).click();
    await page.getByText("Invalid process name or PID").waitFor();
    await page.getByRole("textbox", { name: "Other process" }).press("x");
    await page.getByText("Invalid process name or PID").waitFor({ state: "detached" });
  });

  test("the hotkey button: Ctrl+C is refused in the error line; F9 is stored", async ({ context, exportServer }) => {
    const page = await openAnalyzer(context, exportServer.url);
    const button = page.getByRole("button", { name: /^Capture hotkey: / });
    expect(await button.getAttribute("aria-label")).toBe("Capture hotkey: F11");
    await button.click();
    await page.getByRole("button", { name: "Capture hotkey: Press key" }).waitFor();
    await page.keyboard.press("Control+KeyC");
    await page
      .locator("[class*=errorLine]")
      .getByText("This shortcut is reserved for system clipboard operations. Please choose a different key combination")
      .waitFor();
    await page.getByRole("button", { name: "Dismiss" }).click();
    await page.locator("[class*=errorLine]").waitFor({ state: "detached" });
    await button.click();
    await page.keyboard.press("F9");
    await page.getByRole("button", { name: "Capture hotkey: F9" }).waitFor();
    expect(await page.evaluate((k) => localStorage.getItem(k), option("captureKeybind"))).toBe('"F9"');
  });

  test("the tab strip: three tabs, Analysis first, arrows move cyclically; the guide link follows Compare", async ({
    context,
    exportServer,
  }) => {
    const page = await openAnalyzer(context, exportServer.url);
    const tabs = page.getByRole("tablist", { name: "Frame analyzer views" }).getByRole("tab");
    expect(await tabs.allInnerTexts()).toEqual(["Analysis", "Compare", "Sensors"]);
    await page.getByRole("tab", { name: "Analysis" }).focus();
    await page.keyboard.press("ArrowLeft");
    expect(await page.getByRole("tab", { name: "Sensors" }).getAttribute("aria-selected")).toBe("true");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    expect(await page.getByRole("tab", { name: "Compare" }).getAttribute("aria-selected")).toBe("true");
    await page.getByText("Comparing performance recordings").waitFor();
  });

  test("figures: 200 recordings from the update to the painted card, and the cost of the card's 250 ms tick", async ({
    context,
    exportServer,
  }) => {
    // Every 250 ms interval callback timed up to the end of the task that renders what it set:
    // a message posted after the callback arrives once the render scheduled before it is done.
    await context.addInitScript(() => {
      const costs: number[] = [];
      (window as unknown as { __tickCosts: number[] }).__tickCosts = costs;
      const channel = new MessageChannel();
      let started = 0;
      channel.port1.onmessage = () => costs.push(performance.now() - started);
      const original = window.setInterval.bind(window);
      window.setInterval = ((handler: () => void, ms?: number, ...rest: unknown[]) => {
        if (ms !== 250) return original(handler, ms, ...rest);
        return original(() => {
          started = performance.now();
          handler();
          channel.port2.postMessage(null);
        }, ms);
      }) as typeof window.setInterval;
    });
    const page = await openAnalyzer(context, exportServer.url, { [option("captureTime")]: 0 });
    const updateMs = await page.evaluate(async () => {
      const backend = (
        window as unknown as { __VEXA_SIMULATED__: { emit(e: string, p: unknown, t: string | null): void } }
      ).__VEXA_SIMULATED__;
      const payload = (n: number) =>
        Object.fromEntries(
          Array.from({ length: 200 }, (_, i) => [
            `00000000-0000-4000-8000-${String(i + n).padStart(12, "0")}`,
            {
              started: 1,
              stopped: 2,
              qpc_frequency: 10_000_000,
              finished: true,
              details_only: true,
              duration: 20,
              length: 1200,
              averaged_cpu_fps: 144,
              title: `Run ${i}`,
              executable: "cs2.exe",
              pid: 100 + i,
              process_filter: { Name: "cs2.exe" },
              timestamp: 1_700_000_000 + i,
              icon: null,
              boost_summary: null,
              time_away_seconds: 0,
              away_ranges: [],
            },
          ]),
        );
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const times: number[] = [];
      for (let round = 0; round < 9; round++) {
        await frame();
        const start = performance.now();
        backend.emit("recording_update", payload(round * 1000), null);
        await frame();
        times.push(performance.now() - start);
      }
      return times.sort((a, b) => a - b)[4]!;
    });
    recordFigure("analyze_recording_update_200_to_paint_ms", Math.round(updateMs * 10) / 10, "ms");
    await pickGame(page, "Counter-Strike 2");
    await page.getByRole("button", { name: /^Game to capture: / }).click();
    await page.locator(".mantine-Popover-dropdown").getByRole("button", { name: "Start recording" }).click();
    await page.getByText("0:02").waitFor({ timeout: 15000 });
    // The elapsed time can be drawn by another render before a tick's cost arrives (a loaded
    // machine): wait for the ticks themselves.
    const tickCosts = () =>
      page.evaluate(() => [...(window as unknown as { __tickCosts: number[] }).__tickCosts].sort((a, b) => a - b));
    await expect.poll(async () => (await tickCosts()).length, { timeout: 15000 }).toBeGreaterThan(3);
    const costs = await tickCosts();
    await page.getByRole("button", { name: /^Stop/ }).click();
    recordFigure("analyze_capture_tick_median_ms", Math.round(costs[Math.floor(costs.length / 2)]! * 100) / 100, "ms");
  });
});
