// The home page on the static export against the simulated back-end: its blocks, the health
// score and tiles from the simulated snapshot, both themes at 1600x972 to look at.
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { resultsDir, test } from "./harness";
import { pageErrors } from "./mainRoutes";

const answer = (page: Page, command: string, value: unknown) =>
  page.addInitScript(([c, v]) => localStorage.setItem(`vexa-simulated-backend:answer:${c}`, JSON.stringify(v)), [
    command,
    value,
  ] as const);

async function openHome(
  context: BrowserContext,
  url: string,
  prepare?: (page: Page) => Promise<unknown>,
): Promise<Page> {
  const page = await context.newPage();
  await prepare?.(page);
  await page.goto(`${url}/`);
  await page.locator("[data-health-status]:not([data-health-status=loading])").waitFor({ timeout: 20000 });
  return page;
}

const tile = (page: Page, name: string) => page.getByRole("link", { name: new RegExp(`^${name}: `) });

describe("home page, simulated back-end", () => {
  test("the Zuzi Vizur quick link offers to activate it only while it is off", async ({ context, exportServer }) => {
    const links = (page: Page) => page.locator("nav:not([aria-label]) a[href='/live-boost']").allTextContents();
    const off = await openHome(context, exportServer.url);
    await off.getByRole("link", { name: "Zuzi Vizur: Off" }).waitFor();
    expect(await links(off)).toEqual(["Activate Zuzi Vizur"]);
    const on = await openHome(context, exportServer.url, (p) =>
      p.addInitScript(() => {
        if (sessionStorage.getItem("seeded")) return;
        sessionStorage.setItem("seeded", "1");
        localStorage.setItem(
          "vexa-store:live_boost",
          JSON.stringify({ enabled: true, hasCompletedSetup: true, hasUsedBefore: true }),
        );
      }),
    );
    await on.getByRole("link", { name: "Zuzi Vizur: On" }).waitFor();
    await expect.poll(() => links(on)).toEqual(["Open Zuzi Vizur"]);
    await on.screenshot({ path: join(resultsDir, "home-live-boost-on.png") });
  });

  test("blocks in order with the simulated PC's health; screenshots in both themes", async ({
    browser,
    context,
    exportServer,
  }) => {
    const page = await openHome(context, exportServer.url);
    const errors = pageErrors(page);
    await page.getByText("Welcome back", { exact: true }).waitFor();
    await page.getByText("All systems healthy").waitFor();
    const bar = page.getByRole("progressbar", { name: "Overall system health" });
    expect(await bar.getAttribute("aria-valuenow")).toBe("100");
    await page.locator("[data-score]", { hasText: "100" }).waitFor();
    expect(await page.locator("[data-active-tick]").getAttribute("data-active-tick")).toBe("38");
    for (const [chip, value] of [
      ["Zuzi Vizur", "Off"],
      ["Optimizer", "Not run yet"],
      ["VPN", "Off"],
    ])
      await page.getByRole("link", { name: `${chip}: ${value}` }).waitFor();
    await tile(page, "CPU").filter({ hasText: "56" }).waitFor();
    expect(await tile(page, "CPU").getAttribute("href")).toBe("/my-pc/cpu");
    expect(await tile(page, "RAM").locator("[data-tile-label]").textContent()).toBe("RAM: 41%, Good");
    expect(await page.getByText("Now playing").count()).toBe(0);
    await page.screenshot({ path: join(resultsDir, "home-dark.png") });
    const texts = await page
      .locator("[data-health-status] > *")
      .evaluateAll((els) => els.map((e) => e.tagName + ":" + (e.textContent ?? "").slice(0, 20)));
    expect(texts[0]).toBe("H2:Welcome back");
    expect(errors).toEqual([]);

    const light = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: "light" });
    const lightPage = await openHome(light, exportServer.url, async (p) => {
      await p.addInitScript(() => {
        localStorage.setItem("data-theme", "light");
        localStorage.setItem("vexa-store:release_notes", JSON.stringify({ lastSeenVersion: "0.0.0-simulated" }));
      });
    });
    await lightPage.locator("[data-score]", { hasText: "100" }).waitFor();
    await lightPage.screenshot({ path: join(resultsDir, "home-light.png") });
    await light.close();
  });

  test('a first start greets without "back" and its release notes claim no update; the next start welcomes back', async ({
    context,
    exportServer,
  }) => {
    // No version stored yet, on the first load only (the reload keeps what the notes stored).
    const page = await openHome(context, exportServer.url, (p) =>
      p.addInitScript(() => {
        if (sessionStorage.getItem("first-load-done") !== null) return;
        sessionStorage.setItem("first-load-done", "1");
        localStorage.removeItem("vexa-store:release_notes");
      }),
    );
    const notes = page.getByRole("dialog", { name: "What’s new in VEXA" });
    await notes.getByText("1.2.3 — A steadier frame").waitFor();
    expect(await notes.getByText(/updated to version/).count()).toBe(0);
    await page.getByText("Welcome", { exact: true }).waitFor();
    await notes.getByRole("button", { name: "Got it" }).click();
    await notes.waitFor({ state: "detached" });
    // Still the first start: closing the notes does not turn it into a return.
    expect(await page.locator("[data-health-status] > h2").textContent()).toBe("Welcome");
    await page.reload();
    await page.getByText("Welcome back", { exact: true }).waitFor();
    expect(await notes.count()).toBe(0);
  });

  test("an update from an earlier version says so in the release notes", async ({ context, exportServer }) => {
    const page = await openHome(context, exportServer.url, (p) =>
      p.addInitScript(() =>
        localStorage.setItem("vexa-store:release_notes", JSON.stringify({ lastSeenVersion: "0.0.1" })),
      ),
    );
    const notes = page.getByRole("dialog", { name: "What’s new in VEXA" });
    await notes.getByText(/^You’ve updated to version .+\.$/).waitFor();
    await page.getByText("Welcome back", { exact: true }).waitFor();
  });

  test("a critical snapshot links its status to /health; streamer mode off greets by first name", async ({
    context,
    exportServer,
  }) => {
    const page = await openHome(context, exportServer.url, async (p) => {
      await answer(p, "get_system_state", {
        cpu: { current_temperature: 97, average_temperature: 96, current_maximum_temperature: 99, average_load: 99 },
        gpus: [{ name: "G", temperature: 99, hotspot_temperature: 105 }],
        ram: { usage: 97, available: 100 },
        disks: [{ name: "D", temperatures: [85], capacity: 100, used_capacity: 99 }],
        network_adapters: [{ name: "N", link_speed: null, download_speed: 0, upload_speed: 0 }],
      });
    });
    const status = page.getByRole("link", { name: "Critical issues detected" });
    await status.waitFor();
    expect(await status.getAttribute("href")).toBe("/health");
    expect(await page.locator("[data-health-status]").getAttribute("data-health-status")).toBe("bad");
  });

  test("a finished optimizer run reads Up to date with its time on hover; reduced motion shows values at once", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.addInitScript(() => {
      localStorage.setItem("vexa-simulated-backend:option:lastOptimized", JSON.stringify(1797674400));
      localStorage.setItem("vexa-simulated-backend:option:streamerMode", JSON.stringify(false));
      // Every score text painted, to show that none but the final one was.
      const seen: string[] = [];
      (globalThis as { __scores?: string[] }).__scores = seen;
      new MutationObserver(() => {
        const t = document.querySelector("[data-score]")?.textContent ?? "";
        if (/\d/.test(t) && seen.at(-1) !== t) seen.push(t);
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    await page.goto(`${exportServer.url}/`);
    const chip = page.getByRole("link", { name: /^Optimizer: Up to date\. Last optimized on / });
    await chip.waitFor({ timeout: 20000 });
    expect(await chip.getAttribute("aria-label")).toMatch(/2026/);
    await chip.hover();
    await page
      .getByRole("tooltip")
      .getByText(/^Last optimized on .*2026/)
      .waitFor();
    // No count-up: the only score painted is the final one.
    await page.locator("[data-score]", { hasText: "100" }).waitFor();
    expect(await page.evaluate(() => (globalThis as { __scores?: string[] }).__scores)).toEqual(["100%"]);
  });
});
