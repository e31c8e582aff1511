// The My PC pages on the static export against the simulated back-end: the overview and the five
// detail pages with live updates arriving, in both themes at 1600x972, and a narrow chart.
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { simulatedSystem } from "../../src/shell/simulated/system";
import { resultsDir, test } from "./harness";
import { pageErrors } from "./mainRoutes";

const routes = ["/my-pc", "/my-pc/cpu", "/my-pc/gpu", "/my-pc/ram", "/my-pc/storage", "/my-pc/network"] as const;

// A simulated update, as the simulated back-end's other tabs deliver events.
async function pushUpdate(page: Page, system: Record<string, unknown>): Promise<void> {
  await page.evaluate((payload) => {
    const newValue = JSON.stringify({ event: "system_update", payload, target: null, nonce: Math.random() });
    dispatchEvent(new StorageEvent("storage", { key: "vexa-simulated-backend:event", newValue }));
  }, system);
}

// The n-th second of a live run: every reading moves a little and the histories grow.
function liveSystem(n: number): Record<string, unknown> {
  const s = simulatedSystem(Date.now()) as {
    cpu: Record<string, unknown>;
    network_adapters: Record<string, unknown>[];
  };
  s.cpu.current_temperature = 56 + n;
  s.cpu.current_load = 18 + n;
  s.network_adapters[0]!.download_speed = 2400 + 150 * n;
  return s;
}

async function open(context: BrowserContext, url: string, path: string): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${url}${path}`);
  await page.locator(`[data-my-pc-page]`).waitFor({ timeout: 20000 });
  return page;
}

describe("My PC pages, simulated back-end", () => {
  test("the overview and every detail page with live values; screenshots in both themes", async ({
    browser,
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, "/my-pc");
    const errors = pageErrors(page);
    await page.locator("[data-my-pc-page=overview][data-ready]").waitFor({ timeout: 20000 });
    await page.getByText("Ryzen 7 7800X3D", { exact: true }).waitFor();
    for (let n = 1; n <= 3; n++) await pushUpdate(page, liveSystem(n));
    await page.locator('[data-strip="CPU temp"] dd', { hasText: "59°C" }).waitFor();
    expect(await page.locator('[data-strip="Download"] dd').textContent()).toBe("22.80 Mbps");
    await page.locator("[data-chart=mini][data-points='60']").waitFor();
    await page.screenshot({ path: join(resultsDir, "my-pc-dark.png") });
    for (const path of routes.slice(1)) {
      await page.goto(`${exportServer.url}${path}`);
      await page.locator("[data-chart=live][data-points='60']").waitFor({ timeout: 20000 });
      await pushUpdate(page, liveSystem(4));
      await page.screenshot({ path: join(resultsDir, `my-pc-${path.split("/")[2]}-dark.png`) });
    }
    expect(errors).toEqual([]);

    const light = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: "light" });
    await light.addInitScript(() => {
      localStorage.setItem("data-theme", "light");
      localStorage.setItem("vexa-store:release_notes", JSON.stringify({ lastSeenVersion: "0.0.0-simulated" }));
    });
    for (const path of routes) {
      const p = await open(light, exportServer.url, path);
      await p
        .locator(path === "/my-pc" ? "[data-chart=mini][data-points='60']" : "[data-chart=live][data-points='60']")
        .waitFor({ timeout: 20000 });
      await p.screenshot({
        path: join(resultsDir, `my-pc${path === "/my-pc" ? "" : `-${path.split("/")[2]}`}-light.png`),
      });
      await p.close();
    }
    await light.close();
  });

  test("a chart narrower than 480 px draws the 12 newest points", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await page.setViewportSize({ width: 540, height: 900 });
    await page.goto(`${exportServer.url}/my-pc/cpu`);
    const chart = page.locator("[data-chart=live]");
    await expect.poll(() => chart.getAttribute("data-points"), { timeout: 20000 }).toBe("12");
    expect(await chart.locator(".recharts-area-area").count()).toBe(2);
    await page.screenshot({ path: join(resultsDir, "my-pc-cpu-narrow.png"), fullPage: true });
  });

  test("a status card opens its health card on hover and on focus; the device menu works by keyboard", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, "/my-pc/storage");
    const status = page.getByRole("button", { name: /^Overall Status: Good\. Storage operating normally$/ });
    await status.hover();
    const card = page
      .getByRole("dialog")
      .or(page.locator("[data-health]").filter({ hasText: "Storage operating normally" }))
      .last();
    await card.getByText("Temperature at 42°C is within normal range").waitFor();
    await page.mouse.move(0, 0);
    await card.waitFor({ state: "hidden" });
    await status.focus();
    await card.getByText("Capacity at 59% - plenty of free space").waitFor();
    const dropdown = page.locator(".mantine-Popover-dropdown");
    await expect.poll(() => dropdown.evaluate((e) => getComputedStyle(e).opacity)).toBe("1");
    expect((await dropdown.boundingBox())!.width).toBeLessThanOrEqual(320);
    await page.screenshot({ path: join(resultsDir, "my-pc-storage-health-card.png") });

    const menu = page.getByRole("button", { name: "Choose the Storage device" });
    await menu.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("menuitem", { name: "Samsung SSD 990 PRO 2TB" }).waitFor();
    // The open menu takes the focus a moment after it shows: keys pressed before reach its button.
    await expect.poll(() => page.evaluate(() => Boolean(document.activeElement?.closest("[role=menu]")))).toBe(true);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.locator("[data-my-pc-page=storage] h2", { hasText: "WD Blue SN580 1TB" }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem("vexa-simulated-backend:option:storageDeviceName"))).toBe(
      JSON.stringify("WD Blue SN580 1TB"),
    );
    expect(await page.locator("[data-my-pc-page=storage] [role=meter]").first().getAttribute("aria-label")).toBe(
      "Used space: 40%",
    );
  });
});
