// Core Director overrides against the real VEXA.exe and service on a fresh root posed as an
// 8-core, 16-thread AMD part with two CCDs: an override stored from the page is what the core
// director applies to a running game (a copy of /bin/sleep as C:\Games\supermeatboy.exe, a game
// without a recommended profile, read back with `vexa_host.exe cpu-binding`). Black Desert is
// installed but not started: its recommended masks come from the core director all the same.
// The installed-games list is not in the program yet: the bridge routing answers it.
import { existsSync, readFileSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { afterEach, describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, resultsDir, test, type VexaApp } from "./harness";
import { completedSetup } from "./liveBoostSteps";
import { endStarted, openDashboard, poseCpu, run, text, tool, version } from "./liveBoostHost";

afterEach(endStarted);

const installed = [
  { name: "Black Desert", full_path: "C:\\Games\\BlackDesert64.exe", category: "game", icon: null },
  { name: "Super Meat Boy", full_path: "C:\\Games\\supermeatboy.exe", category: "game", icon: null },
];

const storeFile = (root: string) =>
  join(root, "drives/C/Users", userInfo().username, "AppData/Local/com.vexa-digital-llc.vexa/stores/live_boost.json");
const storedState = (root: string): Record<string, unknown> =>
  existsSync(storeFile(root))
    ? ((JSON.parse(readFileSync(storeFile(root), "utf8")) as { state?: Record<string, unknown> }).state ?? {})
    : {};
const storedProfiles = (root: string) =>
  storedState(root).customProfilesByGameId as Record<string, Record<string, unknown>> | undefined;

const dashboard = async (context: BrowserContext, vexaApp: VexaApp): Promise<Page> =>
  (await openDashboard(context, vexaApp, installed)).page;

const wizard = (page: Page) => page.locator("[data-override-wizard]");
const step = (page: Page, name: string) => page.locator(`[data-wizard-step="${name}"]`).waitFor({ timeout: 30000 });
const footerButton = (page: Page, name: string) => wizard(page).getByRole("button", { name, exact: true });
const row = (page: Page, key: string) => page.locator(`[data-override="${key}"]`);
const tagOf = (page: Page, key: string) => row(page, key).locator("[data-profile-tag]").innerText();
const openMenu = async (page: Page, key: string) => {
  await row(page, key).getByRole("button", { name: "Switch profile" }).click();
  return page.getByRole("menu");
};

// From "profile_choice" to the custom tab of "mask_value" as an affinity mask.
async function customAffinity(page: Page): Promise<void> {
  await wizard(page)
    .getByRole("radio", { name: /^Custom mask/ })
    .click();
  await footerButton(page, "Continue").click();
  await wizard(page)
    .getByRole("radio", { name: /^Affinity mask/ })
    .click();
  await footerButton(page, "Continue").click();
  await step(page, "mask_value");
  await wizard(page).getByText("Custom", { exact: true }).click();
}

async function advanced(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Advanced", exact: true }).click();
  await page.locator('[data-section="overrides"]').waitFor({ timeout: 30000 });
}

describe.skipIf(!hasVexaExe)(
  `live boost Core Director overrides, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    test.override({
      vexaPrepare: async ({}, use) => use((root: string) => poseCpu(root)),
      vexaStores: {
        release_notes: { lastSeenVersion: version },
        live_boost: completedSetup,
      },
    });

    test("from the banner's link to a custom affinity the core director applies; a saved mask named, renamed and removed", async ({
      context,
      vexaApp,
    }) => {
      const root = vexaApp.root;
      const page = await dashboard(context, vexaApp);
      const game = run(root, "C:\\Games\\supermeatboy.exe");
      const binding = () => tool(root, "vexa_host.exe", ["cpu-binding", String(game.pid)]).trim();

      const banner = page.locator('[data-warning^="LIVE_BOOST_NO_RECOMMENDED_PROFILE"]');
      await banner.waitFor({ timeout: 30000 });
      await banner.getByRole("button", { name: "create a custom override" }).click();
      await page.locator('[data-section="overrides"]').waitFor({ timeout: 30000 });
      const add = page.getByRole("button", { name: "Add override" });
      expect(await add.getAttribute("data-highlighted")).toBe("true");
      await add.click();
      await step(page, "select_game");
      expect(
        await wizard(page)
          .getByRole("button", { name: /Other \(running process\)/ })
          .getAttribute("data-highlighted"),
      ).toBe("true");
      expect(await add.getAttribute("data-highlighted")).toBeNull();

      await wizard(page).getByRole("radio", { name: "Super Meat Boy" }).click();
      await footerButton(page, "Continue").click();
      await step(page, "profile_choice");
      await customAffinity(page);
      await wizard(page).getByRole("button", { name: "Thread 0", exact: true }).click();
      await wizard(page).getByRole("button", { name: "Thread 1", exact: true }).click();
      await page.screenshot({ path: join(resultsDir, "vexa_live_boost-override-wizard-mask-value-1600x972.png") });
      await footerButton(page, "Continue").click();
      await step(page, "confirm");
      expect(await wizard(page).locator("[data-confirm-profile]").innerText()).toBe("Custom · Affinity · mask 0x3");
      await footerButton(page, "Save override").click();

      await expect.poll(() => tagOf(page, "supermeatboy")).toBe("Custom · Affinity");
      expect(await row(page, "supermeatboy").locator("[data-mask-label]").innerText()).toBe("0x3");
      await expect
        .poll(() => storedProfiles(root), { timeout: 20000 })
        .toEqual({ supermeatboy: { maskKind: "affinity", mask: "3" } });
      // The core director applies the stored override to the running game.
      await expect.poll(binding, { timeout: 30000 }).toMatch(/affinity=0x3 /);

      await page.getByRole("button", { name: "Back to dashboard" }).click();
      const card = page.locator("[data-game]").filter({ hasText: "Super Meat Boy" });
      await expect
        .poll(
          () =>
            card
              .locator("[data-status-line]")
              .innerText()
              .catch(() => ""),
          { timeout: 30000 },
        )
        .toBe("Custom override · Affinity mask");

      await advanced(page);
      let menu = await openMenu(page, "supermeatboy");
      await menu.getByRole("menuitem", { name: "Save this mask…" }).click();
      const save = page.getByRole("dialog", { name: "Save this mask" });
      await save.getByRole("button", { name: "Save mask" }).click();
      await save.getByText("Enter a name for this mask.").waitFor();
      await save.getByRole("textbox", { name: "Name" }).fill("P-Cores only");
      await save.getByRole("textbox", { name: "Name" }).press("Enter");
      await expect.poll(() => tagOf(page, "supermeatboy")).toBe("P-Cores only");
      const savedRow = page.locator("[data-saved-mask]");
      await expect
        .poll(() => savedRow.allInnerTexts())
        .toEqual([expect.stringMatching(/P-Cores only[\s\S]*Affinity[\s\S]*0x3/)]);
      await page.screenshot({ path: join(resultsDir, "vexa_live_boost-core-director-1600x972.png") });
      await expect
        .poll(() => typeof storedProfiles(root)?.supermeatboy?.savedMaskId, { timeout: 20000 })
        .toBe("string");
      const maskId = storedProfiles(root)!.supermeatboy!.savedMaskId as string;
      expect(storedState(root).savedMasksByName).toMatchObject({
        [maskId]: { name: "P-Cores only", maskKind: "affinity", mask: "3" },
      });

      await savedRow.getByRole("button", { name: "Rename saved mask" }).click();
      const rename = page.getByRole("dialog", { name: "Rename saved mask" });
      expect(await rename.getByRole("textbox", { name: "Name" }).inputValue()).toBe("P-Cores only");
      await rename.getByRole("textbox", { name: "Name" }).fill("First two threads");
      await rename.getByRole("button", { name: "Save", exact: true }).click();
      await expect.poll(() => tagOf(page, "supermeatboy")).toBe("First two threads");

      await savedRow.getByRole("button", { name: "Remove saved mask" }).click();
      await expect.poll(() => tagOf(page, "supermeatboy")).toBe("Custom · Affinity");
      await page.getByText("No saved masks yet", { exact: true }).waitFor();
      await expect
        .poll(() => storedProfiles(root), { timeout: 20000 })
        .toEqual({ supermeatboy: { maskKind: "affinity", mask: "3" } });
      menu = await openMenu(page, "supermeatboy");
      await menu.getByRole("menuitem", { name: "Remove override" }).click();
      await page.getByText("No custom overrides yet").waitFor();
      await expect.poll(() => storedProfiles(root), { timeout: 20000 }).toEqual({});
    });

    test("Black Desert's recommended options; a running process override; every thread as affinity refused; a game without a profile", async ({
      context,
      vexaApp,
    }) => {
      const root = vexaApp.root;
      // Two copies of one app: the process list names it once.
      run(root, "C:\\Tools\\notepad.exe");
      run(root, "C:\\Tools\\notepad.exe");
      const page = await dashboard(context, vexaApp);
      await advanced(page);

      await page.getByRole("button", { name: "Add override" }).click();
      await wizard(page).getByRole("radio", { name: "Black Desert" }).click();
      await footerButton(page, "Continue").click();
      await wizard(page)
        .getByRole("radio", { name: /^VEXA Recommended/ })
        .click();
      await footerButton(page, "Continue").click();
      await step(page, "recommended_mask");
      // The default option is filled in, and a recommended choice from the wizard is stored pinned.
      const marked = wizard(page).getByRole("radio", { name: /Recommended \(Auto\)/, checked: true });
      await marked.waitFor({ timeout: 30000 });
      const defaultMask = /0x([0-9a-f]+)/.exec(await marked.locator("[class*=mono]").innerText())![1]!;
      await footerButton(page, "Continue").click();
      expect(await wizard(page).locator("[data-confirm-profile]").innerText()).toBe(
        `VEXA Recommended · CPU Set · mask 0x${defaultMask}`,
      );
      await footerButton(page, "Save override").click();
      await expect.poll(() => tagOf(page, "blackdesert64")).toBe("VEXA Recommended (pinned)");
      await expect
        .poll(() => storedProfiles(root)?.blackdesert64, { timeout: 20000 })
        .toEqual({ maskKind: "cpu_set", mask: defaultMask, pinnedRecommended: true });

      // The menu's default option stores the plain form; an alternative recommended mask the pinned one.
      await openMenu(page, "blackdesert64");
      const options = page
        .getByRole("menu")
        .getByRole("group", { name: "VEXA Recommended" })
        .getByRole("menuitemradio");
      await expect.poll(() => options.count(), { timeout: 30000 }).toBeGreaterThan(1);
      const keys = await options.evaluateAll((els) => els.map((e) => e.getAttribute("data-option") ?? ""));
      const alternative = keys.find((k) => k.startsWith("cpu_set:") && k !== `cpu_set:${defaultMask}`);
      expect(alternative, keys.join(" ")).toBeDefined();
      const alternativeMask = alternative!.slice("cpu_set:".length);
      await page.getByRole("menu").locator(`[data-option="cpu_set:${defaultMask}"]`).click();
      await expect.poll(() => tagOf(page, "blackdesert64")).toBe("VEXA Recommended");
      await expect
        .poll(() => storedProfiles(root)?.blackdesert64, { timeout: 20000 })
        .toEqual({ id: "vexa-recommended" });
      await openMenu(page, "blackdesert64");
      await page.getByRole("menu").locator(`[data-option="${alternative}"]`).click();
      await expect.poll(() => tagOf(page, "blackdesert64")).toBe("VEXA Recommended (pinned)");
      await expect
        .poll(() => storedProfiles(root)?.blackdesert64, { timeout: 20000 })
        .toEqual({ maskKind: "cpu_set", mask: alternativeMask, pinnedRecommended: true });

      // Any running app.
      await page.getByRole("button", { name: "Add override" }).click();
      await wizard(page)
        .getByRole("button", { name: /Other \(running process\)/ })
        .click();
      await step(page, "select_process");
      await wizard(page).getByRole("textbox", { name: "Search processes…" }).fill("notepad");
      const notepad = wizard(page).locator('[data-process^="notepad"]');
      await notepad
        .first()
        .waitFor({ timeout: 30000 })
        .catch(async (e: unknown) => {
          throw new Error(`${String(e)}\n${await wizard(page).innerText()}`);
        });
      expect(await notepad.count()).toBe(1);
      expect(await wizard(page).locator("[data-process-list] [data-process]").count()).toBe(1);
      await notepad.click();
      await footerButton(page, "Continue").click();
      await customAffinity(page);
      const hex = wizard(page).getByRole("textbox", { name: "Hex mask" });
      await hex.fill("ffff");
      await hex.press("Enter");
      await wizard(page)
        .getByText(
          "This mask includes every CPU thread, so it has no effect. Deselect at least one thread to continue.",
        )
        .waitFor();
      expect(await footerButton(page, "Continue").isDisabled()).toBe(true);
      await wizard(page).getByRole("button", { name: "Thread 15", exact: true }).click();
      await footerButton(page, "Continue").click();
      await footerButton(page, "Save override").click();
      await expect.poll(() => row(page, "notepad").innerText()).toContain("Running process");
      await expect
        .poll(() => storedProfiles(root)?.notepad, { timeout: 20000 })
        .toEqual({ maskKind: "affinity", mask: "7fff", arbitraryProcess: true });

      // A game the core director has no profile for on this CPU.
      await page.getByRole("button", { name: "Add override" }).click();
      await wizard(page).getByRole("radio", { name: "Super Meat Boy" }).click();
      await footerButton(page, "Continue").click();
      const recommended = wizard(page).getByRole("radio", { name: /^VEXA Recommended/ });
      await expect.poll(() => recommended.isDisabled(), { timeout: 30000 }).toBe(true);
      await text(page, "VEXA doesn't have a recommended profile for this game on your CPU.");
    });
  },
);
