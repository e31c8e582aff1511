// The VPN page against the real VEXA.exe and service: the page polls as "main" and gives the poll
// up to the tray window ("tray") when its window is hidden (seen by the tray listening to
// `vpn_polling_changed`; the tray asks for no pings while "main" polls), and signing in loads the
// program's list from the account API fake. Signed in, the program connects, switches and
// disconnects the simulated tunnel itself, its peers scripted to answer the handshake; the
// handshake time-out is injected as the program's event. Game Mode's list is the bridge
// routing's.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, resultsDir, routeBridge } from "./harness";
import { invokeIn } from "./liveBoostHost";
import { hasFakeServices, openMain, signIn, test } from "./signIn";
import { fakeGroups, serverList, tunnelEndpoints, vpnNetwork } from "./vpnFixture";

type Probe = { __polling: unknown[] };
const pollingSeen = (page: Page) => page.evaluate(() => (globalThis as unknown as Probe).__polling.slice());
const errorView = (page: Page) => page.locator("[data-vpn-view=error]");
// The page's own clock: waits until `ms` have passed on it.
const pageClockPasses = async (page: Page, ms: number) =>
  page.waitForFunction(
    ([from, wait]) => performance.now() - from > wait,
    [await page.evaluate(() => performance.now()), ms] as const,
    { timeout: 60000 },
  );

const ready = hasVexaExe && hasFakeServices;
describe.skipIf(!ready)(
  `VPN page against the real VEXA.exe${ready ? "" : ` (skipped: ${noVexaReason} or fake_services.exe)`}`,
  { timeout: 180000 },
  () => {
    test("registers as main, gives the poll up to the tray when hidden and stops its polls; signing in loads again", async ({
      context,
      vexaApp,
      accountServices,
    }) => {
      // The tray window listens to the announcements of the active poller.
      const trayPage = await context.newPage();
      const trayBridge = await routeBridge(trayPage);
      const probe = await vexaApp.open("/vpn_tray", "vpn_tray", trayPage);
      await probe.waitForFunction(() => (globalThis as { __VEXA_BRIDGE__?: unknown }).__VEXA_BRIDGE__ !== undefined);
      await probe.evaluate(async () => {
        const g = globalThis as unknown as Probe & {
          __VEXA_BRIDGE__: { listen(e: string, h: (e: { payload: unknown }) => void): Promise<unknown> };
        };
        g.__polling = [];
        await g.__VEXA_BRIDGE__.listen("vpn_polling_changed", (e) => g.__polling.push(e.payload));
      });

      const page = await context.newPage();
      const bridge = await routeBridge(page);
      await openMain(vexaApp, page, "/vpn");
      // Nobody is signed in: the program has no list for the page.
      await errorView(page).waitFor({ timeout: 30000 });
      await page.getByRole("heading", { name: "VPN is temporarily unavailable" }).waitFor();
      await page.getByText("Please log in to use VPN", { exact: true }).waitFor();
      await errorView(page).getByRole("button", { name: "Sign in" }).waitFor();
      await expect.poll(() => pollingSeen(probe), { timeout: 30000 }).toContain("main");
      const register = bridge.invocations("register_vpn_poller");
      expect(register.at(-1)?.args).toEqual({ componentId: "main", generation: 0 });
      // Holding the poll while disconnected: the pings are asked for.
      await expect.poll(() => bridge.sent("refresh_server_pings"), { timeout: 30000 }).toBeGreaterThan(0);
      mkdirSync(resultsDir, { recursive: true });
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(resultsDir, "vexa_vpn-error-1600x972.png") });
      // While "main" polls the tray asks for nothing (a ping of its own already out may settle).
      await expect.poll(async () => (await pollingSeen(probe)).at(-1), { timeout: 30000 }).toBe("main");
      await pageClockPasses(probe, 2000);
      const trayPings = trayBridge.sent("refresh_server_pings");
      await pageClockPasses(probe, 11000);
      expect(trayBridge.sent("refresh_server_pings")).toBe(trayPings);
      expect(trayBridge.sent("request_interface_details")).toBe(0);

      await invokeIn(page, "plugin:window|hide", { label: "main" });
      await expect.poll(async () => (await pollingSeen(probe)).at(-1), { timeout: 30000 }).toBe("tray");
      await expect.poll(() => trayBridge.sent("refresh_server_pings"), { timeout: 30000 }).toBeGreaterThan(trayPings);
      expect(bridge.invocations("unregister_vpn_poller").at(-1)?.args).toEqual({ componentId: "main", generation: 0 });
      // A ping call already out may still settle; after that nothing is asked for two periods.
      await pageClockPasses(page, 2000);
      const afterHidden = bridge.sent("refresh_server_pings");
      await pageClockPasses(page, 11000);
      expect(bridge.sent("refresh_server_pings")).toBe(afterHidden);
      await invokeIn(page, "plugin:window|show", { label: "main" });
      await expect.poll(async () => (await pollingSeen(probe)).at(-1), { timeout: 30000 }).toBe("main");

      // A new user: the error is cleared and the page loads the program's list from the account
      // API fake (its groups with nodes: Frankfurt 11, Madrid 21, Barcelona 22).
      const loads = bridge.sent("load_server_list");
      await signIn(vexaApp, page, accountServices);
      await expect.poll(() => bridge.sent("load_server_list"), { timeout: 30000 }).toBeGreaterThan(loads);
      await page.locator("[data-vpn-view=main]").waitFor({ timeout: 30000 });
      expect(await errorView(page).count()).toBe(0);
      await expect
        .poll(
          () => page.locator("[data-group]").evaluateAll((els) => els.map((e) => e.getAttribute("data-group")).sort()),
          { timeout: 20000 },
        )
        .toEqual(["11", "21", "22"]);
      await probe.close();
    });

    describe("signed in, with the groups answering pings and handshakes", () => {
      test.override({ vexaPrepare: async ({}, use) => use(vpnNetwork()) });

      test("a tunnel's counters draw the traffic card; rows switch once; Disconnect goes through the program", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const page = await context.newPage();
        const bridge = await routeBridge(page);
        await openMain(vexaApp, page, "/vpn");
        await signIn(vexaApp, page, accountServices);
        await page.locator("[data-vpn-view=main]").waitFor({ timeout: 30000 });
        // The fake's countries; Valencia has no nodes and is left out.
        const blocks = () =>
          page.locator("[data-block]").evaluateAll((els) => els.map((e) => e.getAttribute("data-block")));
        await expect.poll(blocks, { timeout: 20000 }).toEqual(expect.arrayContaining(["Germany", "VAVIDUDO Spain"]));
        expect(await page.locator("[data-group='31']").count()).toBe(0);
        // Not connected: the address the echo services see.
        await expect
          .poll(() => page.locator('[data-field="your-ip"]').textContent(), { timeout: 20000 })
          .toBe("203.0.113.1");

        // A peer that never answers: the program's handshake time-out resyncs the state and says so.
        const syncs = bridge.sent("get_vpn_state");
        bridge.inject("vpn_message", "handshake_timeout");
        await page
          .getByText("Connection timed out. Please try again or switch to a different server.", { exact: true })
          .waitFor({ timeout: 20000 });
        await expect.poll(() => bridge.sent("get_vpn_state"), { timeout: 20000 }).toBe(syncs + 1);

        // Connect: the lowest ping (Madrid), brought up by the service with its peer.
        await expect.poll(() => invokeIn(page, "get_service_connection_status", {}), { timeout: 30000 }).toBe(true);
        const connect = page.getByRole("button", { name: "Connect", exact: true });
        await expect.poll(() => connect.isEnabled(), { timeout: 30000 }).toBe(true);
        await connect.click();
        await page.getByRole("heading", { name: "Connected", exact: true }).waitFor({ timeout: 30000 });
        expect(bridge.invocations("enable_vpn").map((i) => (i.args.group as { id: number }).id)).toEqual([
          fakeGroups.madrid.id,
        ]);
        await expect
          .poll(() => tunnelEndpoints(vexaApp.root), { timeout: 20000 })
          .toEqual([fakeGroups.madrid.endpoint]);
        await expect
          .poll(() => page.locator('[data-field="vpn-ip"]').textContent(), { timeout: 20000 })
          .toBe("203.0.113.1");

        // The tunnel's counters grow: totals, then a chart whose newest bars stand above the floor.
        const downloaded = page.locator('[data-field="downloaded"]');
        await expect.poll(() => downloaded.textContent(), { timeout: 30000 }).toMatch(/^\d+(\.\d+)? (B|KB|MB|GB)$/);
        const tallest = () =>
          page
            .locator("[data-chart] > div")
            .evaluateAll((els) => Math.max(0, ...els.map((e) => parseFloat((e as HTMLElement).style.height) || 0)));
        await expect.poll(tallest, { timeout: 30000 }).toBeGreaterThan(50);

        // The current row sends nothing; another city one `switch_vpn`, which moves the tunnel.
        await page.locator(`[data-group='${fakeGroups.madrid.id}'] button`).last().click();
        await page.locator(`[data-group='${fakeGroups.barcelona.id}'] button`).last().click();
        await expect.poll(() => bridge.invocations("switch_vpn").length, { timeout: 20000 }).toBe(1);
        expect((bridge.invocations("switch_vpn")[0]!.args.group as { id: number }).id).toBe(fakeGroups.barcelona.id);
        await expect
          .poll(() => tunnelEndpoints(vexaApp.root), { timeout: 30000 })
          .toEqual([fakeGroups.barcelona.endpoint]);
        await page.getByRole("heading", { name: "Connected", exact: true }).waitFor({ timeout: 30000 });
        expect(bridge.invocations("switch_vpn").length).toBe(1);

        // Disconnect: the service removes the tunnel and the state settles.
        const disconnect = page.getByRole("button", { name: "Disconnect", exact: true });
        await expect.poll(() => disconnect.isEnabled(), { timeout: 30000 }).toBe(true);
        await disconnect.click();
        await page.getByRole("heading", { name: "Disconnected", exact: true }).waitFor({ timeout: 30000 });
        expect(bridge.sent("disable_vpn")).toBe(1);
        await expect.poll(() => tunnelEndpoints(vexaApp.root), { timeout: 20000 }).toEqual([]);
        expect(await downloaded.textContent()).toBe("—");
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: join(resultsDir, "vexa_vpn-list-1600x972.png") });
      });
    });

    test("Game Mode: the address opens the dialog once the games arrive; Quake III alone through the program; off restores; a failing update puts the options back", async ({
      context,
      vexaApp,
    }) => {
      const quakePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Quake III Arena\\quake3.exe";
      const file = join(vexaApp.root, "drives", "C", ...quakePath.split("\\").slice(1));
      mkdirSync(join(file, ".."), { recursive: true });
      writeFileSync(file, "MZ");
      const page = await context.newPage();
      const bridge = await routeBridge(page);
      bridge.replyTo("load_server_list", serverList);
      bridge.replyTo("get_installed_games", [
        { name: "Quake III", full_path: quakePath, category: "game", icon: null },
      ]);
      bridge.holdReplies("get_installed_games");
      await openMain(vexaApp, page, "/vpn?gameMode=true");
      await page.locator("[data-vpn-view=main]").waitFor({ timeout: 30000 });
      const dialog = page.getByRole("dialog", { name: "Game Mode" });
      // The dialog waits for the games.
      await expect.poll(() => bridge.heldReplies("get_installed_games"), { timeout: 30000 }).toBeGreaterThan(0);
      expect(await dialog.count()).toBe(0);
      expect(new URL(page.url()).searchParams.get("gameMode")).toBe("true");
      bridge.releaseReplies("get_installed_games");
      await dialog.getByRole("listitem").filter({ hasText: "Quake III" }).waitFor({ timeout: 20000 });
      await expect.poll(() => new URL(page.url()).searchParams.has("gameMode"), { timeout: 20000 }).toBe(false);
      expect(new URL(page.url()).pathname.replace(/\/$/, "")).toMatch(/\/vpn$/);

      type SplitOptions = {
        splitTunnelEnabled: boolean;
        splitTunnelMode: string;
        splitTunnelApps: { full_path: string }[];
        gameModeGameName: string | null;
        selectedGamePreset: string | null;
      };
      const stored = async () => {
        const o = (await invokeIn(page, "load_options", {})) as SplitOptions;
        return {
          enabled: o.splitTunnelEnabled,
          mode: o.splitTunnelMode,
          apps: o.splitTunnelApps.map((a) => a.full_path),
          game: o.gameModeGameName,
          preset: o.selectedGamePreset,
        };
      };
      await dialog.getByRole("listitem").filter({ hasText: "Quake III" }).press("Enter");
      await page.getByText("Game Mode activated", { exact: true }).waitFor({ timeout: 30000 });
      await expect
        .poll(stored, { timeout: 20000 })
        .toEqual({ enabled: true, mode: "Include", apps: [quakePath], game: "Quake III", preset: quakePath });
      const routing = page.locator('[data-field="routing"]');
      expect(await routing.textContent()).toBe("Quake III");
      await routing.hover();
      await page.getByText("Only Quake III uses the VPN").waitFor({ timeout: 20000 });

      const gameModeOn = page.getByRole("button", { name: "Game Mode: On" });
      await gameModeOn.click();
      await dialog.getByRole("button", { name: "Turn off Game Mode" }).click();
      await page.getByRole("button", { name: "Game Mode", exact: true }).waitFor({ timeout: 20000 });
      await expect.poll(() => bridge.invocations("update_split_tunnel").length, { timeout: 20000 }).toBe(2);
      await expect.poll(async () => (await stored()).enabled, { timeout: 20000 }).toBe(false);
      expect((await stored()).game).toBeNull();
      expect((await stored()).preset).toBeNull();

      // The program refuses the update: every captured option goes back.
      const offState = await stored();
      bridge.failTo("update_split_tunnel", "split tunnel unavailable");
      await page.getByRole("button", { name: "Game Mode", exact: true }).click();
      await dialog.getByRole("listitem").filter({ hasText: "Quake III" }).click();
      await page.getByText("Failed to activate Game Mode", { exact: true }).waitFor({ timeout: 20000 });
      await expect.poll(stored, { timeout: 20000 }).toEqual(offState);
    });
  },
);
