// The personalise page's tool panels on the static export against the simulated back-end: the
// startup apps panel (filter, a failing switch, details, problems, the service note) and the
// context-menu editor; screenshots in both themes and the figures of their painted lists.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { seededPage } from "./liveBoostSteps";

const settled = async (page: Page) => {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
  );
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))));
};

async function openCategory(
  context: BrowserContext,
  url: string,
  category: string,
  search = "",
  seed: Record<string, unknown> = {},
): Promise<Page> {
  const page = await seededPage(context, `${url}/personalize${search ? `?${search}` : ""}`, {
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    ...seed,
  });
  await page.locator(`[data-home-row="${category}"]`).click();
  return page;
}

const startupRow = (page: Page, id: string) => page.locator(`[data-startup-id="${id}"]`);

describe("startup apps panel", () => {
  test("cards, count line and filter; a failing switch rolls back with its notice; details with warnings", async ({
    context,
    exportServer,
  }) => {
    const page = await openCategory(
      context,
      exportServer.url,
      "startupApps",
      "mock_startup_fail=user-run:Spotify:access_denied",
    );
    await page.locator('[data-startup-card="currentUser"]').waitFor();
    expect(await page.locator("[data-startup-count]").textContent()).toBe("6 of 8 start when you sign in");
    expect(await page.locator('[data-startup-card="allUsers"] h3').textContent()).toBe("Everyone on this PC");
    expect(await startupRow(page, "user-folder:OldTool.lnk").textContent()).toContain("File missing");
    expect(await startupRow(page, "user-folder:OldTool.lnk").textContent()).toContain("Unknown publisher");
    expect(await page.getByRole("switch", { name: "Xbox" }).isDisabled()).toBe(true);

    const filter = page.getByRole("radiogroup", { name: "Show startup apps" });
    await filter.getByText("Off", { exact: true }).click();
    expect(await page.locator("[data-startup-id]").count()).toBe(2);
    await filter.getByText("All", { exact: true }).click();

    const steam = page.getByRole("switch", { name: "Steam" });
    await steam.click();
    await expect.poll(() => page.locator("[data-startup-count]").textContent()).toBe("7 of 8 start when you sign in");
    expect(await steam.isChecked()).toBe(true);

    const spotify = page.getByRole("switch", { name: "Spotify" });
    await spotify.click();
    await page
      .getByText("Windows blocked that change. A policy or missing permission is in the way.")
      .first()
      .waitFor();
    await expect.poll(() => spotify.isDisabled()).toBe(false);
    expect(await spotify.isChecked()).toBe(true);

    const opener = page.getByRole("button", { name: "Details for NVIDIA Backend" });
    await opener.click();
    const dialog = page.getByRole("dialog", { name: "NVIDIA Backend" });
    await dialog.waitFor();
    expect(await dialog.locator("[data-warning]").allTextContents()).toEqual([
      "Audio, graphics, or device software. Turning it off can remove hardware features.",
    ]);
    const facts = await dialog.locator("dl").textContent();
    expect(facts).toContain("StatusTurned off");
    expect(facts).toContain("Registered inRun key in the registry");
    expect(facts).toContain("Starts forEveryone on this PC");
    await dialog.getByRole("button", { name: "Close" }).first().click();
    await dialog.waitFor({ state: "hidden" });
    await expect.poll(() => opener.evaluate((el) => el === document.activeElement)).toBe(true);
  });

  test("problems name each source once; without the service machine items are locked and the note shows", async ({
    context,
    exportServer,
  }) => {
    const page = await openCategory(context, exportServer.url, "startupApps", "mock_startup=problems,no_service");
    const alert = page.locator("[data-startup-problems]");
    await alert.waitFor();
    expect(await alert.locator("li").allTextContents()).toEqual([
      "32-bit startup apps for everyone",
      "Packaged startup apps",
    ]);
    expect(await alert.textContent()).toContain("Some startup apps could not be read. The list may be incomplete.");
    expect(await page.locator("[data-startup-count]").textContent()).toBe("");
    await page.locator("[data-service-note]").waitFor();
    expect(await page.getByRole("switch", { name: "NVIDIA Backend" }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Details for Windows Security notification icon" }).click();
    // The dialog opens after the click: its warnings are waited for, not read once.
    await expect
      .poll(() => page.getByRole("dialog").locator("[data-warning]").allTextContents())
      .toEqual([
        "Changing this app's startup setting requires the VEXA background service, which is not connected.",
        "Security software. Turning it off can stop its protection or alerts at sign-in.",
      ]);
  });

  test("for a user who is no administrator machine items are locked with the reason, the user's own stay switchable", async ({
    context,
    exportServer,
  }) => {
    const page = await openCategory(context, exportServer.url, "startupApps", "mock_startup=not_admin");
    expect(await page.locator("[data-admin-note]").textContent()).toBe(
      "Only a Windows administrator can turn apps that start for everyone on this PC on or off.",
    );
    expect(await page.locator("[data-service-note]").count()).toBe(0);
    expect(await page.getByRole("switch", { name: "NVIDIA Backend" }).isDisabled()).toBe(true);
    expect(await page.getByRole("switch", { name: "Spotify" }).isDisabled()).toBe(false);
    await page.getByRole("button", { name: "Details for NVIDIA Backend" }).click();
    await expect
      .poll(() => page.getByRole("dialog").locator("[data-warning]").allTextContents())
      .toContain(
        "This app starts for everyone on this PC: changing its startup setting requires Windows administrator access.",
      );
  });

  test("figure: 150 startup items to the painted list", async ({ context, exportServer }) => {
    const page = await openCategory(context, exportServer.url, "startupApps", "mock_startup=many");
    await page.locator("[data-startup-id]").nth(149).waitFor();
    const times: number[] = [];
    for (let round = 0; round < 5; round++) {
      await page.getByRole("button", { name: "All tweaks" }).click();
      await page.locator('[data-home-row="startupApps"]').waitFor();
      times.push(
        await page.evaluate(async () => {
          const start = performance.now();
          document.querySelector<HTMLElement>('[data-home-row="startupApps"]')!.click();
          while (document.querySelectorAll("[data-startup-id]").length < 150)
            await new Promise((r) => requestAnimationFrame(r));
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          return performance.now() - start;
        }),
      );
    }
    recordFigure(
      "personalize: 150 startup items to the painted list (median ms)",
      Math.round(times.sort((a, b) => a - b)[2]! * 10) / 10,
      "ms",
    );
  });

  test("screenshots at 1600x972 in both themes", async ({ browser, exportServer }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const page = await openCategory(
        context,
        exportServer.url,
        "startupApps",
        "mock_startup=no_service",
        scheme === "light" ? { "data-theme": "light" } : {},
      );
      await page.locator('[data-startup-card="allUsers"]').waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `personalize-startup-${scheme}-1600x972.png`) });
      await page.getByRole("button", { name: "Details for Realtek HD Audio Universal Service" }).click();
      await page.getByRole("dialog").waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `personalize-startup-details-${scheme}-1600x972.png`) });
      await context.close();
    }
  });
});

describe("context-menu editor", () => {
  test("Windows view: partly hidden counts as off; a failing switch opens the failure dialog and the scan is read again", async ({
    context,
    exportServer,
  }) => {
    const page = await openCategory(
      context,
      exportServer.url,
      "contextMenu",
      "mock_context_menu_fail=set_preset_hidden:service_unavailable",
    );
    const edit = page.locator('[data-toggle-group="edit"]');
    await edit.waitFor();
    expect(await edit.locator("h3").textContent()).toContain("1 of 3 on");
    expect(await edit.locator('[data-toggle-row="rotate_image"]').textContent()).toContain("Partly hidden");
    expect(await page.getByRole("radiogroup", { name: "Menu items to show" }).textContent()).toContain(
      "Windows · 3 off",
    );
    await page
      .locator('[data-toggle-group="share"] [aria-label="Changes the menu for everyone on this PC"]')
      .first()
      .waitFor();
    await page.getByRole("switch", { name: "Copy as path" }).click();
    const dialog = page.getByRole("dialog", { name: "Context-menu action failed" });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain("Windows did not apply this change.");
    expect(await dialog.textContent()).toContain(
      "VEXA service is unavailable. Start or restart the service, then try again.",
    );
    await dialog.getByRole("button", { name: "Close" }).first().click();
    expect(await page.getByRole("switch", { name: "Copy as path" }).isChecked()).toBe(true);
  });

  test("Apps view: two handlers of one app are one partly hidden row; Turn all off hides both apps' handlers", async ({
    context,
    exportServer,
  }) => {
    const page = await openCategory(context, exportServer.url, "contextMenu");
    await page.getByRole("radiogroup", { name: "Menu items to show" }).getByText(/^Apps/).click();
    const desktop = page.locator('[data-toggle-group="shell_extension"]');
    await desktop.waitFor();
    expect(await desktop.locator("[data-toggle-row]").allTextContents()).toEqual(["77-ZipPartly hidden", "WWinRAR"]);
    await desktop.getByRole("button", { name: "Turn all off" }).click();
    await expect.poll(() => desktop.locator("h3").textContent()).toContain("0 of 2 on");
    expect(await page.locator("[data-restart-needed]").count()).toBe(1);
  });

  test("another category and back opens on the Windows view, also while the other panel is still loading", async ({
    context,
    exportServer,
  }) => {
    const page = await openCategory(context, exportServer.url, "contextMenu");
    await page.getByRole("radiogroup", { name: "Menu items to show" }).getByText(/^Apps/).click();
    await page.locator('[data-toggle-group="shell_extension"]').waitFor();
    // The startup panel's code arrives late: the round trip ends before it has shown.
    await page.route("**/_next/static/**", async (route) => {
      await new Promise((r) => setTimeout(r, 3000));
      await route.continue();
    });
    await page.getByRole("button", { name: "Context menu, switch category" }).click();
    await page.getByRole("menuitem", { name: "Startup apps" }).click();
    await page.getByRole("button", { name: "Startup apps, switch category" }).click();
    await page.getByRole("menuitem", { name: "Context menu" }).click();
    await page.locator('[data-toggle-view="windows"]').waitFor();
  });

  test("Custom view: rename, a nested submenu's preview, and an add dialog whose tree must be complete", async ({
    context,
    exportServer,
  }) => {
    const page = await openCategory(context, exportServer.url, "contextMenu");
    await page.getByRole("radiogroup", { name: "Menu items to show" }).getByText("Custom").click();
    const files = page.locator('[data-location="all_files"]');
    await files.waitFor();
    expect(await files.locator("[data-entry-id]").first().textContent()).toBe("OOpen with Code");
    await files.locator('[data-entry-id="*\\\\shell\\\\VEXA.001"]').click();
    const preview = page.locator("[data-preview]");
    await preview.getByRole("menuitem", { name: "Git" }).click();
    await preview.getByRole("menuitem", { name: "Remotes" }).click();
    expect(await page.locator("[data-flyout]").count()).toBe(2);
    expect(await page.locator("[data-holds-selection]").count()).toBe(1);
    await page.getByRole("slider", { name: "Submenu level" }).waitFor();
    await preview.getByRole("menuitem", { name: "Fetch all" }).click();
    await page.getByRole("button", { name: "Rename" }).click();
    const rename = page.getByRole("dialog", { name: "Rename item" });
    await rename.getByRole("textbox", { name: "Name" }).fill("Fetch everything");
    await rename.getByRole("button", { name: "Save name" }).click();
    await rename.waitFor({ state: "hidden" });
    await preview.getByRole("menuitem", { name: "Fetch everything" }).waitFor();
    await page.locator("[data-restart-needed]").waitFor();

    await page.getByRole("button", { name: "Add item to Folders" }).click();
    const add = page.getByRole("dialog", { name: "New menu item" });
    expect(await add.locator("[data-scope-note]").textContent()).toBe(
      "All users: this changes the menu for everyone on this PC.",
    );
    await add.getByRole("radio", { name: /^Submenu/ }).click();
    await add.getByRole("button", { name: "Continue" }).click();
    await add.getByRole("textbox", { name: "Menu label" }).fill("Dev");
    await add.getByRole("button", { name: "Add submenu" }).click();
    await add.locator('[data-draft-kind="submenu"]').getByRole("button", { name: "Add command" }).click();
    const create = add.getByRole("button", { name: "Create submenu" });
    expect(await create.isDisabled()).toBe(true);
    await add.locator('[data-draft-kind="command"]').getByRole("textbox", { name: "Command" }).fill("code.exe .");
    expect(await create.isDisabled()).toBe(false);
    await create.click();
    await add.waitFor({ state: "hidden" });
    await page.locator('[data-location="directory"] [data-entry-id]').filter({ hasText: "Dev" }).waitFor();
  });

  test("without machine write access a machine submenu's Add item is disabled with the administrator note", async ({
    context,
    exportServer,
  }) => {
    const page = await openCategory(context, exportServer.url, "contextMenu", "mock_context_menu=no_admin");
    await page.getByRole("radiogroup", { name: "Menu items to show" }).getByText("Custom").click();
    await page.locator('[data-entry-id="Directory\\\\shell\\\\tools"]').click();
    const detail = page.locator("[data-detail]");
    expect(await detail.getByRole("button", { name: "Add item" }).isDisabled()).toBe(true);
    expect(await detail.locator("[data-admin-note]").textContent()).toBe(
      "Windows administrator access is required to add or edit commands for all users.",
    );
    await page.getByRole("button", { name: "Add item to Files" }).click();
    expect(await page.getByRole("dialog").locator("[data-scope-note]").textContent()).toBe(
      "Current user: this changes the menu only for your Windows account.",
    );
  });

  test("figure: a scan of 300 entries to the painted Custom view", async ({ context, exportServer }) => {
    const page = await openCategory(context, exportServer.url, "contextMenu", "mock_context_menu=many");
    await page.locator('[data-toggle-view="windows"]').waitFor();
    const times: number[] = [];
    for (let round = 0; round < 5; round++) {
      await page
        .getByRole("radiogroup", { name: "Menu items to show" })
        .getByText(/^Windows/)
        .click();
      await page.locator('[data-toggle-view="windows"]').waitFor();
      times.push(
        await page.evaluate(async () => {
          const custom = [...document.querySelectorAll("label")].find((l) => l.textContent === "Custom")!;
          const start = performance.now();
          custom.click();
          while (document.querySelectorAll("[data-entry-id]").length < 305)
            await new Promise((r) => requestAnimationFrame(r));
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          return performance.now() - start;
        }),
      );
    }
    recordFigure(
      "personalize: a scan of 300 entries to the painted Custom view (median ms)",
      Math.round(times.sort((a, b) => a - b)[2]! * 10) / 10,
      "ms",
    );
  });

  test("screenshots at 1600x972 in both themes: Windows view, Apps view, Custom view with a submenu selected, add dialog", async ({
    browser,
    exportServer,
  }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const page = await openCategory(
        context,
        exportServer.url,
        "contextMenu",
        "",
        scheme === "light" ? { "data-theme": "light" } : {},
      );
      const shot = async (name: string) => {
        await settled(page);
        await page.screenshot({ path: join(resultsDir, `personalize-context-menu-${name}-${scheme}-1600x972.png`) });
      };
      await page.locator('[data-toggle-view="windows"]').waitFor();
      await shot("windows");
      const views = page.getByRole("radiogroup", { name: "Menu items to show" });
      await views.getByText(/^Apps/).click();
      await page.locator('[data-toggle-view="apps"]').waitFor();
      await shot("apps");
      await views.getByText("Custom").click();
      await page.locator('[data-entry-id="*\\\\shell\\\\VEXA.001"]').click();
      await page.locator("[data-preview]").getByRole("menuitem", { name: "Git" }).click();
      await shot("custom");
      await page.getByRole("button", { name: "Add item to Files" }).click();
      await page
        .getByRole("dialog")
        .getByRole("radio", { name: /^Submenu/ })
        .click();
      await page.getByRole("dialog").getByRole("button", { name: "Continue" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Add submenu" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Add command" }).first().click();
      await shot("add");
      await context.close();
    }
  });
});
