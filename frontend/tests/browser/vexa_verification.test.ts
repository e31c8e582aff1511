// E-mail verification against the real VEXA.exe, signed in through the identity provider fake
// (tests/browser/signIn.ts), with the account API fake answering the checks and resends. The
// page's bridge is routed, so a test can hold back `auth_state_change` and count the page's
// commands; focus changes are the shell's own, from window operations of the page.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import type { EmailVerificationStatus } from "../../src/contract/auth";
import { verificationStatus } from "../../src/shell/simulated/account";
import { hasVexaExe, noVexaReason, resultsDir, routeBridge, type VexaApp } from "./harness";
import { hasFakeServices, openMain, signIn, test, type AccountServices } from "./signIn";

const unverified = (over: Partial<EmailVerificationStatus> = {}) =>
  JSON.stringify(verificationStatus("ada@example.invalid", over));
const required = { status: 403, body: '{"error":"email_verification_required"}' };

const accountButton = (page: Page) => page.locator('[data-account-control="account"]');
const mailButton = (page: Page) => page.getByRole("button", { name: "Verify your email", exact: true });
const dialog = (page: Page) => page.getByRole("dialog");

async function signedIn(app: VexaApp, context: BrowserContext, services: AccountServices) {
  const page = await context.newPage();
  await page.clock.install();
  const bridge = await routeBridge(page);
  await openMain(app, page, "/settings/account");
  await signIn(app, page, services);
  await page.locator("[data-account-page]").waitFor({ timeout: 20000 });
  return { page, bridge };
}

// A check invoked by the page itself, past the verification provider; answers the account API's
// path of the check (that request's).
// The account API path of the e-mail check. The support provider asks the account API for its chat
// token at any time once signed in, so the token's path is learnt first and never taken for it.
async function checkFromPage(page: Page, services: AccountServices): Promise<string> {
  const asked = services.requests("account_api").length;
  await page.evaluate(() => globalThis.__VEXA_BRIDGE__!.invoke("get_natter_token").catch(() => null));
  await expect.poll(() => services.requests("account_api").length, { timeout: 20000 }).toBeGreaterThan(asked);
  const token = new Set(
    services
      .requests("account_api")
      .slice(asked)
      .map((r) => r.target),
  );
  const before = services.requests("account_api").length;
  await page.evaluate(() => globalThis.__VEXA_BRIDGE__!.invoke("check_email_verification").catch(() => null));
  const check = () =>
    services
      .requests("account_api")
      .slice(before)
      .find((r) => !token.has(r.target))?.target;
  await expect.poll(check, { timeout: 20000 }).toBeDefined();
  return check()!;
}

const ready = hasVexaExe && hasFakeServices;
describe.skipIf(!ready)(
  `e-mail verification against the real VEXA.exe${ready ? "" : ` (skipped: ${noVexaReason} or fake_services.exe)`}`,
  { timeout: 180000 },
  () => {
    describe("required, then verified", () => {
      test.override({
        accountScript: {
          answers: {
            check: [
              required,
              { status: 200, body: unverified() },
              { status: 200, body: unverified({ email_verified: true, blocked: false }) },
            ],
            resend: [{ status: 429, body: "", headers: { "Retry-After": "30" } }],
          },
        },
      });
      test("marks, the required view, still unverified, Resend in 30s counting down, verified and closed; screenshot", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const { page, bridge } = await signedIn(vexaApp, context, accountServices);
        await checkFromPage(page, accountServices);
        await expect
          .poll(() => accountButton(page).getAttribute("aria-label"), { timeout: 20000 })
          .toBe("Account, Not verified");
        expect(await accountButton(page).locator(".mantine-Indicator-indicator").count()).toBe(1);
        await page.getByText("Not verified", { exact: true }).waitFor();

        await mailButton(page).click();
        const d = dialog(page);
        await d.getByRole("heading", { name: "Verify your email to continue" }).waitFor();
        expect(await d.getByRole("list", { name: "Steps" }).locator("li").count()).toBe(3);
        expect(await d.locator("[data-verification-actions] button").allTextContents()).toEqual([
          "I've verified, check again",
          "Resend email",
        ]);
        // The streamer mode is on by default.
        expect(await d.locator("[data-verification-address]").textContent()).toBe("a•••@example.invalid");
        await page.mouse.move(0, 0);
        mkdirSync(resultsDir, { recursive: true });
        await page.screenshot({ path: join(resultsDir, "vexa_verification_required-1600x972.png") });

        // From here the page's time moves only when the test moves it.
        await page.clock.pauseAt(Date.now() + 1000);
        await d.getByRole("button", { name: "I've verified, check again" }).click();
        await d.getByText("We don't see a verified address yet.", { exact: false }).waitFor({ timeout: 20000 });
        await d.getByRole("button", { name: "Resend email" }).click();
        const resend = d.getByRole("button", { name: /^Resend in/ });
        await resend.waitFor({ timeout: 20000 });
        expect(await resend.textContent()).toBe("Resend in 30s");
        expect(await resend.isDisabled()).toBe(true);
        await page.clock.runFor(1000);
        await expect.poll(() => resend.textContent()).toBe("Resend in 29s");

        // The verified status reaches the page as the check's answer; the back-end's
        // auth_state_change, held back until then, clears the flag and the dialog closes itself.
        bridge.hold("auth_state_change");
        await page.clock.runFor(4000);
        await d.getByRole("button", { name: "I've verified, check again" }).click();
        await d.getByText("Email verified. Restoring access…").waitFor({ timeout: 20000 });
        await expect.poll(() => bridge.release("auth_state_change"), { timeout: 20000 }).toBeGreaterThan(0);
        await page.clock.resume();
        await d.waitFor({ state: "detached" });
        expect(await page.getByText("Not verified", { exact: true }).count()).toBe(0);
        expect(await mailButton(page).count()).toBe(0);
      });
    });

    describe("held by another account", () => {
      test.override({
        accountScript: {
          answers: { check: [required, { status: 200, body: unverified({ held_by_another_account: true }) }] },
        },
      });
      test("focus gains 10 s apart send one check; the support view takes the focus and leads to /get-help; sign out", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const { page, bridge } = await signedIn(vexaApp, context, accountServices);
        const target = await checkFromPage(page, accountServices);
        const checks = () => accountServices.requests("account_api").filter((r) => r.target === target).length;
        await expect
          .poll(() => accountButton(page).getAttribute("aria-label"), { timeout: 20000 })
          .toBe("Account, Not verified");

        // The provider hears the shell's focus changes before this page's own counter does.
        await page.evaluate(() => {
          const g = globalThis as { __focusGains__?: number };
          g.__focusGains__ = 0;
          void globalThis.__VEXA_BRIDGE__!.listen("window://focus-changed", (e) => {
            if (e.payload === true) g.__focusGains__! += 1;
          });
        });
        const gains = () => page.evaluate(() => (globalThis as { __focusGains__?: number }).__focusGains__);
        // A focus gain of the program's main window: minimised (the focus goes), then focused again.
        const focusGain = () =>
          page.evaluate(async () => {
            const b = globalThis.__VEXA_BRIDGE__!;
            await b.invoke("plugin:window|minimize", { label: "main" });
            await b.invoke("plugin:window|set_focus", { label: "main" });
          });
        await focusGain();
        await expect.poll(gains, { timeout: 20000 }).toBe(1);
        await expect.poll(checks, { timeout: 20000 }).toBe(2);
        await page.clock.runFor(10000);
        await focusGain();
        await expect.poll(gains, { timeout: 20000 }).toBe(2);
        expect(bridge.sent("check_email_verification")).toBe(2);
        expect(checks()).toBe(2);

        await mailButton(page).click();
        const d = dialog(page);
        await d.getByRole("heading", { name: "Contact support to finish verifying" }).waitFor({ timeout: 20000 });
        expect(await d.getByRole("list", { name: "Steps" }).count()).toBe(0);
        await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Contact support");
        await page.keyboard.press("Enter");
        await d.waitFor({ state: "detached" });
        await expect.poll(() => new URL(page.url()).pathname).toBe("/get-help");

        await mailButton(page).click();
        await d.getByRole("button", { name: "Sign out or use another account" }).click();
        // The sidebar's sign-in (the support page signed out has a sign-in card of its own).
        await page
          .getByRole("navigation")
          .getByRole("button", { name: "Sign in", exact: true })
          .waitFor({ timeout: 20000 });
        await d.waitFor({ state: "detached" });
      });
    });
  },
);
