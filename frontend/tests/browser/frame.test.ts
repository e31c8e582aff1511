// The main frame on the static export: routes and headings, sidebar, breadcrumbs, capability
// gate, not-found page, and screenshots of a few routes in both themes.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { resultsDir, test } from "./harness";
import { crumbTexts, mainRoutes, pageErrors, pageHeading, sidebarLabels, signedOutSidebar } from "./mainRoutes";

async function open(context: BrowserContext, url: string, errors?: string[]): Promise<Page> {
  const page = await context.newPage();
  if (errors) {
    page.on("console", (m) => {
      if (m.type() === "error") errors.push(`${url}: ${m.text()}`);
    });
    page.on("pageerror", (e) => errors.push(`${url}: ${e.message}`));
  }
  await page.goto(url);
  return page;
}

const heading = pageHeading;

// A check that something does not appear waits for the answers it depends on (the bridge's
// arrival marks, which the harness turns on), then for two rendered frames, instead of a fixed time.
async function answered(page: Page, commands: string[]): Promise<void> {
  await expect
    .poll(() =>
      page.evaluate(
        (want) =>
          want.every((c) => (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).some((m) => m.kind === "reply" && m.name === c)),
        commands,
      ),
    )
    .toBe(true);
}
const rendered = (page: Page) =>
  page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));

describe("main frame", () => {
  test("screenshots of routes in both themes", async ({ browser, exportServer }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      await context.addInitScript(() =>
        localStorage.setItem("vexa-store:release_notes", JSON.stringify({ lastSeenVersion: "0.0.0-simulated" })),
      );
      for (const [path, name] of [
        ["/", "Home"],
        ["/my-pc/cpu", "CPU"],
        ["/settings/software", "Software"],
        ["/health/disk-usage", "Disk Usage"],
      ] as const) {
        const page = await open(context, `${exportServer.url}${path}`);
        await heading(page).filter({ hasText: name }).waitFor();
        await page.waitForTimeout(150);
        await page.screenshot({ path: join(resultsDir, `frame${path.replaceAll("/", "_")}-${scheme}-1600x972.png`) });
        await page.close();
      }
      await context.close();
    }
  });
});

const answer = (page: Page, command: string, value: unknown) =>
  page.addInitScript(([c, v]) => localStorage.setItem(`vexa-simulated-backend:answer:${c}`, JSON.stringify(v)), [
    command,
    value,
  ] as const);

const allCaps = (value: boolean, extra: Record<string, unknown> = {}) => ({
  platform: "windows",
  ...Object.fromEntries(
    [
      "serviceIpc",
      "systemMonitor",
      "latencyMonitor",
      "authentication",
      "frameAnalyzer",
      "processMonitor",
      "liveBoost",
      "optimizer",
      "vpn",
      "overlay",
      "tray",
      "gameTools",
      "diskUsage",
      "personalize",
    ].map((k) => [k, value]),
  ),
  ...extra,
});

describe("main frame behaviour", () => {
  test("every main route loads without a console error and shows its heading", async ({ context, exportServer }) => {
    const page = await context.newPage();
    const errors = pageErrors(page);
    for (const [path, name] of mainRoutes) {
      await page.goto(`${exportServer.url}${path}`);
      await expect.poll(() => heading(page).textContent(), { timeout: 10000 }).toBe(name);
    }
    expect(await sidebarLabels(page)).toEqual(signedOutSidebar);
    expect(errors).toEqual([]);
  });

  test("crumbs, not-found and the More group", async ({ context, exportServer }) => {
    const page = await open(context, `${exportServer.url}/settings/customization`);
    await heading(page).filter({ hasText: "Customization" }).waitFor();
    expect(await crumbTexts(page)).toEqual(["Home", "Settings", "Customization"]);
    // Signed out, the VPN settings give way to the software settings.
    await page.goto(`${exportServer.url}/settings/vpn`);
    await page.waitForURL(/\/settings\/software\/?$/);
    await heading(page).filter({ hasText: "Software" }).waitFor();
    expect(await crumbTexts(page)).toEqual(["Home", "Settings", "Software"]);
    await page.goto(`${exportServer.url}/my-pc/cpu`);
    await heading(page).filter({ hasText: "CPU" }).waitFor();
    expect(await crumbTexts(page)).toEqual(["Home", "My PC", "CPU"]);
    await page.goto(`${exportServer.url}/more/game-tools`);
    await heading(page).filter({ hasText: "Game Tools" }).waitFor();
    const more = page.locator('nav[aria-label="Breadcrumb"] li span', { hasText: "More" });
    expect(await more.count()).toBe(1);
    expect(await page.getByRole("button", { name: "More" }).getAttribute("aria-expanded")).toBe("true");

    for (const path of ["/nope", "/404", "/_not-found", "/settings/nope"]) {
      await page.goto(`${exportServer.url}${path}`);
      await page.getByRole("heading", { name: "Page Not Found" }).waitFor();
      await page.getByText("The page you are looking for does not exist").waitFor();
      await page.getByRole("link", { name: "Back to home" }).waitFor();
    }

    await page.goto(`${exportServer.url}/`);
    await heading(page).filter({ hasText: "Home" }).waitFor();
    const moreGroup = page.getByRole("button", { name: "More" });
    expect(await moreGroup.getAttribute("aria-expanded")).toBe("false");
    await moreGroup.click();
    await page.getByRole("link", { name: "Game Tools" }).waitFor();
    await page.getByRole("link", { name: "VPN", exact: true }).click();
    await heading(page).filter({ hasText: "VPN" }).waitFor();
    await expect.poll(() => moreGroup.getAttribute("aria-expanded")).toBe("false");
    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("link", { name: "Game Tools" }).click();
    await heading(page).filter({ hasText: "Game Tools" }).waitFor();
    expect(await moreGroup.getAttribute("aria-expanded")).toBe("true");
  });

  test("overlay false: More keeps Game Tools and the overlay page is gated", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await answer(page, "get_capabilities", allCaps(true, { overlay: false }));
    await page.goto(`${exportServer.url}/more/game-overlay`);
    await page.getByRole("heading", { name: "Overlay unavailable" }).waitFor();
    await page.getByText("Overlay is not available on Windows in this version of VEXA.").waitFor();
    await page.getByRole("link", { name: "Back to Home" }).waitFor();
    // The group no longer holds this page, so it stays closed until opened.
    await page.getByRole("button", { name: "More" }).click();
    await page.getByRole("link", { name: "Game Tools" }).waitFor();
    const more = await page
      .locator('nav[aria-label="VEXA"] a[href^="/more/"]')
      .evaluateAll((els) => els.map((e) => e.textContent));
    expect(more).toEqual(["Game Tools"]);
  });

  test("a 16th key gives the notice strip and Retry; all false leaves Home and Get Help", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await answer(page, "get_capabilities", allCaps(true, { extra: true }));
    await page.goto(`${exportServer.url}/vpn`);
    await page.getByText("Platform capabilities could not be loaded. Unsupported features remain disabled.").waitFor();
    await page.getByRole("heading", { name: "Could not determine VPN support" }).waitFor();
    await page.getByRole("button", { name: "Retry" }).waitFor();

    const other = await context.newPage();
    await answer(other, "get_capabilities", allCaps(false));
    await other.goto(`${exportServer.url}/settings`);
    await heading(other).filter({ hasText: "Settings" }).waitFor();
    await expect.poll(() => sidebarLabels(other)).toEqual(["Home", "Get Help", "Sign in", "Settings"]);
  });

  test("error dialog: a failing load_options, and two equal error_event texts show one entry", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, `${exportServer.url}/?mock_load_options_error=1`);
    const dialog = page.getByRole("dialog", { name: "An error occurred" });
    await dialog.waitFor();
    await dialog
      .getByText("Failed to load options, falling back to defaults. Please contact support for more information.")
      .waitFor();
    await dialog.getByRole("button", { name: "Close" }).last().click();
    await dialog.waitFor({ state: "hidden" });

    const other = await open(context, `${exportServer.url}/`);
    await heading(other).filter({ hasText: "Home" }).waitFor();
    await other.evaluate(() => {
      const sim = (globalThis as { __VEXA_SIMULATED__?: { emit(e: string, p: unknown, t: null): void } })
        .__VEXA_SIMULATED__!;
      sim.emit("error_event", "disk on fire", null);
      sim.emit("error_event", "disk on fire", null);
      sim.emit("error_event", "login-failed", null);
    });
    const d = other.getByRole("dialog", { name: "An error occurred" });
    await d.getByText("disk on fire").waitFor();
    await d.getByRole("button", { name: "Close" }).last().click();
    await d.getByText("Login failed, please try again.", { exact: false }).waitFor();
    await d.getByRole("button", { name: "Close" }).last().click();
    await d.waitFor({ state: "hidden" });
  });

  test("error dialog: a window focus right after an error is queued leaves its text on screen", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, `${exportServer.url}/`);
    await heading(page).filter({ hasText: "Home" }).waitFor();
    // The dialog's element reaches the page a frame or two after the text is queued; focus events
    // in between must not count it as a stale dialog.
    await page.evaluate(() => {
      const sim = (globalThis as { __VEXA_SIMULATED__?: { emit(e: string, p: unknown, t: null): void } })
        .__VEXA_SIMULATED__!;
      sim.emit("error_event", "disk on fire", null);
      const focus = () => dispatchEvent(new Event("focus"));
      focus();
      for (const ms of [0, 1, 4]) setTimeout(focus, ms);
      queueMicrotask(focus);
    });
    const dialog = page.getByRole("dialog", { name: "An error occurred" });
    await dialog.getByText("disk on fire").waitFor();
    await dialog.getByRole("button", { name: "Close" }).last().click();
    await dialog.waitFor({ state: "hidden" });
  });

  test("banners: service disconnected, and a long uptime dismissed until the boot time changes", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, `${exportServer.url}/?mock_service=disconnected`);
    await page.getByText("Service Disconnected - Reconnecting...").waitFor();
    await page.close();

    const boot = (hoursAgo: number) => new Date(Date.now() - hoursAgo * 3_600_000 - 30_000).toISOString();
    const booted = boot(73);
    const up = await context.newPage();
    await answer(up, "get_system_state", { details: { system_up_time: booted } });
    await up.goto(`${exportServer.url}/`);
    await up
      .getByText("Your PC has been on for 3 days, 1 hour. A restart can clear stuck services and reclaim memory.")
      .waitFor();
    await up.getByRole("button", { name: "Dismiss restart recommendation" }).click();
    await up.getByText("Your PC has been on for").waitFor({ state: "hidden" });
    const system = (bootTime: string) =>
      up.evaluate((t) => {
        const sim = (globalThis as { __VEXA_SIMULATED__?: { emit(e: string, p: unknown, t: null): void } })
          .__VEXA_SIMULATED__!;
        sim.emit("system_update", { details: { system_up_time: t } }, null);
      }, bootTime);
    // The same boot time again: still dismissed; another boot time: shown again.
    await system(booted);
    await rendered(up);
    expect(await up.getByText("Your PC has been on for").count()).toBe(0);
    await system(boot(100));
    await up.getByText("Your PC has been on for 4 days, 4 hours.", { exact: false }).waitFor();
  });

  test("release notes on a first start, not on the next", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await page.addInitScript(() => {
      if (!sessionStorage.getItem("started")) {
        sessionStorage.setItem("started", "1");
        localStorage.removeItem("vexa-store:release_notes");
      }
    });
    await page.goto(`${exportServer.url}/`);
    const dialog = page.getByRole("dialog", { name: "What’s new in VEXA" });
    // A first start has not updated from anything: the notes say nothing of an update.
    await dialog.getByRole("button", { name: "Got it" }).waitFor();
    expect(await dialog.getByText(/You’ve updated/).count()).toBe(0);
    await dialog.getByRole("button", { name: "Got it" }).click();
    await dialog.waitFor({ state: "hidden" });
    await page.reload();
    await heading(page).filter({ hasText: "Home" }).waitFor();
    // The dialog decides once the build info has answered.
    await answered(page, ["get_build_info"]);
    await rendered(page);
    expect(await dialog.count()).toBe(0);
  });

  test("an unauthorised update channel goes back to stable once flags and build info have loaded", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.addInitScript(() =>
      localStorage.setItem(
        "vexa-simulated-backend:option:selectedBranch",
        JSON.stringify("desktop-branch-early-access"),
      ),
    );
    await page.goto(`${exportServer.url}/`);
    await heading(page).filter({ hasText: "Home" }).waitFor();
    await expect
      .poll(() => page.evaluate(() => localStorage.getItem("vexa-simulated-backend:option:selectedBranch")))
      .toBe(JSON.stringify("stable"));

    const kept = await context.newPage();
    await answer(kept, "get_public_feature_flags", ["desktop-branch-early-access"]);
    await kept.addInitScript(() =>
      localStorage.setItem(
        "vexa-simulated-backend:option:selectedBranch",
        JSON.stringify("desktop-branch-early-access"),
      ),
    );
    await kept.goto(`${exportServer.url}/`);
    await heading(kept).filter({ hasText: "Home" }).waitFor();
    // The channel is checked once the flags and the build info have answered.
    await answered(kept, ["get_public_feature_flags", "get_build_info"]);
    await rendered(kept);
    expect(await kept.evaluate(() => localStorage.getItem("vexa-simulated-backend:option:selectedBranch"))).toBe(
      JSON.stringify("desktop-branch-early-access"),
    );
  });
});
