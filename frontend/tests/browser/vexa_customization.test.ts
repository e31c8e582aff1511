// The customisation page against the real VEXA.exe: themes chosen on the page reach the theme
// store through the shell's store sync (and so a new window), the undo toast, the mode lock under
// a style, and the colour settings that a new vpn_tray window starts with; own fonts go through
// the program's checks into its assets folder and out again.
import { execFileSync } from "node:child_process";
import { appendFileSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, repoDir, resultsDir, test, type VexaApp } from "./harness";

// This build's release notes count as seen, so their dialog stays closed.
const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

const rootAttr = (page: Page, name: string) => page.evaluate((n) => document.documentElement.getAttribute(n), name);
const savedTheme = (page: Page) =>
  page.evaluate(async () => {
    const doc = (await globalThis.__VEXA_BRIDGE__!.invoke("plugin:store-sync|load", {
      store: "artwork_style_preferences",
    })) as { themeArtworkId?: unknown };
    return doc?.themeArtworkId ?? null;
  });

async function customization(vexaApp: VexaApp): Promise<Page> {
  const page = await vexaApp.open("/settings/customization", "main");
  const tactical = page.getByRole("button", { name: /^Tactical/ });
  await tactical.waitFor();
  await expect.poll(() => tactical.isEnabled()).toBe(true);
  return page;
}

describe.skipIf(!hasVexaExe)(
  `customisation page on the real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

    test("Tactical: Storm Sortie is saved and toasted, Undo restores the standard theme; Ember locks the mode, brand, neutral and shape", async ({
      vexaApp,
    }) => {
      const page = await customization(vexaApp);
      mkdirSync(resultsDir, { recursive: true });
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(resultsDir, "vexa_customization-standard-1600x972.png") });
      await page.getByRole("button", { name: /^Tactical/ }).click();
      const region = page.getByRole("region", { name: "Tactical themes" });
      await expect
        .poll(() => region.getByRole("group", { name: "Tactical themes" }).locator("[data-card-text]").count())
        .toBe(3);
      await page.screenshot({ path: join(resultsDir, "vexa_customization-tactical-1600x972.png") });

      await region.getByRole("button", { name: /^Storm Sortie/ }).click();
      const toast = page.getByRole("alert").filter({ hasText: "Theme set to Storm Sortie" });
      await toast.waitFor();
      // The toast closes itself a few seconds after it appears unless the pointer rests on it; it
      // stays under the pointer until its Undo, so the steps between press keys instead of clicking.
      await toast.hover();
      await expect.poll(() => savedTheme(page)).toBe("storm-sortie");
      await expect.poll(() => rootAttr(page, "data-artwork-style")).toBe("storm-sortie/ember");
      await expect
        .poll(() => page.getByRole("group", { name: "Storm Sortie styles" }).getByRole("button").allTextContents())
        .toEqual(["Ember", "Tier One", "Night ops"]);
      await page.getByText("Ember is always dark").waitFor();
      for (const radio of await page.getByRole("radiogroup", { name: "Mode" }).getByRole("radio").all())
        expect(await radio.isDisabled()).toBe(true);
      await page.getByRole("button", { name: /^Colors, shape and size/ }).press("Enter");
      await expect.poll(() => page.getByText("Set by Ember", { exact: true }).count()).toBe(3);

      // A new main window starts in the saved theme; the tray window follows the store.
      const second = await vexaApp.open("/", "main");
      await second.getByRole("heading", { name: "Home" }).waitFor();
      await expect.poll(() => rootAttr(second, "data-artwork-style")).toBe("storm-sortie/ember");
      const tray = await vexaApp.open("/vpn_tray", "vpn_tray");
      await tray.getByRole("heading", { name: "VEXA VPN" }).waitFor();
      await expect.poll(() => rootAttr(tray, "data-artwork-style")).toBe("storm-sortie/ember");

      await toast.getByRole("button", { name: "Undo" }).click();
      await expect.poll(() => savedTheme(page)).toBeNull();
      await expect.poll(() => rootAttr(page, "data-artwork-style")).toBeNull();
      await expect.poll(() => rootAttr(tray, "data-artwork-style")).toBeNull();
    });

    test("Motorsport chooses Golden Coast at once", async ({ vexaApp }) => {
      const page = await customization(vexaApp);
      await page.getByRole("button", { name: /^Motorsport/ }).click();
      await page.getByRole("alert").filter({ hasText: "Theme set to Golden Coast" }).waitFor();
      await expect.poll(() => savedTheme(page)).toBe("golden-coast");
      expect(await page.getByRole("region", { name: "Motorsport themes" }).count()).toBe(0);
    });

    test("Violet: data-brand and local storage, a new vpn_tray window starts violet; Reset restores every default; Tab skips the closed rows", async ({
      vexaApp,
    }) => {
      const page = await customization(vexaApp);
      const disclosure = page.getByRole("button", { name: /^Colors, shape and size/ });
      await disclosure.focus();
      await page.keyboard.press("Tab");
      expect(
        await page.evaluate(
          () => document.activeElement?.closest("section")?.textContent?.startsWith("Colors") ?? false,
        ),
      ).toBe(false);
      await disclosure.click();
      await page.getByRole("button", { name: /^Brand color/ }).click();
      await page.getByRole("menuitem", { name: "Violet" }).click();
      await expect.poll(() => rootAttr(page, "data-brand")).toBe("violet");
      expect(await page.evaluate(() => localStorage.getItem("data-brand"))).toBe("violet");

      const tray = await vexaApp.open("/vpn_tray", "vpn_tray");
      await tray.getByRole("heading", { name: "VEXA VPN" }).waitFor();
      expect(await rootAttr(tray, "data-brand")).toBe("violet");

      await page.getByRole("button", { name: "Reset", exact: true }).click();
      await page.getByRole("alert").filter({ hasText: "Appearance settings restored to defaults" }).waitFor();
      expect(await rootAttr(page, "data-brand")).toBe("custom");
      expect(
        await page.evaluate(() => [localStorage.getItem("data-brand"), localStorage.getItem("data-theme")]),
      ).toEqual(["custom", "dark"]);
    });
  },
);

// Own fonts: files on the root's C: drive, picked through the scripted open dialog.
const makeFont = join(__dirname, "fixtures/make_font.py");
const fontFixtures = join(repoDir, "src/customization/tests/data");
const assetsFolder = (root: string) =>
  join(root, "drives/C/Users", userInfo().username, "AppData/Local/VexaDigital/assets");
const savedFonts = (root: string) =>
  existsSync(assetsFolder(root)) ? readdirSync(assetsFolder(root)).filter((f) => f.startsWith("custom_font_")) : [];
const fontsDir = (root: string) => join(root, "drives/C/fonts");
function writeFont(root: string, file: string, family: string): string {
  mkdirSync(fontsDir(root), { recursive: true });
  execFileSync("/usr/bin/python3", [makeFont, join(fontsDir(root), file), family]);
  return join(fontsDir(root), file);
}
const chooseFile = (root: string, file: string) =>
  appendFileSync(join(root, "desktop/dialog_answers.jsonl"), `${JSON.stringify([`C:\\fonts\\${file}`])}\n`);
// The head table's magic number zeroed: FreeType still opens the face, Chromium's font sanitiser refuses it.
function breakHeadTable(file: string): void {
  const font = readFileSync(file);
  const tables = font.readUInt16BE(4);
  for (let i = 0; i < tables; i++) {
    const record = 12 + 16 * i;
    if (font.toString("latin1", record, record + 4) === "head")
      font.writeUInt32BE(0, font.readUInt32BE(record + 8) + 12);
  }
  writeFileSync(file, font);
}
const interfaceRule = (page: Page) =>
  page.evaluate(() => document.querySelector("style[data-interface-font]")?.textContent ?? null);
const fontGroup = (page: Page) => page.getByRole("group", { name: "Interface font" }).last();
const focusedLabel = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);

describe.skipIf(!hasVexaExe)(`own fonts on the real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`, () => {
  test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

  test("a font becomes the selected card and the interface font; the program's refusals toast by their codes", async ({
    vexaApp,
  }) => {
    const { root } = vexaApp;
    writeFont(root, "test-sans.ttf", "Test Sans");
    const big = readFileSync(writeFont(root, "big.ttf", "Big"));
    writeFileSync(join(fontsDir(root), "big.ttf"), Buffer.concat([big, Buffer.alloc(33_554_433 - big.length)]));
    copyFileSync(join(fontFixtures, "missing_z.ttf"), join(fontsDir(root), "no-letters.ttf"));
    breakHeadTable(writeFont(root, "broken.ttf", "Broken"));
    const page = await customization(vexaApp);

    chooseFile(root, "test-sans.ttf");
    await page.getByRole("button", { name: "Add font" }).click();
    const card = fontGroup(page).getByRole("button", { name: "Test Sans", exact: true });
    await expect.poll(() => card.getAttribute("aria-pressed")).toBe("true");
    await expect.poll(() => card.locator("[data-font-state]").getAttribute("data-font-state")).toBe("ready");
    await expect.poll(() => interfaceRule(page)).toMatch(/--font-body: "VEXA Interface Font \d+", "VEXA Interface"/);
    expect(savedFonts(root)).toHaveLength(1);
    mkdirSync(resultsDir, { recursive: true });
    await page.evaluate(() => document.fonts.ready);
    await fontGroup(page).evaluate((g) => g.scrollIntoView({ block: "center" }));
    await page.screenshot({ path: join(resultsDir, "vexa_customization-own-font-1600x972.png") });

    for (const [file, text] of [
      ["big.ttf", "This font is larger than 32 MB. Choose a smaller file."],
      ["no-letters.ttf", "This font has no regular letters, so text would be unreadable. Choose another font."],
      ["broken.ttf", "This font couldn't be loaded. Choose another font."],
    ] as const) {
      chooseFile(root, file);
      await page.getByRole("button", { name: "Add font" }).click();
      await page.getByRole("alert").filter({ hasText: text }).waitFor();
    }
    // The copy the webview could not load was removed again.
    await expect.poll(() => savedFonts(root).length).toBe(1);
    expect(
      await fontGroup(page)
        .getByRole("button", { name: /^Remove/ })
        .count(),
    ).toBe(1);
    expect(vexaApp.log()).toContain(
      "failed to save custom font: the chosen file is 33554433 bytes, over the 33554432-byte limit",
    );
  });

  test("six fonts disable Add font; removing the selected one from the keyboard deletes its copy, moves the focus on and restores the standard face", async ({
    vexaApp,
  }) => {
    const { root } = vexaApp;
    const names = ["Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"];
    for (const name of names) writeFont(root, `${name}.ttf`, name);
    const page = await customization(vexaApp);
    for (const name of names) {
      chooseFile(root, `${name}.ttf`);
      await page.getByRole("button", { name: "Add font" }).click();
      await expect
        .poll(() => fontGroup(page).getByRole("button", { name, exact: true }).getAttribute("aria-pressed"))
        .toBe("true");
    }
    await page.getByText("You can keep up to 6 of your own fonts. Remove one to add another.").waitFor();
    expect(await page.getByRole("button", { name: "Add font" }).isDisabled()).toBe(true);
    expect(savedFonts(root)).toHaveLength(6);

    // The newest font is selected; its card's neighbour takes the focus when it goes.
    const order = await fontGroup(page)
      .getByRole("button", { name: /^Remove / })
      .evaluateAll((b) => b.map((e) => e.getAttribute("aria-label")));
    const selected = order.indexOf("Remove Foxtrot");
    const next = order[selected + 1] ?? order[selected - 1];
    await page.getByRole("button", { name: "Remove Foxtrot" }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByRole("button", { name: "Remove Foxtrot" }).count()).toBe(0);
    expect(await focusedLabel(page)).toBe(next!.replace(/^Remove /, ""));
    await expect.poll(() => interfaceRule(page)).toBeNull();
    expect(await page.getByRole("button", { name: "Default font" }).getAttribute("aria-pressed")).toBe("true");
    expect(await page.getByRole("button", { name: "Add font" }).isDisabled()).toBe(false);
    await expect.poll(() => savedFonts(root).length).toBe(5);
  });
});
