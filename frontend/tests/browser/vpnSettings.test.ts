// The VPN settings page on the static export against the simulated back-end: routes with their
// preview and automatic apply, the application picker, Game Mode, the advanced menus, the
// fallback notice, the signed-out redirect, screenshots in both themes and the picker's figure.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { seededPage } from "./liveBoostSteps";

const option = (key: string) => `vexa-simulated-backend:option:${key}`;
// Fonts loaded and every transition (a dialog's fade) ended.
const settled = async (page: Page) => {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
};

async function openSettings(
  context: BrowserContext,
  url: string,
  search = "mock_auth=signed_in",
  seed: Record<string, unknown> = {},
): Promise<Page> {
  const page = await seededPage(context, `${url}/settings/vpn?${search}`, {
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    ...seed,
  });
  await page.locator("[data-vpn-settings]").waitFor();
  return page;
}

// The configurations the simulated back-end was given, oldest first.
const updatesSent = (page: Page) =>
  page.evaluate(
    () =>
      JSON.parse(localStorage.getItem("vexa-simulated-backend:vpn:update_split_tunnel") ?? "[]") as {
        settings: { active: boolean; mode: string };
        apps: { full_path: string }[];
        network_routes: { name: string; route_type: string }[];
      }[],
  );
const storedOption = (page: Page, key: string) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null") as unknown, option(key));
// The page's own clock: waits until `ms` have passed on it.
const pageClockPasses = async (page: Page, ms: number) =>
  page.waitForFunction(([from, wait]) => performance.now() - from > wait, [
    await page.evaluate(() => performance.now()),
    ms,
  ] as const);
const routeField = (page: Page) => page.getByRole("textbox", { name: "IP address, hostname, or network" });
const modeCard = (page: Page, name: string) =>
  page.getByRole("radiogroup", { name: "Split tunnel mode selection" }).getByRole("radio", { name });

const excludeRoutes = [
  { route_type: "Network", name: "203.0.113.0/24", active: true, system: false },
  { route_type: "Hostname", name: "game.example", active: true, system: false },
  { route_type: "Hostname", name: "ip.example.invalid", active: true, system: true },
];
const excludeSeed = {
  [option("splitTunnelEnabled")]: true,
  [option("splitTunnelMode")]: JSON.stringify("Exclude"),
  [option("splitTunnelApps")]: [
    { name: "Discord", full_path: "C:\\Program Files\\Discord\\discord.exe", active: true },
    { name: "Steam", full_path: "C:\\Games\\Steam\\steam.exe", active: false },
  ],
  [option("splitTunnelRoutes")]: excludeRoutes,
};
// A stored network with host bits set, as an older version could keep it: marked Invalid.
const withInvalidRoute = {
  ...excludeSeed,
  [option("splitTunnelRoutes")]: [
    ...excludeRoutes,
    { route_type: "Network", name: "10.0.0.5/8", active: true, system: false },
  ],
};

describe("VPN settings page", () => {
  test("a route: preview, Network card with its range, one update 800 ms after the edit, success notice", async ({
    context,
    exportServer,
  }) => {
    const page = await openSettings(context, exportServer.url);
    await page.locator('[data-card="Exclude"]').click();
    await routeField(page).fill("10.0.0.5/8");
    await page.getByText("Will be added as 10.0.0.0/8 · 16,777,216 addresses").waitFor();
    await page.getByRole("button", { name: "Add Route" }).click();
    const card = page.locator('[data-route="10.0.0.0/8"]');
    await card.getByText("Network", { exact: true }).waitFor();
    await card.getByText("10.0.0.0 – 10.255.255.255 · 16,777,216 addresses").waitFor();
    expect(await routeField(page).inputValue()).toBe("");
    await page.getByText("VPN settings updated successfully").waitFor();
    const sent = await updatesSent(page);
    expect(sent).toHaveLength(1);
    expect(sent[0]!.settings).toEqual({ active: true, mode: "Exclude", dns_mode: "VpnOnly" });
    expect(sent[0]!.network_routes).toEqual([
      { route_type: "Network", name: "10.0.0.0/8", active: true, system: false },
    ]);

    // The same network again, as typed differently: its canonical name in the refusal.
    await routeField(page).fill("10.1.2.3/8");
    await routeField(page).press("Enter");
    await page.getByText("10.0.0.0/8 is already in your routes.").waitFor();
    // A second add within 500 ms of the last one is ignored.
    await routeField(page).fill("127.0.0.1");
    await page.getByRole("button", { name: "Add Route" }).click();
    expect(await page.getByText("This address is in 127.0.0.0/8, which only reaches this PC.").count()).toBe(0);
    await pageClockPasses(page, 500);
    await page.getByRole("button", { name: "Add Route" }).click();
    await page.getByText("This address is in 127.0.0.0/8, which only reaches this PC.").waitFor();
    expect(await updatesSent(page)).toHaveLength(1);
  });

  test("the picker: load all, filter games, search, add; browsing refusals", async ({ context, exportServer }) => {
    const page = await openSettings(
      context,
      exportServer.url,
      "mock_auth=signed_in&mock_exe=\\\\server\\share\\x.exe",
      excludeSeed,
    );
    await page.getByRole("button", { name: "Add Application" }).click();
    const picker = page.locator("[data-picker]");
    await picker.getByText("Showing 40 apps").waitFor();
    await picker.getByText("Results limited - search or load all").waitFor();
    await picker.getByRole("button", { name: "Load All Apps" }).click();
    await picker.getByText("Showing all 60 apps").waitFor();
    await picker.getByText("Games", { exact: true }).click();
    await picker.getByText("Showing all 18 apps").waitFor();
    await picker.getByRole("textbox", { name: "Search applications..." }).fill("quake");
    await picker.getByText("Found 6 apps").waitFor();
    await picker.locator('[data-app-row="Quake III"]').click();
    await page.locator("[data-app]").filter({ hasText: "C:\\Games\\Quake III\\quake_iii.exe" }).waitFor();
    await expect.poll(async () => (await updatesSent(page)).at(-1)?.apps.length).toBe(3);

    await page.getByRole("button", { name: "Add Application" }).click();
    await picker.getByRole("button", { name: "Browse for Apps Manually" }).click();
    await page.getByText("Choose an executable on a local drive.").waitFor();
  });

  test("Game Mode: a game hides the editor; Advanced mode shows its one app; None turns split tunnelling off", async ({
    context,
    exportServer,
  }) => {
    const page = await openSettings(context, exportServer.url, "mock_auth=signed_in", excludeSeed);
    await page.locator("[data-editor]").waitFor();
    await page.locator("[data-game-mode-button]").click();
    await page.getByRole("menuitem", { name: "Quake III" }).click();
    await page.getByRole("button", { name: "Quake III only" }).waitFor();
    await expect.poll(() => page.locator("[data-editor]").count()).toBe(0);
    // Neither Exclude nor Include is selected for a preset.
    expect(await modeCard(page, "Include Mode").isChecked()).toBe(false);
    expect(await storedOption(page, "selectedGamePreset")).toBe("C:\\Games\\Quake III Arena\\quake3.exe");
    expect(await storedOption(page, "gameModeGameName")).toBe("Quake III");
    await page.getByRole("switch", { name: "Advanced mode" }).press("Space");
    await expect.poll(() => page.locator("[data-app]").count()).toBe(1);
    await expect
      .poll(async () => (await updatesSent(page)).at(-1)?.network_routes.map((r) => r.name))
      .toEqual(["ip.example.invalid"]);

    await page.locator("[data-game-mode-button]").click();
    await page.getByRole("menuitem", { name: "None" }).click();
    await expect.poll(() => modeCard(page, "Off").isChecked()).toBe(true);
    expect(await storedOption(page, "selectedGamePreset")).toBeNull();
  });

  test("stored values outside the menus, the fallback notice with its retry, signed out", async ({
    context,
    exportServer,
  }) => {
    const page = await openSettings(context, exportServer.url, "mock_auth=signed_in&mock_vpn=connected,fallback", {
      ...excludeSeed,
      [option("vpnEndpointPort")]: 8080,
      [option("vpnPersistentKeepalive")]: 40,
      [option("vpnServerRefreshInterval")]: 45,
    });
    await page.getByRole("button", { name: /WireGuard Endpoint Port 4500/ }).waitFor();
    await page.getByRole("button", { name: /Persistent Keep Alive 0s/ }).waitFor();
    await page.getByRole("button", { name: /VPN server refresh interval 45 seconds/ }).waitFor();
    await page.getByText("All traffic is using the VPN").waitFor();
    await page
      .getByText(
        "Split tunneling couldn't be applied when the VPN last connected. Split tunnel driver initialization timed out. Please try again.",
      )
      .waitFor();
    await page.getByText(/^Since Dec 19, 2026/).waitFor();
    await page.locator("[data-fallback]").getByRole("button", { name: "Try again" }).click();
    await page.getByText("VPN settings updated successfully").waitFor();
    await expect.poll(() => page.locator("[data-fallback]").count()).toBe(0);

    const signedOut = await context.newPage();
    await signedOut.goto(`${exportServer.url}/settings/vpn`);
    await expect.poll(() => new URL(signedOut.url()).pathname).toBe("/settings/software");
  });

  test("an update answered with a driver time-out shows the back-end text with Try again", async ({
    context,
    exportServer,
  }) => {
    const page = await openSettings(context, exportServer.url, "mock_auth=signed_in&mock_vpn=split_error", excludeSeed);
    await page.getByRole("switch", { name: "Split tunneling for Steam" }).click({ force: true });
    const error = page.locator("[data-apply-error]");
    await error.getByText("Split tunnel driver initialization timed out. Please try again.").waitFor();
    await error.getByRole("button", { name: "Try again" }).click();
    await expect.poll(async () => (await updatesSent(page)).length).toBe(2);
  });

  test("removing from a list of more than ten asks first; from ten or fewer it does not", async ({
    context,
    exportServer,
  }) => {
    const apps = (n: number) =>
      Array.from({ length: n }, (_, i) => ({
        name: `App ${i + 1}`,
        full_path: `C:\\Apps\\app${i + 1}.exe`,
        active: true,
      }));
    const page = await openSettings(context, exportServer.url, "mock_auth=signed_in", {
      ...excludeSeed,
      [option("splitTunnelApps")]: apps(11),
    });
    const remove = (name: string) =>
      page.locator("[data-app]").filter({ hasText: name }).getByRole("button", { name: "Remove" }).click();
    await remove("App 11");
    const dialog = page.getByRole("dialog", { name: "Remove App 11 from split tunneling?" });
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await page.locator("[data-app]").count()).toBe(11);
    await remove("App 11");
    await dialog.getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => page.locator("[data-app]").count()).toBe(10);
    await remove("App 10");
    await expect.poll(() => page.locator("[data-app]").count()).toBe(9);
    expect(await page.getByRole("dialog").count()).toBe(0);
  });

  test("screenshots at 1600x972 in both themes: Exclude mode with apps and routes, the picker", async ({
    browser,
    exportServer,
  }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const theme = scheme === "light" ? { "data-theme": "light" } : {};
      const page = await openSettings(context, exportServer.url, "mock_auth=signed_in&mock_vpn=connected", {
        ...theme,
        ...withInvalidRoute,
      });
      await page.locator("[data-editor]").scrollIntoViewIfNeeded();
      await routeField(page).fill("2001:db8::/32");
      await page.locator('[data-section="split-tunnel"]').scrollIntoViewIfNeeded();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `vpn-settings-exclude-${scheme}-1600x972.png`) });
      await page.getByRole("button", { name: "Add Application" }).click();
      await page.locator("[data-picker]").getByText("Showing 40 apps").waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `vpn-settings-picker-${scheme}-1600x972.png`) });
      await context.close();
    }
  });

  test("figure: Load All Apps of 2,000 apps painted", async ({ context, exportServer }) => {
    const page = await openSettings(context, exportServer.url, "mock_auth=signed_in&mock_apps=2000");
    await page.locator('[data-card="Exclude"]').click();
    await page.getByRole("button", { name: "Add Application" }).click();
    await page.locator("[data-picker]").getByText("Showing 40 apps").waitFor();
    const paint = await page.evaluate(async () => {
      const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Load All Apps")!;
      button.click();
      await new Promise<void>((r) => {
        const check = () => (document.querySelector('[data-rows="2000"]') ? r() : requestAnimationFrame(check));
        check();
      });
      const marks = globalThis.__VEXA_BRIDGE_MARKS__ ?? [];
      const answer = marks.filter((m) => m.kind === "reply" && m.name === "get_installed_apps").at(-1)!;
      return new Promise<number>((r) => requestAnimationFrame(() => r(performance.now() - answer.at)));
    });
    recordFigure("vpn settings: Load All Apps of 2,000 apps painted", Math.round(paint), "ms (goal <= 150)");
  });
});
