// The personalise page's tool panels against the real VEXA.exe and vexa_service.exe on a fresh
// installed root: startup apps registered with reg.exe, switched off (the approval value read back
// with reg.exe), their details, a machine item without the service and an item deleted after the
// list was read; screenshots at 1600x972.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, repoDir, resultsDir, test } from "./harness";

const version = /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";
const bin = join(repoDir, "build/bin");
const userRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const machineRun = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const userApproved = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

const tool = (root: string, name: string, args: string[]) =>
  execFileSync(join(bin, name), args, { env: { ...process.env, VEXA_HOST_ROOT: root }, encoding: "utf8" });
const addRun = (root: string, key: string, name: string, command: string) =>
  tool(root, "reg.exe", ["add", key, "/v", name, "/t", "REG_SZ", "/d", command, "/f"]);

// The bytes of a REG_BINARY value as reg.exe prints them ("03000000..."), or null when absent.
function regBinary(root: string, key: string, value: string): string | null {
  try {
    return /REG_BINARY\s+([0-9A-F]*)/i.exec(tool(root, "reg.exe", ["query", key, "/v", value]))?.[1] ?? null;
  } catch {
    return null;
  }
}

async function openStartupApps(open: (path: string, label: string) => Promise<Page>): Promise<Page> {
  const page = await open("/personalize", "main");
  await page.locator('[data-category-grid] [data-home-row="startupApps"]').click({ timeout: 30000 });
  await page.locator("[data-startup-panel]").waitFor();
  return page;
}
const row = (page: Page, id: string) => page.locator(`[data-startup-id="${id}"]`);
const invokeIn = (page: Page, cmd: string, args: Record<string, unknown>) =>
  page.evaluate(([c, a]) => globalThis.__VEXA_BRIDGE__!.invoke(c as string, a as Record<string, unknown>), [cmd, args] as const);

describe.skipIf(!hasVexaExe)(`personalise tool panels, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`, () => {
  describe("startup apps with the service", () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      vexaPrepare: async ({}, use) =>
        use((root: string) => {
          addRun(root, userRun, "Foo", "C:\\Tools\\foo.exe /tray");
          addRun(root, userRun, "Bar", "C:\\Tools\\bar.exe");
        }),
    });

    test("a Run value shows under Just you; off writes its approval value; details name the Run key; a deleted item is refused and dropped", async ({ vexaApp }) => {
      const root = vexaApp.root;
      const page = await openStartupApps(vexaApp.open);
      const mine = page.locator('[data-startup-card="currentUser"]');
      await mine.locator('[data-startup-id="user-run:Foo"]').waitFor({ timeout: 30000 });
      expect(await mine.locator("h3").textContent()).toBe("Just you");
      expect(await row(page, "user-run:Foo").textContent()).toContain("File missing");

      const foo = page.getByRole("switch", { name: "Foo", exact: true });
      expect(await foo.isChecked()).toBe(true);
      await foo.click();
      await expect.poll(() => regBinary(root, userApproved, "Foo")).toMatch(/^03/);
      await expect.poll(() => foo.isDisabled()).toBe(false);
      expect(await foo.isChecked()).toBe(false);

      await page.getByRole("button", { name: "Details for Foo" }).click();
      const dialog = page.getByRole("dialog", { name: "Foo" });
      const facts = await dialog.locator("dl").textContent();
      expect(facts).toContain("Registered inRun key in the registry");
      expect(facts).toContain("StatusTurned off");
      expect(facts).toContain("LocationHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
      await dialog.getByRole("button", { name: "Close" }).first().click();
      await dialog.waitFor({ state: "hidden" });

      tool(root, "reg.exe", ["delete", userRun, "/v", "Bar", "/f"]);
      await page.getByRole("switch", { name: "Bar", exact: true }).click();
      await page.getByText("That startup app is no longer registered. Reload the list and try again.").first().waitFor({ timeout: 30000 });
      await expect.poll(() => row(page, "user-run:Bar").count()).toBe(0);
      expect(await row(page, "user-run:Foo").count()).toBe(1);
      await expect.poll(() => vexaApp.log()).toContain("failed to set startup app user-run:Bar");
    });
  });

  describe("startup apps without the service", () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      // The service control manager cannot start the service: the program never connects.
      vexaPrepare: async ({}, use) =>
        use((root: string) => {
          tool(root, "sc.exe", ["config", "VEXAService", "binPath=", join(bin, "missing_service.exe")]);
          addRun(root, machineRun, "Tool", "C:\\Tools\\tool.exe");
          addRun(root, userRun, "Mine", "C:\\Tools\\mine.exe");
        }),
    });

    test("a machine item's switch is disabled, the note shows and its details name the service", async ({ vexaApp }) => {
      const page = await openStartupApps(vexaApp.open);
      await page.locator('[data-startup-card="allUsers"] [data-startup-id="machine-run:Tool"]').waitFor({ timeout: 30000 });
      expect((await invokeIn(page, "list_startup_items", {}) as { serviceConnected: boolean }).serviceConnected).toBe(false);
      expect(await page.getByRole("switch", { name: "Tool", exact: true }).isDisabled()).toBe(true);
      expect(await page.getByRole("switch", { name: "Mine", exact: true }).isDisabled()).toBe(false);
      expect(await page.locator("[data-service-note]").textContent()).toBe(
        "The VEXA background service is not connected, so apps that start for everyone on this PC cannot be changed.",
      );
      await page.getByRole("button", { name: "Details for Tool" }).click();
      expect(await page.getByRole("dialog", { name: "Tool" }).locator("[data-warning]").allTextContents()).toContain(
        "Changing this app's startup setting requires the VEXA background service, which is not connected.",
      );
    });
  });

  describe("screenshots", () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      vexaPrepare: async ({}, use) =>
        use((root: string) => {
          addRun(root, userRun, "Discord", "C:\\Users\\Player\\AppData\\Local\\Discord\\Update.exe --processStart Discord.exe");
          addRun(root, userRun, "Steam", "\"C:\\Program Files (x86)\\Steam\\steam.exe\" -silent");
          addRun(root, machineRun, "RtkAudUService", "C:\\Windows\\System32\\RtkAudUService64.exe");
        }),
    });

    test("Startup apps at 1600x972", async ({ vexaApp }) => {
      const page = await openStartupApps(vexaApp.open);
      await page.locator('[data-startup-id="machine-run:RtkAudUService"]').waitFor({ timeout: 30000 });
      mkdirSync(resultsDir, { recursive: true });
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity));
      await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))));
      await page.screenshot({ path: join(resultsDir, "personalize-real-startup-dark-1600x972.png") });
    });
  });
});
