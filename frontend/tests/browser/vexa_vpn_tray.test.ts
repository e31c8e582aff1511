// The VPN tray window against the real VEXA.exe and service, at its own 300x460, signed in: the
// list's error (the bridge routing fails the first load) with "Retry", then the program's list
// from the account API fake with the pings it measured; the program connects, reconnects,
// switches and disconnects the simulated tunnel itself, its peers scripted to answer the
// handshake, and the tunnel's own counters draw the traffic strip.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, resultsDir, routeBridge } from "./harness";
import { hasFakeServices, openMain, signIn, test } from "./signIn";
import { fakeGroups, tunnelEndpoints, vpnNetwork } from "./vpnFixture";

// The lowest bar, in percent of the strip, as the page writes it.
const flatBar = Number(((2 / 28) * 100).toFixed(2));

const ready = hasVexaExe && hasFakeServices;
describe.skipIf(!ready)(
  `VPN tray against the real VEXA.exe${ready ? "" : ` (skipped: ${noVexaReason} or fake_services.exe)`}`,
  { timeout: 180000 },
  () => {
    test.override({ vexaPrepare: async ({}, use) => use(vpnNetwork()) });

    test("Auto waits for the list, list error and Retry, the switch through the program, traffic and a reconnection, Escape, a city chosen, Settings, a failing open", async ({
      browser,
      context: mainContext,
      vexaApp,
      accountServices,
    }) => {
      const context = await browser.newContext({ viewport: { width: 300, height: 460 } });
      try {
        // The main window at its own size, signed in, to be sent to the VPN settings from the tray.
        const main = await mainContext.newPage();
        await openMain(vexaApp, main, "/");
        await signIn(vexaApp, main, accountServices);
        const page = await context.newPage();
        const bridge = await routeBridge(page);
        // The list's first load fails (the bridge routing answers for an account API gone away).
        bridge.failTo("load_server_list", "remote_failure");
        // The program announces the list to every window at each ping refresh (every 5 s while the
        // main window polls): held back from the tray until its error and Retry have been seen.
        bridge.hold("server_list_updated");
        await vexaApp.open("/vpn_tray", "vpn_tray", page);
        await page.getByRole("heading", { name: "VEXA VPN" }).waitFor({ timeout: 30000 });
        const field = (name: string) => page.locator(`[data-field="${name}"]`).first();
        const tallestBar = () =>
          page
            .locator("[data-bars] > div")
            .evaluateAll((els) => Math.max(...els.map((e) => parseFloat((e as HTMLElement).style.height))));
        const auto = page.getByRole("button", { name: "Auto", exact: true });
        const chooser = page.getByRole("button", { name: "Choose server" });
        const list = page.locator("[data-tray-list]");

        // The list's error with Retry; "Auto" stays disabled.
        const error = page.getByRole("alert").filter({ hasText: "Retry" });
        await error.waitFor({ timeout: 30000 });
        // The tray loads the list again once it knows the signed-in user (its first load comes
        // before): the error taken on is that second load's.
        await expect.poll(() => bridge.sent("load_server_list"), { timeout: 30000 }).toBeGreaterThanOrEqual(2);
        await error.waitFor({ timeout: 30000 });
        expect(await auto.isDisabled()).toBe(true);

        // Retry asks the program, whose list is held back: "Auto" waits and the open list says so.
        bridge.passOn("load_server_list");
        bridge.holdReplies("load_server_list");
        await error.getByRole("button", { name: "Retry" }).click();
        await expect.poll(() => bridge.heldReplies("load_server_list"), { timeout: 30000 }).toBe(1);
        expect(await auto.isDisabled()).toBe(true);
        await chooser.click();
        await list.getByText("Loading servers...").waitFor();
        await page.keyboard.press("Escape");
        await expect.poll(() => list.count()).toBe(0);
        bridge.releaseReplies("load_server_list");
        bridge.release("server_list_updated");
        await expect.poll(() => error.count(), { timeout: 20000 }).toBe(0);
        await expect.poll(() => auto.isDisabled(), { timeout: 20000 }).toBe(false);

        // Automatic choice: the lowest ping the program measured (Madrid's 12 ms).
        await auto.click();
        await expect.poll(() => field("chooser-title").textContent(), { timeout: 20000 }).toBe("Automatic");
        expect(await field("chooser-subtitle").textContent()).toBe("Best latency");
        await expect.poll(() => field("chooser-ping").textContent(), { timeout: 20000 }).toBe("12ms");

        // The switch asks the program to connect to the automatic group; the service brings it up.
        const toggle = page.getByRole("switch", { name: "Toggle VPN connection" });
        await toggle.click({ force: true });
        await expect
          .poll(() => bridge.invocations("enable_vpn").map((i) => (i.args.group as { id: number }).id), {
            timeout: 20000,
          })
          .toEqual([fakeGroups.madrid.id]);
        await expect.poll(() => field("second-line").textContent(), { timeout: 30000 }).toBe("Protected");
        expect(tunnelEndpoints(vexaApp.root)).toEqual([fakeGroups.madrid.endpoint]);
        await expect.poll(() => field("address").textContent(), { timeout: 20000 }).toBe("203.0.113.1");
        // The tunnel's counters grow: totals, and the bars rise once a tick sees them grow.
        await expect
          .poll(() => field("downloaded").textContent(), { timeout: 30000 })
          .toMatch(/^\d+(\.\d+)? (B|KB|MB|GB)$/);
        await expect.poll(tallestBar, { timeout: 30000 }).toBe(100);
        mkdirSync(resultsDir, { recursive: true });
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: join(resultsDir, "vexa_vpn_tray-connected-300x460.png") });

        // A reconnection: the strip comes back flat, without totals until new counters arrive.
        bridge.hold("interface_data");
        await toggle.click({ force: true });
        await expect.poll(() => field("second-line").textContent(), { timeout: 30000 }).toBe("Not protected");
        await expect.poll(() => toggle.isDisabled(), { timeout: 30000 }).toBe(false);
        await toggle.click({ force: true });
        await expect.poll(() => field("second-line").textContent(), { timeout: 30000 }).toBe("Protected");
        expect(await tallestBar()).toBe(flatBar);
        expect(await field("downloaded").textContent()).toBe("—");
        bridge.release("interface_data");
        await expect
          .poll(() => field("downloaded").textContent(), { timeout: 30000 })
          .toMatch(/^\d+(\.\d+)? (B|KB|MB|GB)$/);

        // The list: Escape closes it and gives the focus back; a city sends one switch, which moves
        // the tunnel.
        await chooser.click();
        await page.locator(`[data-tray-list] [data-group='${fakeGroups.barcelona.id}']`).waitFor();
        await page.keyboard.press("Escape");
        await expect.poll(() => page.locator("[data-tray-list]").count()).toBe(0);
        expect(await chooser.evaluate((el) => el === document.activeElement)).toBe(true);
        await chooser.press("Enter");
        await page.locator(`[data-tray-list] [data-group='${fakeGroups.barcelona.id}'] button`).last().click();
        await expect.poll(() => bridge.invocations("switch_vpn").length, { timeout: 20000 }).toBe(1);
        expect((bridge.invocations("switch_vpn")[0]!.args.group as { id: number }).id).toBe(fakeGroups.barcelona.id);
        await expect
          .poll(() => tunnelEndpoints(vexaApp.root), { timeout: 30000 })
          .toEqual([fakeGroups.barcelona.endpoint]);
        await expect.poll(() => field("second-line").textContent(), { timeout: 30000 }).toBe("Protected");

        // "Settings" brings the main window to the VPN settings.
        await page.getByRole("button", { name: "Settings" }).click();
        await main.waitForURL(/\/settings\/vpn\/?$/, { timeout: 30000 });
        expect(bridge.invocations("open_main_window").map((i) => i.args.route)).toEqual(["/settings/vpn"]);

        // Opening the main window fails: the tray says so.
        bridge.failTo("open_main_window", "window unavailable");
        await page.getByRole("button", { name: "Settings" }).click();
        await page.getByText("Unable to open settings. Please try again.", { exact: true }).waitFor({ timeout: 20000 });

        // Disconnect: the service removes the tunnel and the state settles.
        await expect.poll(() => toggle.isDisabled(), { timeout: 30000 }).toBe(false);
        await toggle.click({ force: true });
        await expect.poll(() => field("second-line").textContent(), { timeout: 30000 }).toBe("Not protected");
        expect(bridge.sent("disable_vpn")).toBe(2);
        await expect.poll(() => tunnelEndpoints(vexaApp.root), { timeout: 20000 }).toEqual([]);
      } finally {
        await context.close();
      }
    });
  },
);
