// The live boost dashboard against the real VEXA.exe and service on a fresh root posed as an
// 8-core, 16-thread AMD part with two CCDs: test services under the names WSearch and Spooler
// (scm_test_service.exe), a copy of /bin/sleep running as C:\x\chrome.exe, and copies running as
// C:\Games\BlackDesert64.exe and C:\Games\quake3.exe. The installed-games list is not in the
// program yet: the bridge routing answers it. The CPU is posed before the program starts, so the
// core director has a recommended profile for Black Desert. Test services and games end with their test.
import { join } from "node:path";
import { afterEach, describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, resultsDir, servicePid, test } from "./harness";
import { completedSetup } from "./liveBoostSteps";
import {
  bin,
  dashboardWithServices,
  end,
  endStarted,
  invokeIn,
  poseCpu,
  run,
  text,
  tool,
  version,
} from "./liveBoostHost";

afterEach(endStarted);

describe.skipIf(!hasVexaExe)(
  `live boost dashboard, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    test.override({
      vexaPrepare: async ({}, use) => use((root: string) => poseCpu(root)),
      vexaStores: {
        release_notes: { lastSeenVersion: version },
        live_boost: completedSetup,
      },
    });

    test("no game, two games running, both closed, and switched off", async ({ context, vexaApp }) => {
      const root = vexaApp.root;
      run(root, "C:\\x\\chrome.exe");
      const { page, bridge } = await dashboardWithServices(context, vexaApp);
      await invokeIn(page, "set_flag", { key: "windowsStartup", flag: true });

      await text(page, "Ready to boost your games");
      expect(await page.locator("[data-status]").innerText()).toContain("On");
      await text(page, "0 detected");
      await text(page, "Idle. No services are paused right now.");
      await text(page, "Idle. No background processes are isolated right now.");
      await text(page, "2 games");
      await page.getByRole("button", { name: "Expand supported games" }).first().click();
      await text(page, "Core Director profiles");
      await text(page, "Compatible games");

      // The game is detected, Service Control pauses both services while it runs and the core director
      // puts the recommended CPU sets of the posed part in place.
      const desert = run(root, "C:\\Games\\BlackDesert64.exe");
      const card = page.locator("[data-game]").filter({ hasText: "Black Desert" });
      await card.waitFor({ timeout: 30000 });
      await text(page, "2 services paused");
      const services = await page.locator('[data-card="service-control"]').innerText();
      expect(services).toContain("WSearch");
      expect(services).toContain("Spooler");
      expect(await page.locator("[data-bar-state]").getAttribute("data-bar-state")).toMatch(
        /^(boosting|backgroundControl)$/,
      );
      await expect
        .poll(() => card.locator("[data-status-line]").innerText(), { timeout: 30000 })
        .toBe("VEXA Recommended · CPU sets");
      const isolation = page.locator('[data-card="background-isolation"]');
      // Background Isolation limits the running chrome.exe to the cores the game is not using.
      await expect.poll(() => isolation.innerText(), { timeout: 30000 }).toContain("1 background process isolated");
      expect(await isolation.innerText()).toMatch(/\bchrome\b/);

      const quake = run(root, "C:\\Games\\quake3.exe");
      const banner = page.locator('[data-warning="LIVE_BOOST_NO_RECOMMENDED_PROFILE_BACKGROUND_CONTROL_ACTIVE"]');
      await banner.waitFor({ timeout: 30000 });
      expect(await banner.count()).toBe(1);
      expect(await banner.innerText()).toMatch(
        /profile for Quake III on your CPU yet, but Background Control is still active\. You can create a custom override\./,
      );
      await page.screenshot({ path: join(resultsDir, "vexa_live_boost-dashboard-two-games-1600x972.png") });

      // The tear-down is seen as the page shows it: the bar releasing with its spinner beside the
      // closed games' cards saying "Closing…". It lasts as long as the service takes to give back
      // (a quarter of a second at the least), which may be over before a step after it looks.
      await page.evaluate(() => {
        const w = window as unknown as { __closingSeen?: boolean };
        w.__closingSeen = false;
        const observer = new MutationObserver(() => {
          const status = document.querySelector('[data-view="dashboard"][data-bar-state="releasing"] [data-status]');
          const spinning = status?.textContent?.includes("Releasing") && status.querySelector("[data-spinner]");
          const cards = [...document.querySelectorAll("[data-game]")];
          if (spinning && cards.some((c) => c.textContent?.includes("Closing…"))) {
            w.__closingSeen = true;
            observer.disconnect();
          }
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
      });
      await Promise.all([end(desert), end(quake)]);
      // Both cards say what they gave back, each for a few seconds only.
      const released = Promise.all([text(page, "Services restored."), text(page, "Background processes released.")]);
      await expect
        .poll(() => page.evaluate(() => (window as unknown as { __closingSeen?: boolean }).__closingSeen))
        .toBe(true);
      await page.screenshot({ path: join(resultsDir, "vexa_live_boost-dashboard-releasing-1600x972.png") });
      await released;
      await text(page, "Ready to boost your games");

      await page.getByRole("switch", { name: "Toggle Zuzi Vizur" }).click({ force: true });
      await text(page, "Zuzi Vizur is paused");
      expect(await page.locator("[data-status]").innerText()).toContain("Off");
      await page.getByRole("button", { name: "Re-run setup" }).click();
      await page.getByRole("heading", { name: "Update Zuzi Vizur setup" }).waitFor();
    });

    test("a start fault on Spooler keeps it paused with the retry texts; a failing rescan shows its text and keeps the list", async ({
      context,
      vexaApp,
    }) => {
      const root = vexaApp.root;
      const { page, bridge } = await dashboardWithServices(context, vexaApp);

      const quake = run(root, "C:\\Games\\quake3.exe");
      await text(page, "2 services paused");
      // Spooler's image is gone when the service restores it.
      tool(root, "sc.exe", ["config", "Spooler", "binPath=", `${bin}/missing_service.exe --name Spooler`]);
      await end(quake);
      await text(page, "Some services could not be restored automatically.");
      const card = await page.locator('[data-card="service-control"]').innerText();
      expect(card).toContain("Still paused:");
      expect(card).toContain("Spooler");
      expect(card).not.toContain("WSearch");
      // The bar keeps its tear-down (at most a minute) while the restore fails; a dashboard opened
      // now shows the retry at once.
      await page.reload();
      await text(page, "VEXA will keep trying to restore these services.");
      expect(await page.locator("[data-bar-state]").getAttribute("data-bar-state")).toBe("releasing");

      await text(page, "2 games");
      bridge.failTo("refresh_installed_apps_cache", "the installed-apps catalogue is busy");
      await page.getByRole("button", { name: "Reload supported games" }).click();
      await text(page, "the installed-apps catalogue is busy");
      await text(page, "Quake III");
      expect(
        await page.getByRole("button", { name: "Collapse supported games" }).first().getAttribute("aria-expanded"),
      ).toBe("true");
    });

    test("a service that ends and cannot restart: the cards keep their last state", async ({ context, vexaApp }) => {
      const root = vexaApp.root;
      const { page } = await dashboardWithServices(context, vexaApp);
      run(root, "C:\\Games\\quake3.exe");
      await text(page, "2 services paused");
      // Its image is gone for the service control manager, so the service stays down.
      tool(root, "sc.exe", ["config", "VEXAService", "binPath=", `${bin}/missing_service.exe`]);
      process.kill(servicePid({ ...process.env, VEXA_HOST_ROOT: root }), "SIGKILL");
      await expect.poll(() => invokeIn(page, "get_service_connection_status", {}), { timeout: 30000 }).toBe(false);
      await text(page, "Service Disconnected - Reconnecting...");
      const card = await page.locator('[data-card="service-control"]').innerText();
      expect(card).toContain("2 services paused");
      expect(card).toContain("Spooler");
      await text(page, "Quake III");
    });
  },
);
