// The live boost dashboard on the static export against the simulated back-end: no game, two
// games boosted, and their release, in both themes at 1600x972; the switch, the supported games
// and a failing catalogue rescan.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { completedSetup, seededPage } from "./liveBoostSteps";

const doc = "vexa-store:live_boost";
const completed = completedSetup;

async function openDashboard(context: BrowserContext, url: string, extra: Record<string, unknown> = {}): Promise<Page> {
  const page = await seededPage(context, url, {
    [doc]: completed,
    "vexa-simulated-backend:option:windowsStartup": true,
    "vexa-simulated-backend:autostart": true,
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    ...extra,
  });
  await page.locator('[data-view="dashboard"]').waitFor();
  return page;
}

const settled = (page: Page) =>
  page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))));
const bar = (page: Page) => page.locator("[data-bar-state]");

describe("live boost dashboard", () => {
  test("no game: on and ready, idle cards, and the supported games folded away", async ({ context, exportServer }) => {
    const page = await openDashboard(context, `${exportServer.url}/live-boost`);
    await page.getByText("Ready to boost your games").waitFor();
    expect(await page.locator("[data-status]").innerText()).toContain("On");
    await page.getByText("0 detected").waitFor();
    await page.getByText("Idle. No services are paused right now.").waitFor();
    await page.getByText("Idle. No background processes are isolated right now.").waitFor();
    const toggle = page.getByRole("button", { name: "Expand supported games" }).first();
    expect(await toggle.getAttribute("aria-expanded")).toBe("false");
    await page.getByText("3 games").waitFor();
    await toggle.click();
    await page.getByText("Core Director profiles").waitFor();
    await page.getByText("Compatible games", { exact: true }).waitFor();
    expect(await page.getByText("Compatible games don't have a Core Director profile").count()).toBeGreaterThan(0);
  });

  test("two games at 1600x972 in both themes, then their release", async ({ browser, exportServer }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const page = await openDashboard(
        context,
        `${exportServer.url}/live-boost?mock_live_boost=boosting`,
        scheme === "light" ? { "data-theme": "light" } : {},
      );
      await page.getByText("Boosting your games").waitFor();
      await page.getByText("2 services paused").waitFor();
      await page.locator('[data-game="BlackDesert64.exe"]').getByText("VEXA Recommended · CPU sets").waitFor();
      await page
        .getByText(
          "VEXA doesn't have a Core Director profile for Counter-Strike 2 on your CPU yet, but Background Control is still active.",
        )
        .first()
        .waitFor();
      expect(await page.locator('[data-card="background-isolation"]').innerText()).toContain("chrome.exe");
      await page.getByText("3 isolated processes shown as 2 apps.").waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `live_boost-dashboard-boosting-${scheme}-1600x972.png`) });
      await context.close();

      const closing = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const released = await openDashboard(
        closing,
        `${exportServer.url}/live-boost?mock_live_boost=releasing`,
        scheme === "light" ? { "data-theme": "light" } : {},
      );
      await released.getByText("Cleaning up after your session…").waitFor();
      expect(await released.getByText("Closing…").count()).toBe(2);
      expect(await released.locator("[data-status] [data-spinner]").count()).toBe(1);
      await settled(released);
      await released.screenshot({ path: join(resultsDir, `live_boost-dashboard-releasing-${scheme}-1600x972.png`) });
      await closing.close();
    }
  });

  test("switching off shows Off and writes the document; Re-run setup opens the wizard", async ({
    context,
    exportServer,
  }) => {
    const page = await openDashboard(context, `${exportServer.url}/live-boost`);
    await page.getByRole("switch", { name: "Toggle Zuzi Vizur" }).click({ force: true });
    await page.getByText("Zuzi Vizur is paused").waitFor();
    expect(await bar(page).getAttribute("data-bar-state")).toBe("off");
    await expect
      .poll(() =>
        page.evaluate((k) => (JSON.parse(localStorage.getItem(k) ?? "{}") as { enabled?: boolean }).enabled, doc),
      )
      .toBe(false);
    await page.getByRole("button", { name: "Re-run setup" }).click();
    await page.getByRole("heading", { name: "Update Zuzi Vizur setup" }).waitFor();
  });

  test("a failing rescan shows its text in the section and keeps the list", async ({ context, exportServer }) => {
    const page = await openDashboard(context, `${exportServer.url}/live-boost?mock_refresh_apps=fail`);
    await page.getByText("3 games").waitFor();
    await page.getByRole("button", { name: "Reload supported games" }).click();
    await page.getByText("the installed-apps catalogue could not be rescanned").waitFor();
    expect(await page.getByText("Black Desert", { exact: true }).count()).toBe(1);
    expect(
      await page.getByRole("button", { name: "Collapse supported games" }).first().getAttribute("aria-expanded"),
    ).toBe("true");
  });

  test("figures: the last state answer to the painted dashboard, and a core director update of 65 games to its painted cards", async ({
    context,
    exportServer,
  }) => {
    const watch = (page: Page, done: string) =>
      page.evaluate((fn) => {
        const w = window as unknown as { __paintedAt?: number };
        delete w.__paintedAt;
        const check = new Function(`return (${fn})()`) as () => boolean;
        new MutationObserver((_, observer) => {
          if (!check()) return;
          observer.disconnect();
          requestAnimationFrame(() => (w.__paintedAt = performance.now()));
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      }, done);
    const paintedAfter = (page: Page, names: string[]) =>
      page
        .waitForFunction((wanted) => {
          const w = window as unknown as {
            __paintedAt?: number;
            __VEXA_BRIDGE_MARKS__: { name: string; at: number }[];
          };
          const at = w.__VEXA_BRIDGE_MARKS__.filter((m) => wanted.includes(m.name)).map((m) => m.at);
          return w.__paintedAt !== undefined && at.length > 0 ? w.__paintedAt - Math.max(...at) : undefined;
        }, names)
        .then(async (h) => Math.round(((await h.jsonValue()) as number) * 10) / 10);

    const page = await context.newPage();
    await page.addInitScript(
      ([key, value]) => {
        localStorage.setItem(key, value);
        const w = window as unknown as { __paintedAt?: number };
        new MutationObserver((_, observer) => {
          const text = document.body?.innerText ?? "";
          if (!(
            text.includes("2 services paused") &&
            text.includes("VEXA Recommended · CPU sets") &&
            text.includes("3 background processes isolated")
          ))
            return;
          observer.disconnect();
          requestAnimationFrame(() => (w.__paintedAt = performance.now()));
        }).observe(document, { childList: true, subtree: true, characterData: true });
      },
      [doc, JSON.stringify(completed)] as const,
    );
    await page.goto(`${exportServer.url}/live-boost?mock_live_boost=boosting`);
    recordFigure(
      "live boost: last of the three state answers to the painted dashboard (static export)",
      await paintedAfter(page, [
        "get_core_director_state",
        "get_background_isolation_state",
        "get_service_control_state",
      ]),
      "ms",
    );

    // The two running games and 63 more.
    const ids = ["BlackDesert64.exe", "cs2.exe", ...Array.from({ length: 63 }, (_, i) => `game${i}.exe`)];
    const games = ids.map((gameId, i) => ({
      gameId,
      gameName: `Game ${i}`,
      isBoosted: i % 2 === 0,
      appliedProfileId: "vexa-recommended",
      profileSource: "vexa_recommended",
      maskKind: "cpu_set",
      mask: "ff",
      childProcesses: [],
    }));
    await watch(page, "() => document.querySelectorAll('[data-game]').length === 65");
    // Another tab of the simulated back-end sends the event to this one.
    const sender = await context.newPage();
    await sender.goto(`${exportServer.url}/live-boost`);
    await sender.evaluate(
      (payload) =>
        localStorage.setItem(
          "vexa-simulated-backend:event",
          JSON.stringify({ event: "core_director_update", payload, target: null, nonce: Math.random() }),
        ),
      { games },
    );
    recordFigure(
      "live boost: core_director_update of 65 games to the painted cards (static export)",
      await paintedAfter(page, ["core_director_update"]),
      "ms",
    );
    expect(await page.locator("[data-game]").count()).toBe(65);
  });
});
