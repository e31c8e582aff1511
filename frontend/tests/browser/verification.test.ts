// The e-mail verification marks and dialog on the static export, against the simulated back-end
// (signed in through `?mock_auth=signed_in`, the scenario through `mock_verification*`).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";

const prefix = "vexa-simulated-backend:";

async function open(
  context: BrowserContext,
  url: string,
  options: Record<string, unknown> = {},
  clock = false,
): Promise<Page> {
  const page = await context.newPage();
  if (clock) await page.clock.install();
  await page.addInitScript(
    ([p, o]) => {
      if (sessionStorage.getItem("verification-test-seeded")) return;
      sessionStorage.setItem("verification-test-seeded", "1");
      for (const key of Object.keys(localStorage)) if (key.startsWith(p)) localStorage.removeItem(key);
      for (const [k, v] of Object.entries(o)) localStorage.setItem(`${p}option:${k}`, JSON.stringify(v));
    },
    [prefix, options] as const,
  );
  await page.goto(url);
  await page.locator('[data-account-control="account"]').waitFor();
  return page;
}

const at = (base: string, scenario: string, path = "/settings/account") =>
  `${base}${path}?mock_auth=signed_in&${scenario}`;
const mailButton = (page: Page) => page.getByRole("button", { name: "Verify your email", exact: true });
const dialog = (page: Page) => page.getByRole("dialog");
const checkCalls = (page: Page) =>
  page.evaluate(
    () =>
      (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
        (m) => m.kind === "reply" && m.name === "check_email_verification",
      ).length,
  );

// Opens the dialog with the mouse on the sidebar's mail button; the milliseconds from the click
// to the focus inside the open dialog.
async function openByMailButton(page: Page): Promise<number> {
  await page.evaluate(() => {
    const g = globalThis as { __focusMs__?: Promise<number> };
    g.__focusMs__ = new Promise<number>((resolve) => {
      addEventListener(
        "click",
        () => {
          const start = performance.now();
          const look = () => {
            const open = document.querySelector('[role="dialog"]');
            if (open && open.contains(document.activeElement)) resolve(performance.now() - start);
            else requestAnimationFrame(look);
          };
          look();
        },
        { capture: true, once: true },
      );
    });
  });
  await mailButton(page).click();
  return page.evaluate(() => (globalThis as { __focusMs__?: Promise<number> }).__focusMs__!);
}

describe("verification required", () => {
  test("the sidebar's marks; the mail button opens the required view with the check first; screenshot", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, at(exportServer.url, "mock_verification=required"), { streamerMode: false });
    const account = page.locator('[data-account-control="account"]');
    await expect.poll(() => account.getAttribute("aria-label")).toBe("Ann, Not verified");
    expect(await account.locator(".mantine-Indicator-indicator").count()).toBe(1);
    const focusMs = await openByMailButton(page);
    recordFigure("verification_dialog_focus_after_click_ms", Math.round(focusMs), "ms");
    const d = dialog(page);
    await d.getByRole("heading", { name: "Verify your email to continue" }).waitFor();
    expect(await d.getByRole("list", { name: "Steps" }).locator("li").allTextContents()).toEqual([
      "1Open the email from VEXA",
      "2Select the verification link in it",
      "3Come back here and check again",
    ]);
    const actions = await d.locator("[data-verification-actions] button").allTextContents();
    expect(actions).toEqual(["I've verified, check again", "Resend email"]);
    expect(await d.locator("[data-verification-address]").textContent()).toBe("ann@example.invalid");
    await d.getByText("Not verified", { exact: true }).waitFor();
    await page.mouse.move(0, 0);
    mkdirSync(resultsDir, { recursive: true });
    await page.screenshot({ path: join(resultsDir, "verification_required-dark-1600x972.png") });

    // The banner after the check's answer (the bridge's arrival mark of the reply).
    await page.evaluate(() => {
      new MutationObserver((_, observer) => {
        if (document.querySelector("[data-verification-outcome]")) {
          (globalThis as { __bannerShown?: number }).__bannerShown = performance.now();
          observer.disconnect();
        }
      }).observe(document, { subtree: true, childList: true });
    });
    await d.getByRole("button", { name: "I've verified, check again" }).click();
    await d.getByText("We don't see a verified address yet.", { exact: false }).waitFor();
    const bannerMs = await page.evaluate(() => {
      const reply = (globalThis.__VEXA_BRIDGE_MARKS__ ?? [])
        .filter((m) => m.kind === "reply" && m.name === "check_email_verification")
        .at(-1)!;
      return (globalThis as { __bannerShown?: number }).__bannerShown! - reply.at;
    });
    recordFigure("verification_banner_after_check_reply_ms", Math.round(bannerMs), "ms");

    // Focus stays inside; Escape closes and gives the focus back to the mail button.
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press("Tab");
      expect(await d.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    }
    await page.keyboard.press("Escape");
    await d.waitFor({ state: "detached" });
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label")))
      .toBe("Verify your email");
  });

  test("a still-unverified check shows its banner; a rate-limited resend counts down from 30 s", async ({
    context,
    exportServer,
  }) => {
    const page = await open(
      context,
      at(exportServer.url, "mock_verification=required&mock_verification_resend=rate_limited"),
      {},
      true,
    );
    await mailButton(page).click();
    const d = dialog(page);
    await d.getByRole("button", { name: "I've verified, check again" }).click();
    const banner = d.getByRole("status");
    await banner.getByText("We don't see a verified address yet.", { exact: false }).waitFor();
    await d.getByRole("button", { name: "Resend email" }).click();
    await banner.getByText("Too many attempts. Please wait a moment before trying again.").waitFor();
    const resend = d.getByRole("button", { name: /^Resend in/ });
    expect(await resend.textContent()).toBe("Resend in 30s");
    expect(await resend.isDisabled()).toBe(true);
    await page.clock.runFor(1000);
    await expect.poll(() => resend.textContent()).toBe("Resend in 29s");
    await page.clock.runFor(29000);
    await d.getByRole("button", { name: "Resend email" }).waitFor();
    expect(await d.getByRole("button", { name: "Resend email" }).isEnabled()).toBe(true);
  });

  test("a verified check: the banner, then the announced state closes the dialog and clears the marks", async ({
    context,
    exportServer,
  }) => {
    const page = await open(
      context,
      at(exportServer.url, "mock_verification=required&mock_verification_check=verified"),
    );
    await mailButton(page).click();
    await dialog(page).getByRole("button", { name: "I've verified, check again" }).click();
    await dialog(page).waitFor({ state: "detached" });
    expect(await page.getByText("Not verified", { exact: true }).count()).toBe(0);
    expect(await mailButton(page).count()).toBe(0);
  });

  test("with the streamer mode on, the address is masked", async ({ context, exportServer }) => {
    const page = await open(context, at(exportServer.url, "mock_verification=required"), { streamerMode: true });
    await mailButton(page).click();
    expect(await dialog(page).locator("[data-verification-address]").textContent()).toBe("a•••@example.invalid");
  });

  test("Sign out or use another account: signed out and the dialog gone", async ({ context, exportServer }) => {
    const page = await open(context, at(exportServer.url, "mock_verification=required"));
    await mailButton(page).click();
    await dialog(page).getByRole("button", { name: "Sign out or use another account" }).click();
    await page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
    await dialog(page).waitFor({ state: "detached" });
  });

  test("two window focus gains 10 s apart send one check, and it stores no outcome", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, at(exportServer.url, "mock_verification=required"), {}, true);
    await page.evaluate(() => dispatchEvent(new FocusEvent("focus")));
    await expect.poll(() => checkCalls(page)).toBe(1);
    await page.clock.runFor(10000);
    await page.evaluate(() => dispatchEvent(new FocusEvent("focus")));
    await page.clock.runFor(1000);
    expect(await checkCalls(page)).toBe(1);
    await mailButton(page).click();
    await dialog(page).getByRole("heading", { name: "Verify your email to continue" }).waitFor();
    expect(await dialog(page).getByRole("status").textContent()).toBe("");
  });
});

test("held by another account: the support view takes the focus; Contact support leads to /get-help", async ({
  context,
  exportServer,
}) => {
  const page = await open(context, at(exportServer.url, "mock_verification=held"));
  await mailButton(page).click();
  const d = dialog(page);
  await d.getByRole("heading", { name: "Contact support to finish verifying" }).waitFor();
  await d.getByText("We found an existing account for this email. Contact support and we'll help you.").waitFor();
  expect(await d.getByRole("list", { name: "Steps" }).count()).toBe(0);
  expect(await d.getByRole("button", { name: "Contact support" }).count()).toBe(1);
  await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Contact support");
  mkdirSync(resultsDir, { recursive: true });
  await page.screenshot({ path: join(resultsDir, "verification_support-dark-1600x972.png") });
  await page.keyboard.press("Enter");
  await d.waitFor({ state: "detached" });
  await expect.poll(() => new URL(page.url()).pathname).toBe("/get-help");
});

test("optional: the account menu's entry opens the optional view with the resend first; no Not verified", async ({
  context,
  exportServer,
}) => {
  const page = await open(context, at(exportServer.url, "mock_verification=optional"));
  expect(await page.locator('[data-account-control="account"]').getAttribute("aria-label")).not.toContain(
    "Not verified",
  );
  await page.locator('[data-account-control="account"]').click();
  await page.getByRole("menuitem", { name: "Verify your email" }).click();
  const d = dialog(page);
  await d.getByRole("heading", { name: "Verify your email", exact: true }).waitFor();
  expect(await d.locator("[data-verification-actions] button").allTextContents()).toEqual([
    "Send verification email",
    "I've verified, check again",
  ]);
  await d.getByRole("button", { name: "Send verification email" }).click();
  await d.getByText("A new verification email is on its way. It can take a few minutes to arrive.").waitFor();
});
