// Custom Background Control presets against the real VEXA.exe and service on a fresh root posed as
// an 8-core, 16-thread AMD part with two CCDs (core n holds logical processors 2n-2 and 2n-1;
// CPU set ids are 256 + the processor): a preset made on the Advanced view's tab is what the
// service applies to a running app while a game runs on its stored override, the running-app
// picker lists the root's processes, and unreadable cores are named in the editor. Processes run
// as copies of /bin/sleep on the test's root.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, describe, expect } from "vitest";
import { presetDefinitionsMismatch } from "../../src/contract/app_records";
import { hasVexaExe, noVexaReason, resultsDir, test } from "./harness";
import { endStarted, invokeIn, openDashboard, poseCpu, run, text, tool, version } from "./liveBoostHost";
import { completedSetup, wizardServicePresets } from "./liveBoostSteps";

afterEach(endStarted);

const installed = [{ name: "Darksiders 2", full_path: "C:\\Games\\darksiders2.exe", category: "game", icon: null }];

const storeFile = (root: string) =>
  join(root, "drives/C/Users", userInfo().username, "AppData/Local/com.vexa-digital-llc.vexa/stores/live_boost.json");
const storedState = (root: string): Record<string, unknown> =>
  existsSync(storeFile(root))
    ? ((JSON.parse(readFileSync(storeFile(root), "utf8")) as { state?: Record<string, unknown> }).state ?? {})
    : {};

// The CPU set ids of a process, as the host holds them.
const cpuSetsOf = (root: string, pid: number): number[] => {
  const line = tool(root, "vexa_host.exe", ["cpu-binding", String(pid)]);
  const list = /cpu_sets=([0-9,]*)/.exec(line)?.[1] ?? "";
  return list === "" ? [] : list.split(",").map(Number);
};

const section = (page: Page, name: string) => page.getByRole("region", { name, exact: true });
const editor = (page: Page) => page.getByRole("dialog", { name: /custom preset$/ });

async function backgroundControlTab(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Advanced", exact: true }).click();
  await page.getByRole("tab", { name: "Background Control" }).click();
  await page.locator('[data-tab="background-control"]').waitFor({ timeout: 30000 });
}

describe.skipIf(!hasVexaExe)(
  `live boost custom presets, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    test.override({
      vexaPrepare: async ({}, use) => use((root: string) => poseCpu(root)),
      vexaStores: {
        release_notes: { lastSeenVersion: version },
        // Darksiders 2 runs on processors 0 and 1 by a stored override.
        live_boost: { ...completedSetup, customProfilesByGameId: { darksiders2: { maskKind: "cpu_set", mask: "3" } } },
      },
    });

    test("an isolation preset on cores 5-8 limits its app while the game runs on processors 0-1; a Service Control preset refuses Winmgmt", async ({
      context,
      vexaApp,
    }) => {
      const root = vexaApp.root;
      const app = run(root, "C:\\Capture\\streamcap.exe");
      const { page } = await openDashboard(context, vexaApp, installed);
      // The program's preset definitions are what the editor's reader accepts.
      expect(
        presetDefinitionsMismatch(await invokeIn(page, "get_background_control_preset_definitions", {})),
      ).toBeNull();
      await backgroundControlTab(page);
      await text(page, "No custom isolation presets yet.");
      await text(page, "No custom service control presets yet. Create one to pause your own service list.");

      await section(page, "Background Isolation presets").getByRole("button", { name: "New preset" }).click();
      const dialog = editor(page);
      await dialog.getByRole("heading", { name: "New custom preset" }).waitFor();
      await dialog.getByRole("button", { name: "Save preset" }).click();
      await dialog.getByText("Enter a name for this preset.").waitFor();
      await dialog.getByRole("textbox", { name: "Custom preset name" }).fill("Streaming");
      const field = dialog.getByRole("textbox", { name: "Add a process name" });
      await field.fill("streamcap.exe");
      await field.press("Enter");
      // The cores come from the service's thread status of the posed part.
      await dialog.getByText("Choose cores", { exact: true }).click();
      await dialog.getByText("Select at least one core to save.").waitFor({ timeout: 30000 });
      await dialog.getByRole("button", { name: "Save preset" }).click();
      await dialog.getByText("Select at least one core to save.").waitFor();
      await dialog.getByRole("button", { name: "Select half" }).click();
      await dialog.getByText("4 of 8 cores selected").waitFor();
      await dialog.getByRole("button", { name: "Save preset" }).click();
      await dialog.waitFor({ state: "detached" });
      await section(page, "Background Isolation presets").getByText("1 process · 0 services").waitFor();
      await expect.poll(() => storedState(root).backgroundIsolationPreset, { timeout: 30000 }).toMatch(/^custom:/);
      const id = String(storedState(root).backgroundIsolationPreset).slice("custom:".length);
      expect((storedState(root).customIsolationPresetsById as Record<string, unknown>)[id]).toMatchObject({
        name: "Streaming",
        processes: ["streamcap.exe"],
        cpuCoreAnchors: [8, 10, 12, 14],
      });

      await section(page, "Service Control presets").getByRole("button", { name: "New preset" }).click();
      const services = editor(page);
      const serviceField = services.getByRole("textbox", { name: "Add a service name" });
      await serviceField.fill("Winmgmt");
      await serviceField.press("Enter");
      await services.getByText("Zuzi Vizur skips the protected service target Winmgmt.").waitFor();
      await serviceField.fill("Fax");
      await serviceField.press("Enter");
      await services.getByRole("textbox", { name: "Custom preset name" }).fill("Quiet printing");
      await services.getByRole("button", { name: "Save preset" }).click();
      await services.waitFor({ state: "detached" });
      await section(page, "Service Control presets").getByText("1 service", { exact: true }).waitFor();
      await expect.poll(() => storedState(root).serviceOptimizerProfile, { timeout: 30000 }).toMatch(/^custom:/);
      const serviceId = String(storedState(root).serviceOptimizerProfile).slice("custom:".length);
      expect((storedState(root).customServiceControlPresetsById as Record<string, unknown>)[serviceId]).toMatchObject({
        name: "Quiet printing",
        services: ["Fax"],
      });
      await page.screenshot({ path: join(resultsDir, "vexa_live_boost-background-control-presets-1600x972.png") });

      // The game on its override, the isolated app on the preset's cores (processors 8-15).
      await page.getByRole("button", { name: "Back to dashboard" }).click();
      const game = run(root, "C:\\Games\\darksiders2.exe");
      await page.locator("[data-game]").filter({ hasText: "Darksiders 2" }).waitFor({ timeout: 30000 });
      await expect.poll(() => cpuSetsOf(root, game.pid!), { timeout: 30000 }).toEqual([256, 257]);
      await expect.poll(() => cpuSetsOf(root, app.pid!).length, { timeout: 30000 }).toBeGreaterThan(0);
      const isolated = cpuSetsOf(root, app.pid!);
      expect(
        isolated.every((cpuSet) => cpuSet >= 264 && cpuSet <= 271),
        isolated.join(","),
      ).toBe(true);
    });

    test("the dashboard's manager: the preset in use, the running-app picker, unreadable cores, deleting it; the wizard's manager", async ({
      context,
      vexaApp,
    }) => {
      const root = vexaApp.root;
      // Two copies: one name in the picker.
      run(root, "C:\\Tools\\wordpad.exe");
      run(root, "C:\\Tools\\wordpad.exe");
      const { page, bridge } = await openDashboard(context, vexaApp, installed);
      bridge.replyTo("check_game_mode_enabled", true);
      await backgroundControlTab(page);
      await section(page, "Background Isolation presets").getByRole("button", { name: "New preset" }).click();
      const created = editor(page);
      await created.getByRole("textbox", { name: "Custom preset name" }).fill("Streaming");
      await created.getByRole("button", { name: "Save preset" }).click();
      await created.waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Back to dashboard" }).click();

      const card = page.locator('[data-card="background-isolation"]');
      await card.getByText("Preset: Streaming").waitFor({ timeout: 30000 });
      await card.getByRole("button", { name: "Manage isolation presets" }).click();
      const manager = page.getByRole("dialog", { name: "Custom isolation presets" });
      await manager.getByText("Selected").waitFor();
      expect(await manager.getByRole("button", { name: /^Use preset/ }).count()).toBe(0);

      await manager.getByRole("button", { name: "Edit custom preset Streaming" }).click();
      const dialog = editor(page);
      await dialog
        .getByRole("region", { name: "Apps to isolate" })
        .getByRole("button", { name: "Choose a running app" })
        .click();
      await dialog.getByRole("textbox", { name: "Search running processes…" }).waitFor();
      const items = dialog.locator("[data-picker] [role=listitem]");
      // The service names processes by their key; two copies are one row.
      await expect.poll(() => items.filter({ hasText: /^wordpad$/ }).count(), { timeout: 30000 }).toBe(1);
      await dialog.getByRole("textbox", { name: "Search running processes…" }).fill("WORDPAD");
      await items.filter({ hasText: /^wordpad$/ }).click();
      expect(
        await dialog
          .getByRole("region", { name: "Apps to isolate" })
          .locator("[data-chip]")
          .evaluateAll((els) => els.map((e) => e.getAttribute("data-chip"))),
      ).toEqual(["wordpad"]);
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });

      // The service cannot read the CPU sets: the editor asks for Automatic and saves nothing.
      mkdirSync(join(root, "faults"), { recursive: true });
      writeFileSync(join(root, "faults/cpu_sets.system_information"), "31\n");
      try {
        await manager.getByRole("button", { name: "New preset" }).click();
        const unreadable = editor(page);
        await unreadable.getByRole("textbox", { name: "Custom preset name" }).fill("Nowhere");
        await unreadable.getByText("Choose cores", { exact: true }).click();
        await unreadable
          .getByText("CPU cores are unavailable. Choose Automatic to save this preset.")
          .waitFor({ timeout: 30000 });
        await unreadable.getByRole("button", { name: "Save preset" }).click();
        await unreadable.getByText("CPU cores are unavailable. Choose Automatic to save this preset.").waitFor();
        expect(Object.keys(storedState(root).customIsolationPresetsById as object)).toHaveLength(1);
        await unreadable.getByRole("button", { name: "Cancel" }).click();
        await unreadable.waitFor({ state: "detached" });
      } finally {
        rmSync(join(root, "faults/cpu_sets.system_information"), { force: true });
      }

      await manager.getByRole("button", { name: "Delete custom preset Streaming" }).click();
      const confirm = page.getByRole("dialog", { name: 'Delete preset "Streaming"?' });
      await confirm.getByRole("button", { name: "Delete preset" }).click();
      await confirm.waitFor({ state: "detached" });
      await manager.getByRole("button", { name: "Close" }).last().click();
      await card.getByText("Preset: Standard").waitFor({ timeout: 30000 });
      await expect.poll(() => storedState(root).backgroundIsolationPreset, { timeout: 30000 }).not.toMatch(/^custom:/);
      expect(storedState(root).customIsolationPresetsById).toEqual({});

      const serviceManager = await wizardServicePresets(page);
      await serviceManager.getByRole("button", { name: "New preset" }).waitFor();
      expect(await serviceManager.getByRole("button", { name: /^Use preset/ }).count()).toBe(0);
    });
  },
);
