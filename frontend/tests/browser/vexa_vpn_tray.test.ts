// The VPN tray window against the real VEXA.exe and service, at its own 300x460. The program
// answers `load_server_list`, `enable_vpn` and `switch_vpn` with "not_available" until its server
// list and connecting are built: the tray shows the list's error with "Retry", the bridge routing
// answers the list after that, and a tunnel's state and counters are injected as the program's
// events; disconnecting is the program's.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, resultsDir, routeBridge } from "./harness";
import { hasFakeServices, openMain, test } from "./signIn";
import { counters, idleVpnState, serverList, tunnelUp } from "./vpnFixture";

// The lowest bar, in percent of the strip, as the page writes it.
const flatBar = Number(((2 / 28) * 100).toFixed(2));

const ready = hasVexaExe && hasFakeServices;
describe.skipIf(!ready)(`VPN tray against the real VEXA.exe${ready ? "" : ` (skipped: ${noVexaReason} or fake_services.exe)`}`, { timeout: 180000 }, () => {
  // Written before the program answered the server list, pings and connecting itself: to be
  // rewritten for those answers.
  test.skip("Auto waits for the list, list error and Retry, the switch through the program, traffic and a reconnection, Escape, a city chosen, Settings, a failing open", async ({ browser, vexaApp }) => {
    const context = await browser.newContext({ viewport: { width: 300, height: 460 } });
    try {
      // The main window, to be sent to the VPN settings from the tray.
      const main = await context.newPage();
      await openMain(vexaApp, main, "/");
      const page = await context.newPage();
      const bridge = await routeBridge(page);
      bridge.holdReplies("load_server_list");
      await vexaApp.open("/vpn_tray", "vpn_tray", page);
      await page.getByRole("heading", { name: "VEXA VPN" }).waitFor({ timeout: 30000 });
      const field = (name: string) => page.locator(`[data-field="${name}"]`).first();
      const tallestBar = () => page.locator("[data-bars] > div").evaluateAll((els) => Math.max(...els.map((e) => parseFloat((e as HTMLElement).style.height))));
      const auto = page.getByRole("button", { name: "Auto" });
      const chooser = page.getByRole("button", { name: "Choose server" });
      const list = page.locator("[data-tray-list]");

      // While the list loads "Auto" is disabled and the open list says so.
      await expect.poll(() => bridge.heldReplies("load_server_list"), { timeout: 30000 }).toBe(1);
      expect(await auto.isDisabled()).toBe(true);
      await chooser.click();
      await list.getByText("Loading servers...").waitFor();
      await page.keyboard.press("Escape");
      await expect.poll(() => list.count()).toBe(0);

      // The program has no list yet: its error with Retry; the list answered, Retry loads it.
      bridge.releaseReplies("load_server_list");
      const error = page.getByRole("alert").filter({ hasText: "Retry" });
      await error.getByText("Failed to load VPN servers").waitFor({ timeout: 30000 });
      expect(await auto.isDisabled()).toBe(true);
      bridge.replyTo("load_server_list", serverList);
      bridge.holdReplies("load_server_list");
      await error.getByRole("button", { name: "Retry" }).click();
      await expect.poll(() => bridge.heldReplies("load_server_list"), { timeout: 20000 }).toBe(1);
      expect(await auto.isDisabled()).toBe(true);
      bridge.releaseReplies("load_server_list");
      await expect.poll(() => error.count(), { timeout: 20000 }).toBe(0);
      await expect.poll(() => auto.isDisabled(), { timeout: 20000 }).toBe(false);

      // Automatic choice: the lowest ping.
      await page.getByRole("button", { name: "Auto" }).click();
      await expect.poll(() => field("chooser-title").textContent(), { timeout: 20000 }).toBe("Automatic");
      expect(await field("chooser-subtitle").textContent()).toBe("Best latency");
      expect(await field("chooser-ping").textContent()).toBe("11ms");

      // The switch asks the program to connect to the automatic group; it refuses for now.
      const toggle = page.getByRole("switch", { name: "Toggle VPN connection" });
      await toggle.click({ force: true });
      await expect.poll(() => bridge.invocations("enable_vpn").map((i) => (i.args.group as { id: number }).id), { timeout: 20000 }).toEqual([21]);
      await page.getByText("Failed to connect. Please try again.", { exact: true }).waitFor({ timeout: 20000 });

      // A tunnel announced by the program: protected, with traffic.
      tunnelUp(bridge, { public_ip: "203.0.113.25", private_ip: "198.51.100.7" });
      await expect.poll(() => field("second-line").textContent(), { timeout: 20000 }).toBe("Protected");
      bridge.inject("interface_data", counters(1_000_000, 10_000));
      bridge.inject("interface_data", counters(3_000_000, 30_000));
      await expect.poll(() => field("downloaded").textContent(), { timeout: 20000 }).toBe("2.9 MB");
      expect(await field("address").textContent()).toBe("203.0.113.25");
      // The bars rise once a tick sees the counter grow (fed until one does).
      let received = 3_000_000;
      await expect
        .poll(
          async () => {
            received += 1_000_000;
            bridge.inject("interface_data", counters(received, 30_000));
            return tallestBar();
          },
          { timeout: 30000, interval: 250 },
        )
        .toBe(100);
      mkdirSync(resultsDir, { recursive: true });
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(resultsDir, "vexa_vpn_tray-connected-300x460.png") });

      // A reconnection: the strip comes back flat, without totals until new counters arrive.
      bridge.inject("vpn_state_changed", idleVpnState);
      await expect.poll(() => field("second-line").textContent(), { timeout: 20000 }).toBe("Not protected");
      tunnelUp(bridge, { public_ip: "203.0.113.25", private_ip: "198.51.100.7" });
      await expect.poll(() => field("second-line").textContent(), { timeout: 20000 }).toBe("Protected");
      expect(await tallestBar()).toBe(flatBar);
      expect(await field("downloaded").textContent()).toBe("—");

      // The list: Escape closes it and gives the focus back; a city sends one switch.
      await chooser.click();
      await page.locator("[data-tray-list] [data-group='12']").waitFor();
      await page.keyboard.press("Escape");
      await expect.poll(() => page.locator("[data-tray-list]").count()).toBe(0);
      expect(await chooser.evaluate((el) => el === document.activeElement)).toBe(true);
      await chooser.press("Enter");
      await page.locator("[data-tray-list] [data-group='12'] button").last().click();
      await expect.poll(() => bridge.invocations("switch_vpn").length, { timeout: 20000 }).toBe(1);
      expect((bridge.invocations("switch_vpn")[0]!.args.group as { id: number }).id).toBe(12);

      // "Settings" brings the main window to the VPN settings.
      await page.getByRole("button", { name: "Settings" }).click();
      await main.waitForURL(/\/settings\/vpn\/?$/, { timeout: 30000 });
      expect(bridge.invocations("open_main_window").map((i) => i.args.route)).toEqual(["/settings/vpn"]);

      // Opening the main window fails: the tray says so.
      bridge.failTo("open_main_window", "window unavailable");
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByText("Unable to open settings. Please try again.", { exact: true }).waitFor({ timeout: 20000 });

      // Disconnect: the program finds no tunnel and the state settles.
      await expect.poll(() => toggle.isDisabled(), { timeout: 30000 }).toBe(false);
      await toggle.click({ force: true });
      await expect.poll(() => field("second-line").textContent(), { timeout: 30000 }).toBe("Not protected");
      expect(bridge.sent("disable_vpn")).toBe(1);
    } finally {
      await context.close();
    }
  });
});
