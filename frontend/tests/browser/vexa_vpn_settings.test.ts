// The VPN settings page against the real VEXA.exe and service: signed out it is replaced by the
// software page; signed in, a route added on the page reaches the program's
// `update_split_tunnel` once, the service's answer shows as success and the program's write-back
// of the options sends nothing more; the picker lists the real installed-apps catalogue (a Steam
// library on the root) and the program's executable picker refuses a share and the service's own
// executable; with a split-tunnel callout driver that never registers its callouts, an application
// in the list gets the service's driver time-out with "Try again". The tunnel is connected by the
// program, to the account API fake's Madrid group whose peer answers the handshake.
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, resultsDir, routeBridge } from "./harness";
import { invokeIn, tool } from "./liveBoostHost";
import { hasFakeServices, openMain, signIn, test } from "./signIn";
import { fakeGroups, tunnelEndpoints, vpnNetwork } from "./vpnFixture";

const steamPath = "C:\\Program Files (x86)\\Steam";
const quakePath = `${steamPath}\\steamapps\\common\\Quake III Arena\\quake3.exe`;

// A file under the root's drive folders.
function makeFile(root: string, windowsPath: string, bytes = "MZ"): void {
  const [drive, ...rest] = windowsPath.split("\\");
  const file = join(root, "drives", drive!.replace(":", ""), ...rest);
  mkdirSync(join(file, ".."), { recursive: true });
  writeFileSync(file, bytes);
}

// A Steam library with Quake III and Portal on C:, the uninstall roots present and empty, and the answers
// the file dialog gives, in order.
function prepareRoot(root: string): void {
  makeFile(root, quakePath);
  makeFile(root, `${steamPath}\\steamapps\\common\\Portal\\portal.exe`);
  makeFile(
    root,
    `${steamPath}\\steamapps\\libraryfolders.vdf`,
    '"libraryfolders" { "0" { "path" "C:\\\\Program Files (x86)\\\\Steam" } }',
  );
  makeFile(root, "D:\\x\\Vexa_Service.exe");
  tool(root, "reg.exe", [
    "add",
    "HKCU\\SOFTWARE\\Valve\\Steam",
    "/v",
    "SteamPath",
    "/t",
    "REG_SZ",
    "/d",
    steamPath,
    "/f",
  ]);
  for (const hive of ["HKLM", "HKCU"])
    for (const key of [
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
      "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    ])
      tool(root, "reg.exe", ["add", `${hive}\\${key}`, "/f"]);
  mkdirSync(join(root, "desktop"), { recursive: true });
  for (const answer of [["\\\\server\\share\\x.exe"], ["D:\\x\\Vexa_Service.exe"]])
    appendFileSync(join(root, "desktop/dialog_answers.jsonl"), `${JSON.stringify(answer)}\n`);
}

const serviceLog = (root: string) => {
  const file = join(root, "drives/C/ProgramData/VEXA/service.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};

type Probe = { __answers: { event: string; payload: unknown }[] };
// Records the program's split-tunnel answers and option announcements in the page.
const listenInPage = (page: Page) =>
  page.evaluate(async () => {
    const g = globalThis as unknown as Probe & {
      __VEXA_BRIDGE__: { listen(e: string, h: (e: { payload: unknown }) => void): Promise<unknown> };
    };
    g.__answers = [];
    for (const event of ["split_tunnel_updated", "split_tunnel_error", "option_changed"])
      await g.__VEXA_BRIDGE__.listen(event, (e) => g.__answers.push({ event, payload: e.payload }));
  });
const answers = (page: Page) => page.evaluate(() => (globalThis as unknown as Probe).__answers.slice());
const pageClockPasses = async (page: Page, ms: number) =>
  page.waitForFunction(
    ([from, wait]) => performance.now() - from > wait,
    [await page.evaluate(() => performance.now()), ms] as const,
    { timeout: 60000 },
  );

// From a signed-out main window: sign in, then the VPN tab of the settings frame.
async function openSignedIn(
  page: Page,
  vexaApp: Parameters<typeof openMain>[0],
  services: Parameters<typeof signIn>[2],
) {
  await openMain(vexaApp, page, "/settings/vpn");
  await expect.poll(() => new URL(page.url()).pathname, { timeout: 30000 }).toBe("/settings/software");
  await signIn(vexaApp, page, services);
  await page.locator("label").filter({ hasText: /^VPN$/ }).click();
  await page.locator("[data-vpn-settings]").waitFor({ timeout: 30000 });
  await expect.poll(() => invokeIn(page, "get_service_connection_status", {}), { timeout: 30000 }).toBe(true);
}

// Connects the program's tunnel to Madrid, as the VPN page would.
async function connectTunnel(page: Page, root: string): Promise<void> {
  const list = (await invokeIn(page, "load_server_list", {})) as { groups: { id: number }[] }[];
  const madrid = list.flatMap((e) => e.groups).find((g) => g.id === fakeGroups.madrid.id);
  await invokeIn(page, "enable_vpn", { group: madrid, localNetworkAccess: false });
  await expect
    .poll(async () => ((await invokeIn(page, "get_vpn_state", {})) as { active: boolean }).active, { timeout: 30000 })
    .toBe(true);
  expect(tunnelEndpoints(root)).toEqual([fakeGroups.madrid.endpoint]);
}

const ready = hasVexaExe && hasFakeServices;
describe.skipIf(!ready)(
  `VPN settings page against the real VEXA.exe${ready ? "" : ` (skipped: ${noVexaReason} or fake_services.exe)`}`,
  { timeout: 240000 },
  () => {
    test.override({ vexaPrepare: async ({}, use) => use(vpnNetwork()) });

    test("a route reaches update_split_tunnel once; the answer shows; the write-back sends nothing more; the menus and autostart", async ({
      context,
      vexaApp,
      accountServices,
    }) => {
      const page = await context.newPage();
      const bridge = await routeBridge(page);
      await openSignedIn(page, vexaApp, accountServices);
      await listenInPage(page);
      await connectTunnel(page, vexaApp.root);

      await page.locator('[data-card="Exclude"]').click();
      await expect.poll(() => bridge.invocations("update_split_tunnel").length, { timeout: 30000 }).toBe(1);
      await expect
        .poll(async () => (await answers(page)).filter((a) => a.event === "split_tunnel_updated").length, {
          timeout: 30000,
        })
        .toBe(1);

      const field = page.getByRole("textbox", { name: "IP address, hostname, or network" });
      await field.fill("10.0.0.5/8");
      await page.getByText("Will be added as 10.0.0.0/8 · 16,777,216 addresses").waitFor();
      await page.getByRole("button", { name: "Add Route" }).click();
      const card = page.locator('[data-route="10.0.0.0/8"]');
      await card.getByText("Network", { exact: true }).waitFor();
      await card.getByText("10.0.0.0 – 10.255.255.255 · 16,777,216 addresses").waitFor();
      await expect.poll(() => bridge.invocations("update_split_tunnel").length, { timeout: 30000 }).toBe(2);
      const sent = bridge.invocations("update_split_tunnel")[1]!.args.config as {
        settings: unknown;
        network_routes: unknown[];
      };
      expect(sent.settings).toEqual({ active: true, mode: "Exclude", dns_mode: "VpnOnly" });
      expect(sent.network_routes).toEqual([{ route_type: "Network", name: "10.0.0.0/8", active: true, system: false }]);
      await expect
        .poll(async () => (await answers(page)).filter((a) => a.event === "split_tunnel_updated").length, {
          timeout: 30000,
        })
        .toBe(2);
      await page.getByText("VPN settings updated successfully").first().waitFor({ timeout: 20000 });
      // The program stored what it applied and announced it; the page sends nothing for that.
      await expect
        .poll(
          async () =>
            (await answers(page)).some(
              (a) => a.event === "option_changed" && (a.payload as { key?: string }).key === "splitTunnelRoutes",
            ),
          { timeout: 30000 },
        )
        .toBe(true);
      await pageClockPasses(page, 2000);
      expect(bridge.invocations("update_split_tunnel")).toHaveLength(2);
      // The service applied both: the second with one route more (beside the program's own).
      const applying = () =>
        [
          ...serviceLog(vexaApp.root).matchAll(
            /UpdateSplitTunnel request \d+: applying \(active=true mode=Exclude .* routes=\d+\/(\d+)/g,
          ),
        ].map((m) => Number(m[1]));
      // The service's log is written behind a queue: its lines may follow its answers.
      await expect.poll(() => applying().length, { timeout: 30000 }).toBe(2);
      expect(applying()[1]! - applying()[0]!).toBe(1);

      // A stored port outside the menu shows as 4500.
      await invokeIn(page, "set_unsigned_int", { key: "vpnEndpointPort", value: 8080 });
      await page.getByRole("button", { name: /WireGuard Endpoint Port 4500/ }).waitFor({ timeout: 20000 });

      // Autostart refused by the shell: its text, and the option written back off.
      bridge.failTo("plugin:autostart|enable", "access denied");
      await page.getByRole("switch", { name: "Connect VPN on startup" }).press("Space");
      await page
        .getByText("Failed to enable Windows startup. VPN on startup was not saved.")
        .waitFor({ timeout: 20000 });
      await expect
        .poll(async () => ((await invokeIn(page, "load_options", {})) as { vpnOnStartup: boolean }).vpnOnStartup, {
          timeout: 20000,
        })
        .toBe(false);
    });

    test("the picker lists the real catalogue; browsing refuses a share and the service's executable", async ({
      context,
      vexaApp,
      accountServices,
    }) => {
      const page = await context.newPage();
      const bridge = await routeBridge(page);
      // The Game Mode row's games come from the games registry of an account; here the bridge answers.
      bridge.replyTo("get_installed_games", [
        { name: "Quake III", full_path: quakePath, category: "game", icon: null },
      ]);
      prepareRoot(vexaApp.root);
      await openSignedIn(page, vexaApp, accountServices);
      // Each change is applied by itself a moment later, and the split-tunnel controls are disabled while
      // an apply runs: the steps below wait for each apply to be sent and answered, so that no click lands
      // on a button just as it is disabled.
      const applied = async (count: number) => {
        await expect.poll(() => bridge.invocations("update_split_tunnel").length, { timeout: 30000 }).toBe(count);
        await expect
          .poll(() => page.getByRole("button", { name: "Add Application" }).isEnabled(), { timeout: 30000 })
          .toBe(true);
      };
      await page.locator('[data-card="Exclude"]').click();
      await applied(1);
      await page.getByRole("button", { name: "Add Application" }).click();
      const picker = page.locator("[data-picker]");
      await picker.getByRole("button", { name: "Load All Apps" }).click({ timeout: 30000 });
      await picker.getByText("Showing all 2 apps").waitFor({ timeout: 30000 });
      await picker.getByText("Games", { exact: true }).click();
      await picker.getByRole("textbox", { name: "Search applications..." }).fill("steam");
      const row = picker.locator("[data-app-row]").filter({ hasText: "quake3.exe" });
      await row.waitFor({ timeout: 30000 });
      await row.click();
      await page.locator("[data-app]").filter({ hasText: quakePath }).waitFor();
      await applied(2);

      await page.getByRole("button", { name: "Add Application" }).click();
      await picker.getByRole("button", { name: "Browse for Apps Manually" }).click();
      await page.getByText("Choose an executable on a local drive.").first().waitFor({ timeout: 20000 });
      await picker.getByRole("button", { name: "Browse for Apps Manually" }).click();
      await page
        .getByText("Cannot add VEXA service to split tunnel (automatically managed)")
        .first()
        .waitFor({ timeout: 20000 });
      await page.keyboard.press("Escape");

      // Game Mode: one game alone, the editor hidden until Advanced mode.
      const gameMode = page.locator("[data-game-mode-button]");
      await gameMode.click();
      await page.getByRole("menuitem", { name: "Quake III" }).click();
      await page.getByRole("button", { name: "Quake III only" }).waitFor();
      // The closing menu gives the focus back to its button 10 ms later, which would take a key
      // meant for another control: the test goes on once the focus is back.
      await page.getByRole("menu").waitFor({ state: "hidden" });
      await expect.poll(() => gameMode.evaluate((b) => b === document.activeElement)).toBe(true);
      await expect.poll(() => page.locator("[data-editor]").count()).toBe(0);
      await page.getByRole("switch", { name: "Advanced mode" }).press("Space");
      await expect.poll(() => page.locator("[data-app]").count()).toBe(1);
      mkdirSync(resultsDir, { recursive: true });
      await page.screenshot({ path: join(resultsDir, "vexa_vpn_settings-game-mode-1600x972.png") });
    });

    describe("with a split-tunnel callout driver that never registers", () => {
      test.override({
        vexaPrepare: async ({}, use) =>
          use((root: string) => {
            vpnNetwork()(root);
            mkdirSync(join(root, "drivers"), { recursive: true });
            writeFileSync(join(root, "drivers/ZorurododiSplitTunnel.json"), JSON.stringify({ never_register: true }));
          }),
      });

      test("an application in the list gets the driver time-out with Try again", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const page = await context.newPage();
        const bridge = await routeBridge(page);
        prepareRoot(vexaApp.root);
        await openSignedIn(page, vexaApp, accountServices);
        await connectTunnel(page, vexaApp.root);
        await page.locator('[data-card="Exclude"]').click();
        await expect.poll(() => bridge.invocations("update_split_tunnel").length, { timeout: 30000 }).toBe(1);
        await expect
          .poll(() => page.getByRole("button", { name: "Add Application" }).isEnabled(), { timeout: 60000 })
          .toBe(true);

        // Quake III from the catalogue: the service cannot add its callout filters and gives up.
        await page.getByRole("button", { name: "Add Application" }).click();
        const picker = page.locator("[data-picker]");
        await picker.getByRole("textbox", { name: "Search applications..." }).fill("quake3");
        await picker.locator("[data-app-row]").filter({ hasText: "quake3.exe" }).click({ timeout: 30000 });
        await expect.poll(() => bridge.invocations("update_split_tunnel").length, { timeout: 30000 }).toBe(2);
        const error = page.locator("[data-apply-error]");
        // The service's retries take their course (about half a minute) before it answers.
        await error
          .getByText("Split tunnel driver initialization timed out. Please try again.")
          .waitFor({ timeout: 120000 });
        await error.getByRole("button", { name: "Try again" }).click();
        await expect.poll(() => bridge.invocations("update_split_tunnel").length, { timeout: 30000 }).toBe(3);
      });
    });
  },
);
