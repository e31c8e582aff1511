// The Core Director tab on the static export against the simulated back-end (a 16-thread part
// with two L3 caches; Black Desert has three recommended masks, the other games none): the
// override rows and their menu, the wizard's steps and its thread picker, the saved masks, in
// both themes at 1600x972, and the figures of a 128-thread picker and a menu of 50 saved masks.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { completedSetup, seededPage } from "./liveBoostSteps";

const storeWith = (extra: Record<string, unknown>) => ({ ...completedSetup, ...extra });

const overrides = {
  customProfilesByGameId: {
    blackdesert64: { maskKind: "cpu_set", mask: "555", pinnedRecommended: true },
    cs2: { maskKind: "affinity", mask: "3", savedMaskId: "m1" },
    spacesim: { maskKind: "cpu_set", mask: "ff00" },
    discord: { maskKind: "affinity", mask: "f0", arbitraryProcess: true },
  },
  savedMasksByName: {
    m1: { id: "m1", name: "First two threads", maskKind: "affinity", mask: "3", createdAt: "2026-01-01T00:00:00.000Z" },
    m2: { id: "m2", name: "P-Cores only", maskKind: "cpu_set", mask: "ff", createdAt: "2026-01-02T00:00:00.000Z" },
  },
};

async function coreDirector(
  context: BrowserContext,
  url: string,
  doc: Record<string, unknown>,
  extra: Record<string, unknown> = {},
): Promise<Page> {
  const page = await seededPage(context, url, {
    "vexa-store:live_boost": doc,
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    ...extra,
  });
  await page.locator('[data-view="dashboard"]').waitFor();
  await page.getByRole("button", { name: "Advanced", exact: true }).click();
  await page.locator('[data-section="overrides"]').waitFor();
  return page;
}

const settled = (page: Page) =>
  page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))));
const wizard = (page: Page) => page.locator("[data-override-wizard]");
const footerButton = (page: Page, name: string) => wizard(page).getByRole("button", { name, exact: true });
const row = (page: Page, key: string) => page.locator(`[data-override="${key}"]`);
const stored = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("vexa-store:live_boost") ?? "{}") as Record<string, unknown>);

// The wizard from "Add override" to "mask_value" for a game, as the given mask kind.
async function toMaskValue(page: Page, game: string, kind: "Affinity mask" | "CPU set") {
  await page.getByRole("button", { name: "Add override" }).click();
  await wizard(page).getByRole("radio", { name: game }).click();
  await footerButton(page, "Continue").click();
  await wizard(page)
    .getByRole("radio", { name: /^Custom mask/ })
    .click();
  await footerButton(page, "Continue").click();
  await wizard(page)
    .getByRole("radio", { name: new RegExp(`^${kind}`) })
    .click();
  await footerButton(page, "Continue").click();
  await page.locator('[data-wizard-step="mask_value"]').waitFor();
}

describe("live boost Core Director tab", () => {
  test("rows, menu and saved masks; the wizard's steps and thread picker at 1600x972 in both themes", async ({
    browser,
    exportServer,
  }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const page = await coreDirector(
        context,
        `${exportServer.url}/live-boost`,
        storeWith(overrides),
        scheme === "light" ? { "data-theme": "light" } : {},
      );
      expect(await row(page, "blackdesert64").locator("[data-profile-tag]").innerText()).toBe(
        "VEXA Recommended (pinned)",
      );
      expect(await row(page, "cs2").locator("[data-profile-tag]").innerText()).toBe("First two threads");
      expect(await row(page, "spacesim").locator("[data-mask-label]").innerText()).toBe("Cache CCD 2");
      expect(await row(page, "discord").innerText()).toContain("Running process");
      expect(await row(page, "discord").locator("[data-profile-tag]").innerText()).toBe("Custom · Affinity");
      expect(await page.locator("[data-saved-mask]").allInnerTexts()).toEqual([
        expect.stringContaining("First two threads"),
        expect.stringContaining("P-Cores only"),
      ]);
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `live_boost-core-director-${scheme}-1600x972.png`) });

      await row(page, "blackdesert64").getByRole("button", { name: "Switch profile" }).click();
      const menu = page.getByRole("menu");
      await menu.getByRole("menuitemradio", { name: /Six cores, one thread each · 0x555/ }).waitFor();
      expect(await menu.getByRole("group").evaluateAll((gs) => gs.map((g) => g.getAttribute("aria-label")))).toEqual([
        "VEXA Recommended",
        "CPU layouts",
        "Saved masks",
      ]);
      expect(await menu.getByRole("menuitemradio", { checked: true }).allInnerTexts()).toEqual([
        expect.stringContaining("0x555"),
      ]);
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `live_boost-core-director-menu-${scheme}-1600x972.png`) });
      await page.keyboard.press("Escape");

      await page.getByRole("button", { name: "Add override" }).click();
      await page.locator('[data-wizard-step="select_game"]').waitFor();
      await settled(page);
      await page.screenshot({
        path: join(resultsDir, `live_boost-override-wizard-select-game-${scheme}-1600x972.png`),
      });
      const shot = async (name: string) => {
        await page.locator(`[data-wizard-step="${name}"]`).waitFor();
        await settled(page);
        await page.screenshot({
          path: join(resultsDir, `live_boost-override-wizard-${name.replace("_", "-")}-${scheme}-1600x972.png`),
        });
      };
      await wizard(page).getByRole("radio", { name: "Black Desert" }).click();
      await footerButton(page, "Continue").click();
      await shot("profile_choice");
      await wizard(page)
        .getByRole("radio", { name: /^VEXA Recommended/ })
        .click();
      await footerButton(page, "Continue").click();
      await wizard(page).getByText("Recommended (Auto)", { exact: true }).waitFor();
      await shot("recommended_mask");
      await footerButton(page, "Back").click();
      await wizard(page)
        .getByRole("radio", { name: /^Custom mask/ })
        .click();
      await footerButton(page, "Continue").click();
      await shot("mask_kind");
      await footerButton(page, "Back").click();
      await footerButton(page, "Back").click();
      await wizard(page)
        .getByRole("button", { name: /Other \(running process\)/ })
        .click();
      await wizard(page).locator("[data-process]").first().waitFor();
      await shot("select_process");
      await page.keyboard.press("Escape");
      await wizard(page).waitFor({ state: "detached" });
      await toMaskValue(page, "Black Desert", "Affinity mask");
      await wizard(page).getByText("Custom", { exact: true }).click();
      await wizard(page).getByRole("button", { name: "Thread 2", exact: true }).click();
      await wizard(page).getByRole("button", { name: "Thread 3", exact: true }).click();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `live_boost-override-wizard-mask-value-${scheme}-1600x972.png`) });
      await footerButton(page, "Continue").click();
      await page.locator('[data-wizard-step="confirm"]').waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `live_boost-override-wizard-confirm-${scheme}-1600x972.png`) });
      await context.close();
    }
  });

  test("the menu's default option stores the plain form, another the pinned form; a stray pinned mask listed under Saved masks stores a custom form", async ({
    context,
    exportServer,
  }) => {
    const page = await coreDirector(
      context,
      `${exportServer.url}/live-boost`,
      storeWith({
        customProfilesByGameId: { blackdesert64: { maskKind: "affinity", mask: "c0", pinnedRecommended: true } },
      }),
    );
    const tag = row(page, "blackdesert64").locator("[data-profile-tag]");
    const open = async () => {
      await row(page, "blackdesert64").getByRole("button", { name: "Switch profile" }).click();
      return page.getByRole("menu");
    };
    let menu = await open();
    await menu
      .getByRole("group", { name: "Saved masks" })
      .getByRole("menuitemradio", { name: "0xc0", checked: true })
      .click();
    await expect.poll(() => tag.innerText()).toBe("Custom · Affinity");
    expect((await stored(page)).customProfilesByGameId).toEqual({
      blackdesert64: { maskKind: "affinity", mask: "c0" },
    });
    menu = await open();
    await menu.getByRole("menuitemradio", { name: /^0xff00/ }).click();
    await expect.poll(() => tag.innerText()).toBe("VEXA Recommended (pinned)");
    expect((await stored(page)).customProfilesByGameId).toEqual({
      blackdesert64: { maskKind: "affinity", mask: "ff00", pinnedRecommended: true },
    });
    menu = await open();
    await menu.getByRole("menuitemradio", { name: /^Performance cores · 0xff/ }).click();
    await expect.poll(() => tag.innerText()).toBe("VEXA Recommended");
    expect((await stored(page)).customProfilesByGameId).toEqual({ blackdesert64: { id: "vexa-recommended" } });
  });

  test("Edit override starts at the profile type with the stored selection; Back there closes; saving keeps the key", async ({
    context,
    exportServer,
  }) => {
    const page = await coreDirector(context, `${exportServer.url}/live-boost`, storeWith(overrides));
    const edit = async (key: string) => {
      await row(page, key).getByRole("button", { name: "Switch profile" }).click();
      await page.getByRole("menu").getByRole("menuitem", { name: "Edit override" }).click();
      await page.locator('[data-wizard-step="profile_choice"]').waitFor();
    };
    await edit("cs2");
    expect(
      await wizard(page)
        .getByRole("radio", { name: /^Custom mask/ })
        .getAttribute("aria-checked"),
    ).toBe("true");
    await footerButton(page, "Back").click();
    await wizard(page).waitFor({ state: "detached" });

    await edit("cs2");
    await footerButton(page, "Continue").click();
    expect(
      await wizard(page)
        .getByRole("radio", { name: /^Affinity mask/ })
        .getAttribute("aria-checked"),
    ).toBe("true");
    await footerButton(page, "Continue").click();
    // The stored mask is a saved mask of its kind: the step opens on "Saved" with it chosen.
    await wizard(page)
      .getByRole("radio", { name: /^First two threads/, checked: true })
      .waitFor();
    await wizard(page).getByText("Custom", { exact: true }).click();
    await wizard(page).getByRole("button", { name: "Thread 4", exact: true }).click();
    await footerButton(page, "Continue").click();
    expect(await wizard(page).locator("[data-confirm-profile]").innerText()).toBe("Custom · Affinity · mask 0x13");
    await footerButton(page, "Save override").click();
    await expect
      .poll(async () => ((await stored(page)).customProfilesByGameId as Record<string, unknown>).cs2)
      .toEqual({ maskKind: "affinity", mask: "13" });

    // A running process keeps its mark through an edit; its own mask opens the "Custom" tab.
    await edit("discord");
    await expect
      .poll(() =>
        wizard(page)
          .getByRole("radio", { name: /^VEXA Recommended/ })
          .isDisabled(),
      )
      .toBe(true);
    await footerButton(page, "Continue").click();
    await footerButton(page, "Continue").click();
    await expect.poll(() => wizard(page).getByRole("textbox", { name: "Hex mask" }).inputValue()).toBe("f0");
    await footerButton(page, "Continue").click();
    await footerButton(page, "Save override").click();
    await expect
      .poll(async () => ((await stored(page)).customProfilesByGameId as Record<string, unknown>).discord)
      .toEqual({ maskKind: "affinity", mask: "f0", arbitraryProcess: true });
  });

  test("the thread picker: zz restores, 1ff keeps the existing threads; every thread as affinity is refused; a game without a profile", async ({
    context,
    exportServer,
  }) => {
    const page = await coreDirector(context, `${exportServer.url}/live-boost`, storeWith({}));
    await toMaskValue(page, "Counter-Strike 2", "Affinity mask");
    await wizard(page).getByText("Custom", { exact: true }).click();
    const hex = wizard(page).getByRole("textbox", { name: "Hex mask" });
    await hex.fill("3");
    await hex.press("Enter");
    await expect
      .poll(() => wizard(page).getByRole("button", { name: "Thread 1", exact: true }).getAttribute("aria-pressed"))
      .toBe("true");
    await hex.fill("zz");
    await hex.press("Enter");
    await expect.poll(() => hex.inputValue()).toBe("3");
    await hex.fill("1ffff");
    await hex.press("Enter");
    await expect.poll(() => hex.inputValue()).toBe("ffff");
    await wizard(page)
      .getByText("This mask includes every CPU thread, so it has no effect. Deselect at least one thread to continue.")
      .waitFor();
    expect(await footerButton(page, "Continue").isDisabled()).toBe(true);
    await wizard(page).getByRole("button", { name: "Thread 15", exact: true }).press("Space");
    await expect.poll(() => footerButton(page, "Continue").isDisabled()).toBe(false);
    expect(await hex.inputValue()).toBe("7fff");

    // The game has no recommended profile on this CPU.
    await footerButton(page, "Back").click();
    await footerButton(page, "Back").click();
    const recommended = wizard(page).getByRole("radio", { name: /^VEXA Recommended/ });
    await expect.poll(() => recommended.isDisabled()).toBe(true);
    await wizard(page).getByText("VEXA doesn't have a recommended profile for this game on your CPU.").waitFor();
  });

  test("figures: a cell toggled in a 128-thread picker; the menu opened with 50 saved masks", async ({
    context,
    exportServer,
  }) => {
    const savedMasksByName = Object.fromEntries(
      Array.from({ length: 50 }, (_, i) => [
        `m${i}`,
        {
          id: `m${i}`,
          name: `Mask ${i}`,
          maskKind: i % 2 ? "affinity" : "cpu_set",
          mask: (i + 1).toString(16),
          createdAt: new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString(),
        },
      ]),
    );
    const page = await coreDirector(
      context,
      `${exportServer.url}/live-boost?mock_cpu=many`,
      storeWith({ savedMasksByName, customProfilesByGameId: { blackdesert64: { id: "vexa-recommended" } } }),
    );
    await page.waitForLoadState("networkidle");
    const opened = await page.evaluate(async () => {
      const button = document.querySelector<HTMLButtonElement>('[data-switch-profile="blackdesert64"]')!;
      const start = performance.now();
      button.click();
      const shown = () => {
        const item = document.querySelector<HTMLElement>('[role="menu"] [data-option="affinity:32"]');
        return item !== null && item.getClientRects().length > 0;
      };
      while (!shown()) await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      return Math.round((performance.now() - start) * 10) / 10;
    });
    recordFigure(
      "live boost Core Director: Switch profile menu with 50 saved masks opened and painted (static export)",
      opened,
      "ms",
    );
    await page.keyboard.press("Escape");

    await toMaskValue(page, "Black Desert", "CPU set");
    await wizard(page).getByText("Custom", { exact: true }).click();
    await wizard(page).getByRole("button", { name: "Thread 127", exact: true }).waitFor();
    const toggled = await page.evaluate(async () => {
      const cell = document.querySelector<HTMLButtonElement>('[data-thread="100"]')!;
      const start = performance.now();
      cell.click();
      while (cell.getAttribute("aria-pressed") !== "true") await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      return Math.round((performance.now() - start) * 10) / 10;
    });
    recordFigure(
      "live boost Core Director: a cell of a 128-thread picker toggled and painted (static export)",
      toggled,
      "ms",
    );
  });
});
