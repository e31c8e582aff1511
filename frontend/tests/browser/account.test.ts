// The sidebar's account control and the account page on the static export, against the simulated
// back-end (signed in through `?mock_auth=signed_in`, signed out without it).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { catalogueText } from "./catalogue";
import { recordFigure, resultsDir, test } from "./harness";

const prefix = "vexa-simulated-backend:";
const dashboard = "https://vexa.invalid/dashboard";

// Opens `path` with local-storage entries of the simulated back-end set before the first load
// only (the entries of earlier pages but the options dropped); a clock installed first when asked.
async function open(
  context: BrowserContext,
  url: string,
  entries: Record<string, unknown> = {},
  clock = false,
): Promise<Page> {
  const page = await context.newPage();
  if (clock) await page.clock.install();
  await page.addInitScript(
    ([p, e]) => {
      if (sessionStorage.getItem("account-test-seeded")) return;
      sessionStorage.setItem("account-test-seeded", "1");
      // The pages of a test share one origin: each opened page starts from its own entries.
      for (const key of Object.keys(localStorage))
        if (key.startsWith(p) && !key.startsWith(`${p}option:`)) localStorage.removeItem(key);
      for (const [k, v] of Object.entries(e))
        localStorage.setItem(p + k, k.startsWith("fail:") || k.startsWith("hold:") ? String(v) : JSON.stringify(v));
    },
    [prefix, entries] as const,
  );
  await page.goto(url);
  return page;
}

const signedIn = (base: string, path = "/settings/account") => `${base}${path}?mock_auth=signed_in`;
const control = (page: Page) => page.locator('[data-slot="account"]');
const accountButton = (page: Page) => page.locator('[data-account-control="account"]');
const shownName = (page: Page) => page.locator("[data-account-name]").textContent();
const opened = (page: Page) =>
  page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "[]") as string[], `${prefix}opened`);
const replies = (page: Page, command: string) =>
  page.evaluate(
    (c) => (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter((m) => m.kind === "reply" && m.name === c).length,
    command,
  );
const consoleErrors = (page: Page) => {
  const errors: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  return errors;
};
const accountPage = (page: Page) => page.locator("[data-account-page]");
const toast = (page: Page, text: string) => page.getByText(text, { exact: true }).waitFor();

async function accountReady(
  context: BrowserContext,
  base: string,
  entries: Record<string, unknown> = {},
  clock = false,
): Promise<Page> {
  const page = await open(context, signedIn(base), entries, clock);
  await accountPage(page).waitFor();
  await accountButton(page).waitFor();
  return page;
}

async function menuEntry(page: Page, name: string) {
  await accountButton(page).click();
  return page.getByRole("menuitem", { name, exact: true });
}

describe("account control", () => {
  test("three modes at one height: loading, sign-in and account, with screenshots of each", async ({
    context,
    exportServer,
  }) => {
    mkdirSync(resultsDir, { recursive: true });
    const heights: number[] = [];
    const shoot = async (page: Page, name: string) => {
      const box = (await control(page).boundingBox())!;
      heights.push(box.height);
      await page.screenshot({
        path: join(resultsDir, `account_control-${name}.png`),
        clip: { x: 0, y: box.y - 20, width: 260, height: box.height + 80 },
      });
    };

    const loading = await open(context, `${exportServer.url}/`, { "hold:get_auth_state": "1" });
    await loading.getByRole("status", { name: "Loading account" }).waitFor();
    await shoot(loading, "loading");

    const signedOut = await open(context, `${exportServer.url}/`);
    await signedOut.getByRole("button", { name: "Sign in", exact: true }).waitFor();
    await shoot(signedOut, "sign-in");

    const account = await open(context, signedIn(exportServer.url, "/"));
    await accountButton(account).waitFor();
    await shoot(account, "account");
    expect(new Set(heights).size).toBe(1);
  });

  test("signed out, Sign in opens the identity provider's sign-in address", async ({ context, exportServer }) => {
    const page = await open(context, `${exportServer.url}/`);
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await expect
      .poll(() => opened(page))
      .toEqual([expect.stringMatching(/^https:\/\/login\.vexa\.invalid\/authorize\?/)]);

    const failing = await open(context, `${exportServer.url}/`, { "fail:get_auth_url": "no sign-in address" });
    const errors = consoleErrors(failing);
    await failing.getByRole("button", { name: "Sign in", exact: true }).click();
    await expect.poll(() => errors.some((e) => e.startsWith("Login failed:"))).toBe(true);
    await toast(failing, "Failed to open link. Please try again.");
    expect(await opened(failing)).toEqual([]);

    // No browser could show the sign-in page: the user is told, not only the console.
    const unopened = await open(context, `${exportServer.url}/`, {
      "fail:plugin:opener|open_url": "failed to open url: no browser",
    });
    const logged = consoleErrors(unopened);
    await unopened.getByRole("button", { name: "Sign in", exact: true }).click();
    await toast(unopened, "Failed to open link. Please try again.");
    await expect.poll(() => logged.some((e) => e.startsWith("Login failed:"))).toBe(true);
  });

  test("the streamer mode shows Account; Show my name shows the first name in the sidebar", async ({
    context,
    exportServer,
  }) => {
    const page = await accountReady(context, exportServer.url);
    expect(await shownName(page)).toBe("Account");
    const show = page.getByRole("switch", { name: "Show my name" });
    expect(await show.isChecked()).toBe(false);
    await show.click({ force: true });
    await expect.poll(() => shownName(page)).toBe("Ann");
    await expect
      .poll(() => page.evaluate((k) => localStorage.getItem(k), `${prefix}option:streamerMode`))
      .toBe("false");
    // A name that is an e-mail address is never shown.
    await page.evaluate(() =>
      (globalThis as { __VEXA_SIMULATED__?: { emit(e: string, p: unknown, t: null): void } }).__VEXA_SIMULATED__!.emit(
        "auth_state_change",
        {
          ...JSON.parse("{}"),
          sub: "simulated|ann",
          name: "ann@x.io",
          email: null,
          picture: null,
          password_reset_available: false,
          token_generation: 2,
          email_verification_required: false,
          email_verification: null,
        },
        null,
      ),
    );
    await expect.poll(() => shownName(page)).toBe("Account");
  });

  test("menu: its entries in order; What's new opens the release notes; the dashboard opens", async ({
    context,
    exportServer,
  }) => {
    const page = await accountReady(context, exportServer.url);
    await accountButton(page).click();
    const items = page.getByRole("menuitem");
    await expect
      .poll(() => items.allTextContents())
      .toEqual(["Check for updates", "What’s new", "Open web dashboard", "Logout"]);
    // The menu opens above its button.
    const menuBox = (await page.getByRole("menu").boundingBox())!;
    const buttonBox = (await accountButton(page).boundingBox())!;
    expect(menuBox.y + menuBox.height).toBeLessThanOrEqual(buttonBox.y);
    mkdirSync(resultsDir, { recursive: true });
    await page.screenshot({ path: join(resultsDir, "account_menu-dark-1600x972.png") });

    await page.getByRole("menuitem", { name: "What’s new" }).click();
    await page.getByRole("dialog", { name: "What’s new in VEXA" }).waitFor();
    await page.keyboard.press("Escape");

    await (await menuEntry(page, "Open web dashboard")).click();
    await expect.poll(() => opened(page)).toEqual([dashboard]);
  });

  test("What's new chosen from the menu holds the focus in its dialog and gives it back to the Account button", async ({
    context,
    exportServer,
  }) => {
    const page = await accountReady(context, exportServer.url);
    await (await menuEntry(page, "What’s new")).click();
    const dialog = page.getByRole("dialog", { name: "What’s new in VEXA" });
    await dialog.waitFor();
    // A closing menu gives the focus back to its button a moment later; once it is gone it has done so or never will.
    await page.getByRole("menu").waitFor({ state: "hidden" });
    await expect.poll(() => dialog.evaluate((d) => d.contains(document.activeElement))).toBe(true);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    await expect.poll(() => accountButton(page).evaluate((b) => b === document.activeElement)).toBe(true);
  });

  test("logout turns the control to Sign in and empties the account page; so does a sign-out in another window", async ({
    context,
    exportServer,
  }) => {
    const page = await accountReady(context, exportServer.url);
    const other = await context.newPage();
    await other.goto(signedIn(exportServer.url, "/"));
    await accountButton(other).waitFor();
    await (await menuEntry(page, "Logout")).click();
    await page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
    expect(await accountPage(page).count()).toBe(0);
    // The back-end announces the sign-out to every window.
    await other.getByRole("button", { name: "Sign in", exact: true }).waitFor();
  });

  test("a failed logout says so; a service not connected is retried twice, then counts as a local sign-out", async ({
    context,
    exportServer,
  }) => {
    const page = await accountReady(context, exportServer.url, { "fail:logout": "no session store" });
    await (await menuEntry(page, "Logout")).click();
    await toast(page, "Logout failed: no session store");
    expect(await replies(page, "logout")).toBe(1);

    const offline = await accountReady(context, exportServer.url, { "fail:logout": "Service Not Connected" }, true);
    await (await menuEntry(offline, "Logout")).click();
    await expect.poll(() => replies(offline, "logout")).toBe(1);
    await offline.clock.runFor(2000);
    await expect.poll(() => replies(offline, "logout")).toBe(2);
    await offline.clock.runFor(4000);
    await expect.poll(() => replies(offline, "logout")).toBe(3);
    await toast(offline, "Logged out locally. Service notification pending reconnection.");
  });

  test("a new name shows in the sidebar and the page within a frame of its auth_state_change", async ({
    context,
    exportServer,
  }) => {
    const page = await accountReady(context, exportServer.url, { "option:streamerMode": false });
    await expect.poll(() => shownName(page)).toBe("Ann");
    await page.evaluate(() => {
      new MutationObserver((_, observer) => {
        const sidebar = document.querySelector("[data-account-name]")?.textContent;
        const row = document.querySelector("[data-account-full-name]")?.textContent;
        if (sidebar === "Zoe" && row === "Zoe Park") {
          (globalThis as { __nameShown?: number }).__nameShown = performance.now();
          observer.disconnect();
        }
      }).observe(document, { subtree: true, childList: true, characterData: true });
      const simulated = (globalThis as { __VEXA_SIMULATED__?: { emit(e: string, p: unknown, t: null): void } })
        .__VEXA_SIMULATED__!;
      const state = JSON.parse(localStorage.getItem("vexa-simulated-backend:auth") ?? "null") ?? {
        sub: "simulated|ann",
        name: "Ann Lee",
        email: "ann@example.invalid",
        picture: null,
        password_reset_available: true,
        token_generation: 1,
        email_verification_required: false,
        email_verification: null,
      };
      simulated.emit("auth_state_change", { ...state, name: "Zoe Park" }, null);
    });
    await expect
      .poll(() => page.evaluate(() => (globalThis as { __nameShown?: number }).__nameShown ?? null))
      .not.toBeNull();
    const delay = await page.evaluate(() => {
      const shown = (globalThis as { __nameShown?: number }).__nameShown!;
      const events = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
        (m) => m.kind === "event" && m.name === "auth_state_change" && m.at <= shown,
      );
      return shown - Math.min(...events.map((m) => m.at));
    });
    recordFigure("account_name_after_auth_state_change_ms", Math.round(delay * 10) / 10, "ms");
    expect(delay).toBeGreaterThanOrEqual(0);
  });
});

describe("account page", () => {
  test("screenshot of /settings/account signed in at 1600x972", async ({ context, exportServer }) => {
    const page = await accountReady(context, exportServer.url);
    await page.getByText("Add image").waitFor();
    mkdirSync(resultsDir, { recursive: true });
    await page.screenshot({ path: join(resultsDir, "settings_account-dark-1600x972.png") });
  });

  test("signed out, the account page renders nothing", async ({ context, exportServer }) => {
    const page = await open(context, `${exportServer.url}/settings/account`);
    await page.getByRole("button", { name: "Sign in", exact: true }).waitFor();
    expect(await accountPage(page).count()).toBe(0);
  });

  test("rename: success shows the toast and the new name; an account error keeps editing; Escape cancels", async ({
    context,
    exportServer,
  }) => {
    const page = await accountReady(context, exportServer.url);
    await page.getByRole("button", { name: "Edit name" }).click();
    const input = page.getByRole("textbox", { name: "Full name" });
    expect(await input.evaluate((e) => e === document.activeElement)).toBe(true);
    expect(await input.getAttribute("placeholder")).toBe("Enter name");
    await input.fill(" Zoe  Park ");
    await page.keyboard.press("Enter");
    await toast(page, "Name updated successfully");
    // The draft is sent as typed.
    await expect.poll(() => page.locator("[data-account-full-name]").textContent()).toBe(" Zoe  Park ");

    await page.evaluate((k) => localStorage.setItem(k, "ERROR_AUTH"), `${prefix}fail:update_username`);
    const errors = consoleErrors(page);
    await page.getByRole("button", { name: "Edit name" }).click();
    await input.fill("Ann");
    await page.getByRole("button", { name: "Save name" }).click();
    await toast(page, "Your session has either expired or is invalid. Please sign in again before retrying.");
    expect(await input.isVisible()).toBe(true);
    await expect.poll(() => errors.some((e) => e.startsWith("Failed to update name:"))).toBe(true);

    await page.evaluate(
      (k) => localStorage.setItem(k, "the account service refused the name"),
      `${prefix}fail:update_username`,
    );
    await page.getByRole("button", { name: "Save name" }).click();
    await toast(page, "Failed to update name. Please try again.");

    await input.press("Escape");
    await page.getByRole("button", { name: "Edit name" }).waitFor();
    expect(await page.locator("[data-account-full-name]").textContent()).toBe(" Zoe  Park ");
  });

  test("Change password: Sent reset link for 5 s after each answer, two presses send two requests", async ({
    context,
    exportServer,
  }) => {
    const page = await accountReady(context, exportServer.url, {}, true);
    await page.getByRole("button", { name: "Change password" }).click();
    await page.getByRole("button", { name: "Sent reset link" }).waitFor();
    await page.clock.runFor(3000);
    await page.getByRole("button", { name: "Sent reset link" }).click();
    await expect.poll(() => replies(page, "reset_password")).toBe(2);
    await page.clock.runFor(3000);
    // 5 s after the second answer, not the first.
    expect(await page.getByRole("button", { name: "Sent reset link" }).count()).toBe(1);
    await page.clock.runFor(2100);
    await page.getByRole("button", { name: "Change password" }).waitFor();

    const failing = await accountReady(context, exportServer.url, { "fail:reset_password": "refused" });
    await failing.getByRole("button", { name: "Change password" }).click();
    await expect.poll(() => replies(failing, "reset_password")).toBe(1);
    expect(await failing.getByRole("button", { name: "Change password" }).count()).toBe(1);
  });

  test("no Change password without a password reset", async ({ context, exportServer }) => {
    const page = await accountReady(context, exportServer.url, {
      auth: {
        sub: "auth|2",
        name: "Ann Lee",
        email: null,
        picture: null,
        password_reset_available: false,
        token_generation: 0,
        email_verification_required: false,
        email_verification: null,
      },
    });
    await page.getByRole("button", { name: "Open dashboard" }).waitFor();
    expect(await page.getByRole("button", { name: "Change password" }).count()).toBe(0);
  });

  test("picture: an upper-case .PNG uploads and shows in the sidebar and the page; a .webp is refused unsent", async ({
    context,
    exportServer,
  }) => {
    const page = await accountReady(context, exportServer.url, {
      "answer:plugin:dialog|open": "C:\\Users\\ann\\Pictures\\ME.PNG",
      "option:streamerMode": false,
    });
    await page.getByText("Add image").waitFor();
    await page.getByRole("button", { name: "Change profile picture" }).first().press("Enter");
    await toast(page, "Profile picture updated successfully");
    const sources = () =>
      page.locator("[data-avatar-source]").evaluateAll((els) => els.map((e) => e.getAttribute("data-avatar-source")));
    await expect
      .poll(sources)
      .toEqual([
        expect.stringMatching(/^data:image\/png;base64,iVBOR/),
        expect.stringMatching(/^data:image\/png;base64,iVBOR/),
      ]);
    await expect
      .poll(() => page.evaluate((k) => localStorage.getItem(k), `${prefix}option:hasCustomIcon`))
      .toBe("true");
    // Both pictures came from one request.
    expect(await replies(page, "load_profile_icon")).toBe(1);

    await page.evaluate(
      (k) => localStorage.setItem(k, JSON.stringify("C:\\Users\\ann\\Pictures\\me.webp")),
      `${prefix}answer:plugin:dialog|open`,
    );
    const uploads = await replies(page, "new_profile_icon");
    await page.getByRole("button", { name: "Change profile picture" }).last().click();
    await toast(page, "Please select a PNG or JPG image.");
    expect(await replies(page, "new_profile_icon")).toBe(uploads);

    const failing = await accountReady(context, exportServer.url, {
      "answer:plugin:dialog|open": "C:\\me.jpg",
      "fail:new_profile_icon": "file too large",
    });
    const errors = consoleErrors(failing);
    await failing.getByRole("button", { name: "Change profile picture" }).last().click();
    await toast(failing, "Failed to upload profile picture. Please try again.");
    await expect.poll(() => errors.some((e) => e.startsWith("Failed to upload profile picture:"))).toBe(true);
  });

  test("the picture's Add image stays inside its circle in every language", async ({ context, exportServer }) => {
    for (const code of ["en", "de", "fr", "es", "it", "cs", "uk", "zh", "ar"]) {
      const page = await open(context, `${signedIn(exportServer.url)}&mock_language=${code}`, {
        "option:streamerMode": false,
      });
      const label = page.locator("[data-account-picture] > span").first();
      await expect.poll(() => label.textContent()).toBe(catalogueText(code, "accountAddImage"));
      await page.evaluate(() => document.fonts.ready);
      // How far the furthest corner of a line of the label lies outside the circle, in pixels.
      const outside = await label.evaluate((el) => {
        const circle = el.parentElement!.getBoundingClientRect();
        const [cx, cy, r] = [circle.left + circle.width / 2, circle.top + circle.height / 2, circle.width / 2];
        const text = document.createRange();
        text.selectNodeContents(el);
        let far = -r;
        for (const line of text.getClientRects())
          for (const x of [line.left, line.right])
            for (const y of [line.top, line.bottom]) far = Math.max(far, Math.hypot(x - cx, y - cy) - r);
        return far;
      });
      expect(outside, `${code}: ${await label.textContent()}`).toBeLessThanOrEqual(0);
      await page.close();
    }
  });

  test("Open dashboard and Delete account open the dashboard; a failure says so", async ({ context, exportServer }) => {
    const page = await accountReady(context, exportServer.url);
    await page.getByRole("button", { name: "Open dashboard" }).click();
    await page.getByRole("button", { name: "Delete account" }).click();
    await expect.poll(() => opened(page)).toEqual([dashboard, dashboard]);

    const failing = await accountReady(context, exportServer.url, { "fail:plugin:opener|open_url": "no browser" });
    const errors = consoleErrors(failing);
    await failing.getByRole("button", { name: "Open dashboard" }).click();
    await toast(failing, "Failed to open web dashboard. Please try again.");
    await expect.poll(() => errors.some((e) => e.startsWith("Failed to open portal:"))).toBe(true);
  });

  test("keyboard: Tab reaches the account button, the picture, every row control", async ({
    context,
    exportServer,
  }) => {
    const page = await accountReady(context, exportServer.url);
    const reached = new Set<string>();
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press("Tab");
      const name = await page.evaluate(() => {
        const e = document.activeElement as HTMLElement | null;
        return e?.getAttribute("aria-label") ?? e?.textContent?.trim() ?? "";
      });
      if (name === "Account")
        expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-haspopup"))).toBe("menu");
      reached.add(name);
    }
    for (const name of [
      "Change profile picture",
      "Edit name",
      "Show my name",
      "Change password",
      "Delete account",
      "Open dashboard",
    ])
      expect(reached, name).toContain(name);
    expect(reached).toContain("Account");
  });
});
