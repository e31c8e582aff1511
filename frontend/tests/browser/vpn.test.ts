// The VPN page on the static export against the simulated back-end: the server list by country,
// pings, connecting with traffic, the hidden-information view, the error views, and screenshots
// in both themes; the paint figures of a 60-country list and of new pings.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { seededPage } from "./liveBoostSteps";

const option = (key: string) => `vexa-simulated-backend:option:${key}`;
const settled = (page: Page) =>
  page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))));

async function openVpn(
  context: BrowserContext,
  url: string,
  search = "mock_auth=signed_in",
  seed: Record<string, unknown> = {},
): Promise<Page> {
  const page = await seededPage(context, `${url}/vpn?${search}`, {
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    ...seed,
  });
  await page.locator("[data-vpn-view=main], [data-vpn-view=error]").first().waitFor();
  return page;
}

const storedOption = (page: Page, key: string) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null") as unknown, option(key));
const view = (page: Page) => page.locator("[data-vpn-view]").first().getAttribute("data-vpn-view");
const blocks = (page: Page) =>
  page.locator("[data-block]").evaluateAll((els) => els.map((e) => e.getAttribute("data-block")));
const rowIds = (page: Page) =>
  page.locator("[data-group]").evaluateAll((els) => els.map((e) => Number(e.getAttribute("data-group"))));
const field = (page: Page, name: string) => page.locator(`[data-field="${name}"]`).first();
const pingOf = (page: Page, id: number) => page.locator(`[data-group="${id}"] [data-colour]`);
const connectButton = (page: Page) => page.locator("[data-action=connect]");
// The group ids the simulated back-end was given by `command`.
const groupsSent = (page: Page, command: string) =>
  page.evaluate(
    (k) => (JSON.parse(localStorage.getItem(k) ?? "[]") as { id: number }[]).map((g) => g.id),
    `vexa-simulated-backend:vpn:${command}`,
  );
const calls = (page: Page, command: string) =>
  page.evaluate(
    (c) => (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter((m) => m.kind === "reply" && m.name === c).length,
    command,
  );

describe("VPN page", () => {
  test("groups by country, pings after a refresh, connect with traffic, disconnect", async ({
    context,
    exportServer,
  }) => {
    // No ping poll: the list shows as loaded until the button asks.
    const page = await openVpn(context, exportServer.url, "mock_auth=signed_in", {
      [option("vpnServerRefreshInterval")]: 0,
    });
    expect(await view(page)).toBe("main");
    expect(await blocks(page)).toEqual(["United States", "Germany", "France"]);
    // Lyon has no nodes: no row.
    expect(await rowIds(page)).toEqual([11, 12, 21, 31]);
    await page.getByRole("button", { name: "Refresh server pings" }).click();
    await expect.poll(() => pingOf(page, 21).textContent()).toBe("11ms");
    expect(await pingOf(page, 21).getAttribute("data-colour")).toBe("success");
    expect(await pingOf(page, 31).getAttribute("data-colour")).toBe("warning");
    // The rows show the new pings first; the list takes their order right after.
    await expect.poll(() => blocks(page)).toEqual(["Germany", "United States", "France"]);

    // Every status the heading shows, recorded in the page (a step may pass faster than a poll).
    await page.evaluate(() => {
      const seen: string[] = [];
      (globalThis as unknown as { __statuses: string[] }).__statuses = seen;
      const status = document.querySelector('[data-field="status"]')!;
      new MutationObserver(() => {
        const text = status.textContent ?? "";
        if (seen.at(-1) !== text) seen.push(text);
      }).observe(status, { childList: true, characterData: true, subtree: true });
    });
    await connectButton(page).click();
    await page.getByRole("heading", { name: "Connected", exact: true }).waitFor();
    expect(await page.evaluate(() => (globalThis as unknown as { __statuses: string[] }).__statuses)).toEqual([
      "Connecting...",
      "Connected",
    ]);
    await expect.poll(() => field(page, "vpn-ip").textContent()).toBe("203.0.113.25");
    await expect.poll(() => field(page, "downloaded").textContent(), { timeout: 15000 }).toMatch(/ MB$/);
    await expect.poll(() => field(page, "download-rate").textContent(), { timeout: 15000 }).toMatch(/\/s$/);
    const bar = page.locator("[data-chart] > div").nth(47);
    expect(await bar.evaluate((el) => parseFloat(el.style.height))).toBeGreaterThan(2);
    await connectButton(page).click();
    await page.getByRole("heading", { name: "Disconnected", exact: true }).waitFor();
    expect(await field(page, "downloaded").textContent()).toBe("—");
  });

  test("choosing rows: the current row sends no switch, another city one, Auto the lowest ping", async ({
    context,
    exportServer,
  }) => {
    const page = await openVpn(context, exportServer.url, "mock_auth=signed_in&mock_vpn=connected,pinged", {
      [option("selectedVpnServer")]: 31,
    });
    await page.locator("[data-group='31'][data-selected]").waitFor();
    await page.locator("[data-group='31'] button").last().click();
    expect(await calls(page, "switch_vpn")).toBe(0);
    await page.locator("[data-group='12'] button").last().press("Enter");
    await expect.poll(() => calls(page, "switch_vpn")).toBe(1);
    await page.getByRole("heading", { name: "Connected", exact: true }).waitFor();
    await page.locator("[data-group='12'][data-selected]").waitFor();
    await page.getByRole("button", { name: "Auto", exact: true }).first().click();
    await expect.poll(() => calls(page, "switch_vpn")).toBe(2);
    expect(await groupsSent(page, "switch_vpn")).toEqual([12, 21]);
    await expect
      .poll(() => page.evaluate((k) => localStorage.getItem(k), option("automaticSelectedVpnServer")))
      .toBe("21");
    // The favourite star moves a city into "Favorites".
    await page.locator("[data-group='11']").getByRole("button", { name: "Favorite" }).click();
    expect((await blocks(page))[0]).toBe("favourites");
  });

  test("hidden sensitive information: masked addresses, pings and server, alphabetical order, no bandwidth", async ({
    context,
    exportServer,
  }) => {
    const page = await openVpn(context, exportServer.url, "mock_auth=signed_in&mock_vpn=connected,pinged", {
      [option("hideSensitiveVpnInfo")]: true,
    });
    expect(await blocks(page)).toEqual(["France", "Germany", "United States"]);
    expect(await pingOf(page, 21).textContent()).toBe("•••");
    expect(await pingOf(page, 21).getAttribute("data-colour")).toBe("neutral");
    await expect.poll(() => field(page, "your-ip").textContent()).toBe("•••");
    expect(await field(page, "vpn-ip").textContent()).toBe("•••");
    expect(await field(page, "server").textContent()).toBe("•••");
    await page.getByText("Bandwidth data is hidden").waitFor();
    expect(
      await page
        .getByRole("button", { name: 'IP visibility is controlled by "Hide sensitive VPN information" setting' })
        .isDisabled(),
    ).toBe(true);
  });

  test("error views: signed out offers Sign in, the account API failing offers Retry, which loads again", async ({
    context,
    exportServer,
  }) => {
    const signedOut = await openVpn(context, exportServer.url, "");
    expect(await view(signedOut)).toBe("error");
    await signedOut.getByText("Please log in to use VPN", { exact: true }).waitFor();
    await signedOut.locator('[data-vpn-view="error"]').getByRole("button", { name: "Sign in" }).waitFor();
    expect(await signedOut.getByRole("button", { name: "Retry" }).count()).toBe(0);
    await signedOut.close();
    for (const [search, text] of [
      ["mock_auth=signed_in&mock_vpn=remote_failure", "Failed to connect to VPN servers"],
    ] as const) {
      const page = await openVpn(context, exportServer.url, search);
      expect(await view(page)).toBe("error");
      await page.getByRole("heading", { name: "VPN is temporarily unavailable" }).waitFor();
      await page.getByText(text, { exact: true }).waitFor();
      const before = await calls(page, "load_server_list");
      await page.getByRole("button", { name: "Retry" }).click();
      await expect.poll(() => calls(page, "load_server_list")).toBe(before + 1);
      await page.close();
    }
  });

  test("a network event stays until it is dismissed, which clears it in the shared state", async ({
    context,
    exportServer,
  }) => {
    const page = await openVpn(context, exportServer.url, "mock_auth=signed_in&mock_vpn=connected,network_changed");
    const note = page.getByRole("note").filter({ hasText: "Reconnected after network change" });
    await note.waitFor();
    await note.getByRole("button", { name: "Dismiss network notice" }).click();
    await note.waitFor({ state: "detached" });
    expect(await calls(page, "clear_network_event")).toBe(1);
    // Still connected: only the notice went.
    expect(await field(page, "status").textContent()).toBe("Connected");
  });

  test("the fallback notice: its retry is disabled while disconnected and applies again while connected", async ({
    context,
    exportServer,
  }) => {
    const idle = await openVpn(context, exportServer.url, "mock_auth=signed_in&mock_vpn=fallback");
    const notice = idle.locator('[data-fallback="card"]');
    await notice.getByText("All traffic is using the VPN").waitFor();
    expect(await notice.getByRole("button", { name: "Try again" }).isDisabled()).toBe(true);
    await idle.close();

    const page = await openVpn(context, exportServer.url, "mock_auth=signed_in&mock_vpn=connected,fallback");
    const connected = page.locator('[data-fallback="card"]');
    await connected
      .getByText(
        "Split tunneling couldn't be applied when the VPN last connected. Split tunnel driver initialization timed out. Please try again.",
      )
      .waitFor();
    await connected.getByRole("button", { name: "Try again" }).click();
    await page.getByText("VPN settings updated successfully").waitFor();
    await expect.poll(() => page.locator("[data-fallback]").count()).toBe(0);
  });

  test("Game Mode: the address opens the dialog once; Quake III alone uses the VPN; turning it off restores the options", async ({
    context,
    exportServer,
  }) => {
    const before = {
      [option("splitTunnelEnabled")]: false,
      [option("splitTunnelMode")]: JSON.stringify("Exclude"),
      [option("splitTunnelApps")]: [],
    };
    const page = await openVpn(context, exportServer.url, "mock_auth=signed_in&gameMode=true", before);
    const dialog = page.getByRole("dialog", { name: "Game Mode" });
    await dialog.waitFor();
    await expect.poll(() => new URL(page.url()).searchParams.has("gameMode")).toBe(false);
    expect(new URL(page.url()).pathname.replace(/\/$/, "")).toMatch(/\/vpn$/);
    await dialog.getByRole("listitem").filter({ hasText: "Quake III" }).press("Enter");
    await page.getByText("Game Mode activated").waitFor();
    // The notice can show while the dialog's closing transition is still under way.
    await dialog.waitFor({ state: "hidden" });
    expect(await storedOption(page, "splitTunnelEnabled")).toBe(true);
    expect(await storedOption(page, "splitTunnelMode")).toBe("Include");
    expect(await storedOption(page, "gameModeGameName")).toBe("Quake III");
    expect(await storedOption(page, "splitTunnelApps")).toEqual([
      { name: "Quake III", full_path: "C:\\Games\\Quake III Arena\\quake3.exe", active: true },
    ]);
    expect(await field(page, "routing").textContent()).toBe("Quake III");
    await field(page, "routing").hover();
    await page.getByText("Only Quake III uses the VPN").waitFor();
    const button = page.getByRole("button", { name: "Game Mode: On" });
    await button.click();
    expect(await dialog.getByRole("listitem").filter({ hasText: "Quake III" }).getAttribute("aria-current")).toBe(
      "true",
    );
    await dialog.getByRole("button", { name: "Turn off Game Mode" }).click();
    await page.getByRole("button", { name: "Game Mode", exact: true }).waitFor();
    expect(await storedOption(page, "splitTunnelEnabled")).toBe(false);
    expect(await storedOption(page, "gameModeGameName")).toBe(null);
    expect(await storedOption(page, "selectedGamePreset")).toBe(null);
    // A reload at the new address does not reopen the dialog.
    await page.reload();
    await page.locator("[data-vpn-view=main]").waitFor();
    await settled(page);
    expect(await dialog.count()).toBe(0);
  });

  test("Game Mode: a refused update call puts the options back", async ({ context, exportServer }) => {
    const seed = {
      [option("splitTunnelEnabled")]: true,
      [option("splitTunnelMode")]: JSON.stringify("Exclude"),
      [option("splitTunnelApps")]: [],
    };
    const page = await openVpn(context, exportServer.url, "mock_auth=signed_in&mock_vpn=split_refused", seed);
    await page.getByRole("button", { name: "Game Mode", exact: true }).click();
    await page
      .getByRole("dialog", { name: "Game Mode" })
      .getByRole("listitem")
      .filter({ hasText: "Quake III" })
      .click();
    await page.getByText("Failed to activate Game Mode").waitFor();
    expect(await storedOption(page, "splitTunnelEnabled")).toBe(true);
    expect(await storedOption(page, "splitTunnelMode")).toBe("Exclude");
    expect(await storedOption(page, "splitTunnelApps")).toEqual([]);
    expect(await storedOption(page, "gameModeGameName")).toBe(null);
    expect(await storedOption(page, "selectedGamePreset")).toBe(null);
  });

  test("the Game Mode dialog at 1600x972 in both themes", async ({ browser, exportServer }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const theme = scheme === "light" ? { "data-theme": "light" } : {};
      const page = await openVpn(context, exportServer.url, "mock_auth=signed_in&mock_vpn=pinged&gameMode=true", theme);
      await page.getByRole("dialog", { name: "Game Mode" }).getByRole("listitem").first().waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `vpn-game-mode-${scheme}-1600x972.png`) });
      await context.close();
    }
  });

  test("screenshots at 1600x972 in both themes: signed out, loading, error, list with pings, connected", async ({
    browser,
    exportServer,
  }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const theme = scheme === "light" ? { "data-theme": "light" } : {};
      const shots: [string, string, Record<string, unknown>][] = [
        ["signed-out", "", {}],
        ["error", "mock_auth=signed_in&mock_vpn=remote_failure", {}],
        ["pings", "mock_auth=signed_in&mock_vpn=pinged", { [option("favoritedVpnServers")]: ["Paris"] }],
        ["connected", "mock_auth=signed_in&mock_vpn=connected,pinged", {}],
      ];
      for (const [name, search, seed] of shots) {
        const page = await openVpn(context, exportServer.url, search, { ...theme, ...seed });
        if (name === "connected")
          await expect.poll(() => field(page, "download-rate").textContent(), { timeout: 15000 }).toMatch(/\/s$/);
        await settled(page);
        await page.screenshot({ path: join(resultsDir, `vpn-${name}-${scheme}-1600x972.png`) });
        await page.close();
      }
      const loading = await seededPage(context, `${exportServer.url}/vpn?mock_auth=signed_in`, {
        ...theme,
        "vexa-simulated-backend:hold:load_server_list": "1",
      });
      await loading.locator("[data-vpn-view=loading]").waitFor();
      await settled(loading);
      await loading.screenshot({ path: join(resultsDir, `vpn-loading-${scheme}-1600x972.png`) });
      await context.close();
    }
  });

  test("figures: 60 countries painted after the list answer; new pings painted", async ({ context, exportServer }) => {
    // The first frame that shows a row, taken in the page from its start.
    await context.addInitScript(() => {
      const w = globalThis as unknown as { __vpnRowsPainted?: number };
      const check = () =>
        document.querySelector("[data-group]")
          ? (w.__vpnRowsPainted = performance.now())
          : requestAnimationFrame(check);
      requestAnimationFrame(check);
    });
    const page = await openVpn(context, exportServer.url, "mock_auth=signed_in&mock_vpn_servers=60", {
      [option("vpnServerRefreshInterval")]: 0,
    });
    await page.locator("[data-group]").first().waitFor();
    await expect.poll(() => page.locator("[data-group]").count()).toBe(120);
    const listPaint = await page.evaluate(() => {
      const marks = globalThis.__VEXA_BRIDGE_MARKS__ ?? [];
      const answer = marks.filter((m) => m.kind === "reply" && m.name === "load_server_list").at(-1)!;
      return (globalThis as unknown as { __vpnRowsPainted: number }).__vpnRowsPainted - answer.at;
    });
    recordFigure("vpn: 60 countries painted after load_server_list", Math.round(listPaint), "ms (goal <= 80)");
    const pingPaint = await page.evaluate(async () => {
      const first = document.querySelector("[data-group] [data-colour]")!;
      const before = first.textContent;
      const button = [...document.querySelectorAll("button")].find(
        (b) => b.getAttribute("aria-label") === "Refresh server pings",
      )!;
      button.click();
      // The first frame that shows the new ping: a message posted from its frame callback arrives
      // once it is painted.
      const painted = await new Promise<number>((r) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => r(performance.now());
        const check = () =>
          document.querySelector("[data-group] [data-colour]")!.textContent !== before
            ? channel.port2.postMessage(null)
            : requestAnimationFrame(check);
        requestAnimationFrame(check);
      });
      const marks = globalThis.__VEXA_BRIDGE_MARKS__ ?? [];
      const event = marks.filter((m) => m.kind === "event" && m.name === "server_list_updated").at(-1)!;
      return painted - event.at;
    });
    recordFigure("vpn: server_list_updated with new pings painted", Math.round(pingPaint), "ms (goal <= 30)");
  });
});
