// The settings frame and the software settings page against the real VEXA.exe and service on a
// fresh root: the tray switches start and stop the real main tray (the host's tray records), the
// start-with-Windows switch writes the Run value (read back with reg.exe), the background-service
// switch follows the real service, the update channels come from the account API fake's public
// flags, and the export goes through the host's scripted save dialog. Every invocation is read
// off the page's bridge socket.
import { execFileSync } from "node:child_process";
import {
  appendFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { tmpdir, userInfo } from "node:os";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, repoDir, resultsDir, routeBridge, servicePid, type VexaApp } from "./harness";
import { footer, recordFooterDelay, watchFooter } from "./settingsSteps";
import { hasFakeServices, signIn, test } from "./signIn";

type Bridge = Awaited<ReturnType<typeof routeBridge>>;

const user = userInfo().username;
const tool = (root: string, name: string, args: string[]) =>
  execFileSync(join(repoDir, "build/bin", name), args, {
    env: { ...process.env, VEXA_HOST_ROOT: root },
    encoding: "utf8",
  });
const invokeIn = (page: Page, cmd: string, args: Record<string, unknown> = {}) =>
  page.evaluate(([c, a]) => globalThis.__VEXA_BRIDGE__!.invoke(c, a), [cmd, args] as const);
const option = (page: Page, key: string) =>
  invokeIn(page, "load_options").then((o) => (o as Record<string, unknown>)[key]);
const trayRecord = (root: string) => join(root, "desktop/trays/main_tray_app.json");
const switchOf = (page: Page, name: string) => page.getByRole("switch", { name, exact: true });
// The input sits under the switch's track, which takes the pointer as it does for a user.
const flip = (page: Page, name: string) => switchOf(page, name).click({ force: true });
const toast = (page: Page, text: string) => page.getByText(text, { exact: true }).waitFor({ timeout: 20000 });
const tabTexts = (page: Page) =>
  page
    .getByRole("radiogroup", { name: "Settings sections" })
    .getByRole("radio")
    .evaluateAll((els) => els.map((e) => (e.closest("label") ?? e.parentElement)?.textContent));
const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

// The main window on `path` with its bridge routed, once the software page's last card is there.
async function openSettings(
  app: VexaApp,
  context: BrowserContext,
  path = "/settings/software",
): Promise<{ page: Page; bridge: Bridge }> {
  const page = await context.newPage();
  const bridge = await routeBridge(page);
  await app.open(path, "main", page);
  await page.getByRole("button", { name: "Export data" }).waitFor({ timeout: 30000 });
  return { page, bridge };
}

const connected = (page: Page) =>
  expect.poll(() => invokeIn(page, "get_service_connection_status"), { timeout: 30000 }).toBe(true);

// The fake's answers to the public feature flags, the same for every fetch of a run.
const flagAnswers = (status: number, flags: string[]) =>
  Array.from({ length: 20 }, () => ({
    status,
    body: status === 200 ? JSON.stringify({ flags }) : '{"error":"unavailable"}',
  }));

const ready = hasVexaExe && hasFakeServices;

describe.skipIf(!ready)(
  `settings against the real VEXA.exe${ready ? "" : ` (skipped: ${noVexaReason} or fake_services.exe)`}`,
  { timeout: 180000 },
  () => {
    test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

    test("signed out: /settings is the software page with two tabs, /settings/account selects Software, the footer names the dev build", async ({
      context,
      vexaApp,
    }) => {
      const page = await context.newPage();
      await watchFooter(page);
      const bridge = await routeBridge(page);
      await vexaApp.open("/settings", "main", page);
      await page.getByRole("button", { name: "Export data" }).waitFor({ timeout: 30000 });
      await expect.poll(() => tabTexts(page)).toEqual(["Software", "Customization"]);
      await expect
        .poll(() => footer(page).textContent())
        .toMatch(new RegExp(`^Version ${version.replace(/\./g, "\\.")}•Built on [^—•]+•Branch [^—•]+•Debug build$`));
      await recordFooterDelay(page, "vexa_settings_footer_after_build_info_ms");

      // The frame stays mounted across its tabs: no second build-info request.
      const buildInfoRequests = bridge.sent("get_build_info");
      await page.getByRole("radiogroup", { name: "Settings sections" }).getByText("Customization").click();
      await page.getByRole("button", { name: /Customization guide/ }).waitFor({ timeout: 20000 });
      expect(await page.getByRole("radio", { name: "Customization", exact: true }).isChecked()).toBe(true);
      expect(bridge.sent("get_build_info")).toBe(buildInfoRequests);

      await vexaApp.open("/settings/account", "main", page);
      await page.getByRole("heading", { name: "Account" }).waitFor({ timeout: 20000 });
      await expect.poll(() => page.getByRole("radio", { name: "Software", exact: true }).isChecked()).toBe(true);
    });

    test("screenshots of /settings/software at 1600x972, dark and light, signed out and signed in", async ({
      browser,
      context,
      vexaApp,
      accountServices,
    }) => {
      mkdirSync(resultsDir, { recursive: true });
      const { page } = await openSettings(vexaApp, context);
      const settled = async (p: Page) => {
        await expect.poll(() => footer(p).textContent()).toContain(`Version ${version}`);
        // The refresh button is enabled once the channels are known.
        await expect
          .poll(() => p.getByRole("button", { name: "Refresh update channels" }).isDisabled(), { timeout: 20000 })
          .toBe(false);
        await p.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
      };
      await settled(page);
      await page.screenshot({ path: join(resultsDir, "vexa_settings_software-signed-out-dark-1600x972.png") });

      const lightContext = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: "light" });
      try {
        const light = await lightContext.newPage();
        await light.addInitScript(() => localStorage.setItem("data-theme", "light"));
        await vexaApp.open("/settings/software", "main", light);
        await light.getByRole("button", { name: "Export data" }).waitFor({ timeout: 30000 });
        expect(await light.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("light");
        await settled(light);
        await light.screenshot({ path: join(resultsDir, "vexa_settings_software-signed-out-light-1600x972.png") });

        await vexaApp.open("/", "main", page);
        await signIn(vexaApp, page, accountServices);
        await vexaApp.open("/settings/software", "main", page);
        await page.getByRole("button", { name: "Export data" }).waitFor({ timeout: 30000 });
        await expect
          .poll(() => tabTexts(page), { timeout: 20000 })
          .toEqual(["Account", "Software", "Customization", "VPN"]);
        await settled(page);
        await page.screenshot({ path: join(resultsDir, "vexa_settings_software-signed-in-dark-1600x972.png") });
        await vexaApp.open("/settings/software", "main", light);
        await expect
          .poll(() => tabTexts(light), { timeout: 20000 })
          .toEqual(["Account", "Software", "Customization", "VPN"]);
        await settled(light);
        await light.screenshot({ path: join(resultsDir, "vexa_settings_software-signed-in-light-1600x972.png") });
      } finally {
        await lightContext.close();
      }
    });

    test("tray: the switches start and stop the real main tray, writing their options first", async ({
      context,
      vexaApp,
    }) => {
      const { page, bridge } = await openSettings(vexaApp, context);
      const record = trayRecord(vexaApp.root);
      await expect.poll(() => existsSync(record), { timeout: 20000 }).toBe(true);

      // Starting minimised needs the icon, which is on: only the option changes.
      await flip(page, "Start minimized to tray");
      await expect.poll(() => option(page, "startMinimized")).toBe(true);
      // The icon off while starting minimised turns both off and stops the tray.
      await flip(page, "Tray icon");
      await expect.poll(() => existsSync(record), { timeout: 20000 }).toBe(false);
      expect(await option(page, "trayIcon")).toBe(false);
      expect(await option(page, "startMinimized")).toBe(false);
      expect(await switchOf(page, "Start minimized to tray").isDisabled()).toBe(true);

      // Minimising to tray with the icon off turns the icon on, starts the tray and locks the icon.
      await flip(page, "Minimize to tray");
      await expect.poll(() => existsSync(record), { timeout: 20000 }).toBe(true);
      expect(await option(page, "minimizeToTray")).toBe(true);
      expect(await option(page, "trayIcon")).toBe(true);
      await expect.poll(() => switchOf(page, "Tray icon").isDisabled()).toBe(true);
      expect(await switchOf(page, "Start minimized to tray").isDisabled()).toBe(false);

      // Other windows' trays (picture-in-picture) are no business of these switches.
      const mainTray = bridge.invocations("start_tray_app", "stop_tray_app").filter((i) => i.args.target === "main");
      expect(mainTray).toEqual([
        { cmd: "stop_tray_app", args: { target: "main" } },
        { cmd: "start_tray_app", args: { target: "main" } },
      ]);
    });

    test("start with Windows: a refused Run value keeps the switch off with its toast; on writes the value and the option", async ({
      context,
      vexaApp,
    }) => {
      const { page } = await openSettings(vexaApp, context);
      const faults = join(vexaApp.root, "faults");
      const refusal = join(faults, "registry.SetValue.*|vexa");
      mkdirSync(faults, { recursive: true });
      writeFileSync(refusal, "5\n");
      await flip(page, "Start on Windows startup");
      await toast(page, "Failed to update Windows startup setting. Please try again.");
      await expect.poll(() => switchOf(page, "Start on Windows startup").isDisabled()).toBe(false);
      expect(await switchOf(page, "Start on Windows startup").isChecked()).toBe(false);
      expect(await option(page, "windowsStartup")).toBe(false);

      rmSync(refusal);
      await flip(page, "Start on Windows startup");
      await expect.poll(() => option(page, "windowsStartup"), { timeout: 20000 }).toBe(true);
      expect(await switchOf(page, "Start on Windows startup").isChecked()).toBe(true);
      const run = tool(vexaApp.root, "reg.exe", [
        "query",
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
        "/v",
        "VEXA",
      ]);
      expect(run).toMatch(/VEXA\s+REG_SZ\s+"[^"]*VEXA\.exe"/);
    });

    // A service stopped through the service manager ends the program (it was not an update), so
    // the disconnection here is a killed service whose pipe the program cannot open again yet.
    test("background service: disabled while the service is away; connected again, a toggle stores the new value", async ({
      context,
      vexaApp,
    }) => {
      const { page, bridge } = await openSettings(vexaApp, context);
      await connected(page);
      const service = switchOf(page, "Enable background service");
      await expect.poll(() => service.isDisabled()).toBe(false);

      const faults = join(vexaApp.root, "faults");
      const heldOpen = join(faults, "pipe.open.vexa-service-pipe");
      mkdirSync(faults, { recursive: true });
      writeFileSync(heldOpen, "hold\n");
      const env = { ...process.env, VEXA_HOST_ROOT: vexaApp.root };
      process.kill(servicePid(env), "SIGKILL");
      await expect.poll(() => service.isDisabled(), { timeout: 20000 }).toBe(true);

      rmSync(heldOpen);
      await expect.poll(() => service.isDisabled(), { timeout: 30000 }).toBe(false);
      expect(await service.isChecked()).toBe(true);
      await flip(page, "Enable background service");
      await expect.poll(() => option(page, "backgroundService"), { timeout: 20000 }).toBe(false);
      expect(await service.isChecked()).toBe(false);
      expect(bridge.invocations("background_service_control")).toEqual([
        { cmd: "background_service_control", args: { run: false } },
      ]);
      expect(vexaApp.process.exitCode).toBe(null);
    });

    test("language and unit: Deutsch reaches main and the open VPN tray; System and Fahrenheit are stored", async ({
      context,
      vexaApp,
    }) => {
      const { page } = await openSettings(vexaApp, context);
      const tray = await vexaApp.open("/vpn_tray", "vpn_tray");
      await tray.getByRole("heading", { name: "VEXA VPN" }).waitFor({ timeout: 20000 });
      // A page behind another one gets its animation frames throttled: the menus would crawl.
      await page.bringToFront();
      await page.getByRole("button", { name: "Language System" }).click();
      await page.getByRole("menuitem", { name: "Deutsch" }).click();
      await page.waitForFunction(() => document.documentElement.lang === "de");
      await tray.waitForFunction(() => document.documentElement.lang === "de");
      await expect.poll(() => option(page, "language")).toBe("Deutsch");

      await page.getByRole("button", { name: "Sprache Deutsch" }).click();
      await page.getByRole("menuitem", { name: "System" }).click();
      await expect.poll(() => option(page, "language")).toBe("Use system language");

      await page.getByRole("button", { name: "Temperature unit Celsius" }).click();
      await page.getByRole("menuitem", { name: "Fahrenheit" }).click();
      await expect.poll(() => option(page, "temperatureUnit")).toBe("f");
      await page.getByRole("button", { name: "Temperature unit Fahrenheit" }).waitFor();
    });

    describe("update channel", () => {
      test.override({
        accountScript: { answers: { feature_flags: flagAnswers(200, ["beta-ui", "desktop-branch-early-access"]) } },
      });
      test("the public flag adds Early Access; choosing it publishes the selected_branch file", async ({
        context,
        vexaApp,
      }) => {
        const { page } = await openSettings(vexaApp, context);
        await page.getByRole("button", { name: /^Update channel / }).click();
        const entries = page.getByRole("menu").getByRole("menuitem");
        await expect
          .poll(() => entries.allTextContents(), { timeout: 20000 })
          .toEqual(expect.arrayContaining(["Stable", "Nightly", "Early Access"]));
        expect((await entries.allTextContents()).slice(0, 3)).toEqual(["Stable", "Nightly", "Early Access"]);
        await page.getByRole("menuitem", { name: "Early Access" }).click();
        const published = join(vexaApp.root, "drives/C/Users", user, "AppData/Local/VexaDigital/selected_branch");
        await expect
          .poll(() => (existsSync(published) ? readFileSync(published, "utf8") : null), { timeout: 20000 })
          .toBe("desktop-branch-early-access");
        await page.getByRole("button", { name: "Update channel Early Access" }).waitFor();
      });
    });

    describe("update channel refresh", () => {
      test.override({ accountScript: { answers: { feature_flags: flagAnswers(500, []) } } });
      test("the fake answering 500 to a refresh shows the refresh toast", async ({ context, vexaApp }) => {
        const { page, bridge } = await openSettings(vexaApp, context);
        const refresh = page.getByRole("button", { name: "Refresh update channels" });
        await expect.poll(() => refresh.isDisabled(), { timeout: 20000 }).toBe(false);
        const before = bridge.sent("get_public_feature_flags");
        await refresh.click();
        await toast(page, "Failed to refresh update channels. Please try again.");
        expect(bridge.sent("get_public_feature_flags")).toBe(before + 1);
        await expect.poll(() => vexaApp.log()).toContain("Failed to refresh update channels: ");
      });
    });

    test("export: the save dialog as asked; a chosen Desktop path is exported, a cancel sends nothing", async ({
      context,
      vexaApp,
    }) => {
      const { page, bridge } = await openSettings(vexaApp, context);
      const path = `C:\\Users\\${user}\\Desktop\\VEXA-debug.bin`;
      const file = join(vexaApp.root, "drives/C/Users", user, "Desktop/VEXA-debug.bin");
      mkdirSync(join(vexaApp.root, "desktop"), { recursive: true });
      appendFileSync(join(vexaApp.root, "desktop/dialog_answers.jsonl"), `${JSON.stringify(path)}\n`);
      const exportReplies = () =>
        page.evaluate(
          () =>
            (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter((m) => m.kind === "reply" && m.name === "export_debug_info")
              .length,
        );

      await page.getByRole("button", { name: "Export data" }).click();
      await expect.poll(exportReplies, { timeout: 20000 }).toBe(1);
      expect(bridge.invocations("export_debug_info")).toEqual([{ cmd: "export_debug_info", args: { path } }]);
      const shown = readFileSync(join(vexaApp.root, "desktop/dialogs_shown.jsonl"), "utf8")
        .trim()
        .split("\n")
        .map((l) => JSON.parse(l) as Record<string, unknown>);
      expect(shown.at(-1)).toMatchObject({
        kind: "save",
        title: "Export Debug Info",
        filters: [{ name: "Debug Info", extensions: ["bin"] }],
      });
      expect(bridge.invocations("plugin:dialog|save").at(-1)?.args).toMatchObject({
        options: { defaultPath: "VEXA-debug.bin" },
      });
      // Until the program builds its diagnostics archive the export fails, and says so.
      if (existsSync(file))
        expect(await page.getByText("Failed to export debug info. Please try again.").count()).toBe(0);
      else await toast(page, "Failed to export debug info. Please try again.");

      const lines: string[] = [];
      page.on("console", (m) => lines.push(m.text()));
      await page.getByRole("button", { name: "Export data" }).click();
      await expect.poll(() => lines).toContain("No file selected");
      expect(bridge.sent("export_debug_info")).toBe(1);
    });

    test("export: a file chosen outside the machine's drives is written there, and written again by a second export", async ({
      context,
      vexaApp,
    }) => {
      const { page, bridge } = await openSettings(vexaApp, context);
      const folder = mkdtempSync(join(tmpdir(), "vexa-export-"));
      try {
        const file = join(folder, "saved debug.bin");
        const path = `Z:${file.replaceAll("/", "\\")}`;
        mkdirSync(join(vexaApp.root, "desktop"), { recursive: true });
        for (const round of [1, 2]) {
          const before = existsSync(file) ? statSync(file).mtimeMs : 0;
          appendFileSync(join(vexaApp.root, "desktop/dialog_answers.jsonl"), `${JSON.stringify(path)}\n`);
          await page.getByRole("button", { name: "Export data" }).click();
          await expect.poll(() => bridge.sent("export_debug_info"), { timeout: 20000 }).toBe(round);
          await expect
            .poll(() => existsSync(file) && statSync(file).size > 0 && statSync(file).mtimeMs > before, {
              timeout: 20000,
            })
            .toBe(true);
        }
        expect(bridge.invocations("export_debug_info").at(-1)).toEqual({ cmd: "export_debug_info", args: { path } });
        expect(await page.getByText("Failed to export debug info. Please try again.").count()).toBe(0);
        expect(vexaApp.log()).not.toContain("failed to export debug info");
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    });
  },
);
