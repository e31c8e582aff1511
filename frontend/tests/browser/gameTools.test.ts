// The game tools page on the static export against the simulated back-end, with scripted file
// dialogs: one install straight to the file, two to the choice, a failed search to the error
// dialog and the folder picked by hand, a cancelled save, and the service away.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { resultsDir, test } from "./harness";
import { seededPage } from "./liveBoostSteps";

const prefix = "vexa-simulated-backend:";
const savePath = "C:\\Users\\Player\\Desktop\\run_bdo.bat";
const settled = async (page: Page) => {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
};

async function openTools(
  context: BrowserContext,
  url: string,
  seed: Record<string, unknown> = {},
  search = "",
): Promise<Page> {
  const page = await seededPage(context, `${url}/more/game-tools${search}`, {
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    [`${prefix}answer:plugin:dialog|save`]: JSON.stringify(savePath),
    ...seed,
  });
  await page.locator('[data-page="game-tools"]').waitFor();
  return page;
}

const built = (page: Page) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "null") as unknown, `${prefix}gameTools:built`);
const create = (page: Page) => page.getByRole("button", { name: "Create", exact: true });

describe("game tools page", () => {
  test("one install: Create writes the file and the success dialog links to it", async ({ context, exportServer }) => {
    const page = await openTools(context, exportServer.url);
    await create(page).click();
    const done = page.getByRole("dialog", { name: "Batch File Created" });
    await done.waitFor();
    expect(await built(page)).toEqual({
      game: "bdo",
      outputPath: savePath,
      gamePath: "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Black Desert Online",
    });
    expect(await done.textContent()).toContain("To use your bat file, locate it in File Explorer and double-click it.");
    await done.getByRole("button", { name: "locate it in File Explorer" }).waitFor();
    await done.getByRole("button", { name: "Close" }).last().click();
    await done.waitFor({ state: "detached" });
    expect(await create(page).isEnabled()).toBe(true);
  });

  test("two installs give Confirm Selection; the chosen folder is built", async ({ context, exportServer }) => {
    const page = await openTools(context, exportServer.url, {
      [`${prefix}answer:get_game_paths`]: ["C:\\Steam\\BDO", "D:\\Pearl Abyss\\BDO"],
    });
    await create(page).click();
    const choice = page.getByRole("dialog", { name: "Confirm Selection" });
    await choice.waitFor();
    expect(await choice.getByRole("button").allTextContents()).toEqual(
      expect.arrayContaining(["C:\\Steam\\BDO", "D:\\Pearl Abyss\\BDO", "Select it manually"]),
    );
    await choice.getByText("Don't see your install folder?").waitFor();
    await choice.getByRole("button", { name: "D:\\Pearl Abyss\\BDO" }).click();
    await page.getByRole("dialog", { name: "Batch File Created" }).waitFor();
    expect(await built(page)).toMatchObject({ gamePath: "D:\\Pearl Abyss\\BDO" });
  });

  test("a failed search shows the error dialog; Select Install Folder continues with the picked folder", async ({
    context,
    exportServer,
  }) => {
    const page = await openTools(context, exportServer.url, {
      [`${prefix}fail:get_game_paths`]: "Failed to find game path.",
      [`${prefix}answer:plugin:dialog|open`]: JSON.stringify("E:\\Games\\BDO"),
    });
    await create(page).click();
    const error = page.getByRole("dialog", { name: "An error occurred" });
    await error.getByText("Failed to find game path.").waitFor();
    await error.getByText("Select your Black Desert Online install folder to continue.").waitFor();
    await error.getByRole("button", { name: "Select Install Folder" }).click();
    await page.getByRole("dialog", { name: "Batch File Created" }).waitFor();
    expect(await built(page)).toMatchObject({ gamePath: "E:\\Games\\BDO", outputPath: savePath });
  });

  test("a cancelled save dialog returns to idle without an error", async ({ context, exportServer }) => {
    const page = await openTools(context, exportServer.url, { [`${prefix}answer:plugin:dialog|save`]: "null" });
    await create(page).click();
    await expect
      .poll(() =>
        page.evaluate(() =>
          (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).some((m) => m.kind === "reply" && m.name === "plugin:dialog|save"),
        ),
      )
      .toBe(true);
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    expect(await create(page).isEnabled()).toBe(true);
    expect(await built(page)).toBeNull();
  });

  test("without the service Create is disabled with its reason", async ({ context, exportServer }) => {
    const page = await openTools(context, exportServer.url, {}, "?mock_service=disconnected");
    await expect.poll(() => create(page).isDisabled()).toBe(true);
    expect(await create(page).getAttribute("title")).toBe("Service disconnected");
  });

  test("screenshots at 1600x972 in both themes: the panel and the choice", async ({ browser, exportServer }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      const page = await openTools(context, exportServer.url, {
        ...(scheme === "light" ? { "data-theme": "light" } : {}),
        [`${prefix}answer:get_game_paths`]: [
          "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Black Desert Online",
          "D:\\Pearl Abyss\\Black Desert Online",
        ],
      });
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `game-tools-${scheme}-1600x972.png`) });
      await create(page).click();
      await page.getByRole("dialog", { name: "Confirm Selection" }).waitFor();
      await settled(page);
      await page.screenshot({ path: join(resultsDir, `game-tools-choice-${scheme}-1600x972.png`) });
      await context.close();
    }
  });
});
