// The VPN page against the real VEXA.exe and service: the page polls as "main" and gives the poll
// up when its window is hidden (seen by a second window listening to `vpn_polling_changed`), and
// signing in reloads the page's data. The program answers `load_server_list` with
// "not_available" until its server list is built, so the page shows its error view.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, resultsDir, routeBridge } from "./harness";
import { invokeIn } from "./liveBoostHost";
import { hasFakeServices, openMain, signIn, test } from "./signIn";

type Probe = { __polling: unknown[] };
const pollingSeen = (page: Page) => page.evaluate(() => (globalThis as unknown as Probe).__polling.slice());
const errorView = (page: Page) => page.locator("[data-vpn-view=error]");
// The page's own clock: waits until `ms` have passed on it.
const pageClockPasses = async (page: Page, ms: number) =>
  page.waitForFunction(([from, wait]) => performance.now() - from > wait, [await page.evaluate(() => performance.now()), ms] as const, { timeout: 60000 });

const ready = hasVexaExe && hasFakeServices;
describe.skipIf(!ready)(`VPN page against the real VEXA.exe${ready ? "" : ` (skipped: ${noVexaReason} or fake_services.exe)`}`, { timeout: 180000 }, () => {
  test("registers as main, gives the poll up when hidden and stops its polls; signing in loads again", async ({ context, vexaApp, accountServices }) => {
    // A second window listens to the announcements of the active poller.
    const probe = await vexaApp.open("/vpn_tray", "vpn_tray");
    await probe.waitForFunction(() => (globalThis as { __VEXA_BRIDGE__?: unknown }).__VEXA_BRIDGE__ !== undefined);
    await probe.evaluate(async () => {
      const g = globalThis as unknown as Probe & { __VEXA_BRIDGE__: { listen(e: string, h: (e: { payload: unknown }) => void): Promise<unknown> } };
      g.__polling = [];
      await g.__VEXA_BRIDGE__.listen("vpn_polling_changed", (e) => g.__polling.push(e.payload));
    });

    const page = await context.newPage();
    const bridge = await routeBridge(page);
    await openMain(vexaApp, page, "/vpn");
    await errorView(page).waitFor({ timeout: 30000 });
    await page.getByRole("heading", { name: "VPN is temporarily unavailable" }).waitFor();
    await page.getByText("Failed to load VPN servers", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Retry" }).waitFor();
    await expect.poll(() => pollingSeen(probe), { timeout: 30000 }).toContain("main");
    const register = bridge.invocations("register_vpn_poller");
    expect(register.at(-1)?.args).toEqual({ componentId: "main", generation: 0 });
    // Holding the poll while disconnected: the pings are asked for.
    await expect.poll(() => bridge.sent("refresh_server_pings"), { timeout: 30000 }).toBeGreaterThan(0);
    mkdirSync(resultsDir, { recursive: true });
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(resultsDir, "vexa_vpn-error-1600x972.png") });

    await invokeIn(page, "plugin:window|hide", { label: "main" });
    await expect.poll(async () => (await pollingSeen(probe)).at(-1), { timeout: 30000 }).toBeNull();
    expect(bridge.invocations("unregister_vpn_poller").at(-1)?.args).toEqual({ componentId: "main", generation: 0 });
    // A ping call already out may still settle; after that nothing is asked for two periods.
    await pageClockPasses(page, 2000);
    const afterHidden = bridge.sent("refresh_server_pings");
    await pageClockPasses(page, 11000);
    expect(bridge.sent("refresh_server_pings")).toBe(afterHidden);
    await invokeIn(page, "plugin:window|show", { label: "main" });
    await expect.poll(async () => (await pollingSeen(probe)).at(-1), { timeout: 30000 }).toBe("main");

    // A new user: the list and error are cleared and the page loads again.
    const loads = bridge.sent("load_server_list");
    await signIn(vexaApp, page, accountServices);
    await expect.poll(() => bridge.sent("load_server_list"), { timeout: 30000 }).toBeGreaterThan(loads);
    await page.getByText("Failed to load VPN servers", { exact: true }).waitFor({ timeout: 30000 });
    await probe.close();
  });
});
