// The account control and the account page against the real VEXA.exe, signed in through the
// identity provider fake (tests/browser/signIn.ts), with the account API fake behind the rename.
import { mkdirSync, writeFileSync, appendFileSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, resultsDir, type VexaApp } from "./harness";
import { hasFakeServices, openMain, openedUrls, signIn, test, type AccountServices } from "./signIn";

const dashboard = "https://vexa.invalid/dashboard";
const accountButton = (page: Page) => page.locator('[data-account-control="account"]');
const shownName = (page: Page) => page.locator("[data-account-name]").textContent();
const toast = (page: Page, text: string) => page.getByText(text, { exact: true }).waitFor({ timeout: 20000 });
const replies = (page: Page, command: string) =>
  page.evaluate(
    (c) => (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter((m) => m.kind === "reply" && m.name === c).length,
    command,
  );

// The main window on /settings/account, signed in.
async function signedIn(
  app: VexaApp,
  context: BrowserContext,
  services: AccountServices,
  clock = false,
): Promise<Page> {
  const page = await context.newPage();
  if (clock) await page.clock.install();
  await openMain(app, page, "/settings/account");
  await signIn(app, page, services);
  await page.locator("[data-account-page]").waitFor({ timeout: 20000 });
  return page;
}

// The host's open dialog answers these paths, one per dialog, in order.
function scriptOpenDialog(root: string, ...paths: string[]): void {
  for (const path of paths) appendFileSync(join(root, "desktop/dialog_answers.jsonl"), `${JSON.stringify([path])}\n`);
}

const png = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkuPW/HgAE0gJbbp7HXQAAAABJRU5ErkJggg==",
  "base64",
);

const ready = hasVexaExe && hasFakeServices;
// Each test starts the program twice and signs in: a loaded machine takes well over a minute.
describe.skipIf(!ready)(
  `account against the real VEXA.exe${ready ? "" : ` (skipped: ${noVexaReason} or fake_services.exe)`}`,
  { timeout: 180000 },
  () => {
    test("signed out, Sign in opens the identity provider's /authorize address", async ({
      context,
      vexaApp,
      accountServices,
    }) => {
      const page = await openMain(vexaApp, await context.newPage(), "/");
      await page
        .getByRole("navigation", { name: "VEXA" })
        .getByRole("button", { name: "Sign in", exact: true })
        .click();
      await expect
        .poll(() => openedUrls(vexaApp.root), { timeout: 20000 })
        .toEqual([
          expect.stringMatching(
            new RegExp(`^${accountServices.env.VEXA_AUTH_URL!.replace(/[.]/g, "\\.")}/authorize\\?`),
          ),
        ]);
    });

    test("signed in: Account by default, the first name with Show my name; screenshots of the page and the menu", async ({
      context,
      vexaApp,
      accountServices,
    }) => {
      const page = await signedIn(vexaApp, context, accountServices);
      expect(await shownName(page)).toBe("Account");
      await page.getByRole("switch", { name: "Show my name" }).click({ force: true });
      await expect.poll(() => shownName(page)).toBe("Ada");
      mkdirSync(resultsDir, { recursive: true });
      await page.screenshot({ path: join(resultsDir, "vexa_settings_account-1600x972.png") });
      await accountButton(page).click();
      await page.getByRole("menuitem", { name: "Logout" }).waitFor();
      await page.screenshot({ path: join(resultsDir, "vexa_account_menu-1600x972.png") });
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Open dashboard" }).click();
      await expect.poll(() => openedUrls(vexaApp.root).at(-1)).toBe(dashboard);
    });

    describe("rename", () => {
      test.override({
        accountScript: { answers: { account_name: [null, { status: 401, body: '{"error":"ExpiredSignature"}' }] } },
      });
      test("the fake's answer renames; a 401 shows the session text and keeps editing; Escape cancels", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const page = await signedIn(vexaApp, context, accountServices);
        await page.getByRole("button", { name: "Edit name" }).click();
        const input = page.getByRole("textbox", { name: "Full name" });
        await input.fill("Zoe Park");
        await input.press("Enter");
        await toast(page, "Name updated successfully");
        await expect
          .poll(() => page.locator("[data-account-full-name]").textContent(), { timeout: 20000 })
          .toBe("Zoe Park");

        await page.getByRole("button", { name: "Edit name" }).click();
        await input.fill("Ann");
        await input.press("Enter");
        await toast(page, "Your session has either expired or is invalid. Please sign in again before retrying.");
        expect(await input.isVisible()).toBe(true);
        await input.press("Escape");
        await page.getByRole("button", { name: "Edit name" }).waitFor();
        // The fake writes the account API's requests out within 50 ms of taking them.
        await expect
          .poll(() => accountServices.requests("account_api").filter((r) => r.method === "PATCH").length)
          .toBe(2);
      });
    });

    test("Change password: Sent reset link for 5 s; two presses send two requests", async ({
      context,
      vexaApp,
      accountServices,
    }) => {
      const page = await signedIn(vexaApp, context, accountServices, true);
      await page.getByRole("button", { name: "Change password" }).click();
      await page.getByRole("button", { name: "Sent reset link" }).waitFor({ timeout: 20000 });
      await page.getByRole("button", { name: "Sent reset link" }).click();
      await expect.poll(() => replies(page, "reset_password"), { timeout: 20000 }).toBe(2);
      await page.clock.runFor(5100);
      await page.getByRole("button", { name: "Change password" }).waitFor();
      await expect
        .poll(
          () =>
            accountServices
              .requests("identity_provider")
              .filter((r) => r.target.startsWith("/dbconnections/change_password")).length,
        )
        .toBe(2);
    });

    test("picture: PNGs on C: upload and show without a reload; a .webp is refused unsent", async ({
      context,
      vexaApp,
      accountServices,
    }) => {
      const pictures = join(vexaApp.root, "drives/C/Users/Public/Pictures");
      mkdirSync(pictures, { recursive: true });
      writeFileSync(join(pictures, "me.png"), png);
      writeFileSync(join(pictures, "ME2.PNG"), png);
      writeFileSync(join(pictures, "me.webp"), png);
      scriptOpenDialog(
        vexaApp.root,
        "C:\\Users\\Public\\Pictures\\me.png",
        "C:\\Users\\Public\\Pictures\\ME2.PNG",
        "C:\\Users\\Public\\Pictures\\me.webp",
      );
      const page = await signedIn(vexaApp, context, accountServices);
      const sources = () =>
        page.locator("[data-avatar-source]").evaluateAll((els) => els.map((e) => e.getAttribute("data-avatar-source")));
      const picture = `data:image/png;base64,${png.toString("base64")}`;

      await page.getByRole("button", { name: "Change profile picture" }).last().click();
      await toast(page, "Profile picture updated successfully");
      await expect.poll(sources).toEqual([picture, picture]);

      await page.getByRole("button", { name: "Change profile picture" }).last().click();
      await expect.poll(() => replies(page, "new_profile_icon")).toBe(2);
      await expect.poll(sources).toEqual([picture, picture]);

      await page.getByRole("button", { name: "Change profile picture" }).last().click();
      await toast(page, "Please select a PNG or JPG image.");
      expect(await replies(page, "new_profile_icon")).toBe(2);
    });

    test("Logout, and a sign-out from another window, turn the control to Sign in and empty the page", async ({
      context,
      vexaApp,
      accountServices,
    }) => {
      const page = await signedIn(vexaApp, context, accountServices);
      await accountButton(page).click();
      await page.getByRole("menuitem", { name: "Logout" }).click();
      await page.getByRole("button", { name: "Sign in", exact: true }).waitFor({ timeout: 20000 });
      expect(await page.locator("[data-account-page]").count()).toBe(0);

      await signIn(vexaApp, page, accountServices);
      await page.locator("[data-account-page]").waitFor();
      const tray = await vexaApp.open("/vpn_tray", "vpn_tray");
      await tray.waitForFunction(() => globalThis.__VEXA_BRIDGE__ !== undefined);
      // Signing out takes the VPN tray window down, so its own answer may never reach it.
      await tray.evaluate(() => {
        void globalThis.__VEXA_BRIDGE__!.invoke("logout", {}).catch(() => undefined);
      });
      await page.getByRole("button", { name: "Sign in", exact: true }).waitFor({ timeout: 20000 });
      expect(await page.locator("[data-account-page]").count()).toBe(0);
    });
  },
);
