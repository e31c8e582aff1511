// The settings frame and the software settings page on the static export, against the simulated
// back-end (signed out: it answers no auth state).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { resultsDir, test } from "./harness";
import { footer, recordFooterDelay, watchFooter } from "./settingsSteps";

const prefix = "vexa-simulated-backend:";

// Opens `path` with local-storage entries of the simulated back-end set before the first load
// only (a test's own changes survive a reload).
async function open(context: BrowserContext, url: string, entries: Record<string, unknown> = {}): Promise<Page> {
  const page = await context.newPage();
  await page.addInitScript(
    ([p, e]) => {
      if (sessionStorage.getItem("settings-test-seeded")) return;
      sessionStorage.setItem("settings-test-seeded", "1");
      // Failures are plain texts; everything else is stored as JSON.
      for (const [k, v] of Object.entries(e))
        localStorage.setItem(p + k, k.startsWith("fail:") ? String(v) : JSON.stringify(v));
    },
    [prefix, entries] as const,
  );
  await page.goto(url);
  return page;
}

const software = async (context: BrowserContext, base: string, entries: Record<string, unknown> = {}) => {
  const page = await open(context, `${base}/settings/software`, entries);
  await page.getByRole("button", { name: "Export data" }).waitFor();
  return page;
};

const stored = (page: Page, key: string) =>
  page.evaluate((k) => {
    const text = localStorage.getItem(k);
    return text === null ? undefined : (JSON.parse(text) as unknown);
  }, `${prefix}option:${key}`);
const entry = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), prefix + key);
const setEntry = (page: Page, key: string, value: string | null) =>
  page.evaluate(([k, v]) => (v === null ? localStorage.removeItem(k) : localStorage.setItem(k, v)), [
    prefix + key,
    value,
  ] as const);
const invoked = (page: Page) =>
  page.evaluate(() => (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter((m) => m.kind === "reply").map((m) => m.name));
const logged = (page: Page) =>
  page.evaluate(() => (globalThis as { __VEXA_SIMULATED__?: { log: string[] } }).__VEXA_SIMULATED__?.log ?? []);
const switchOf = (page: Page, name: string) => page.getByRole("switch", { name, exact: true });
// The input sits under the switch's track, which takes the pointer as it does for a user.
const flip = (page: Page, name: string) => switchOf(page, name).click({ force: true });
const tab = (page: Page, name: string) => page.getByRole("radio", { name, exact: true });

describe("settings frame", () => {
  test("signed out: /settings is the software page, two tabs, /settings/account selects Software", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, `${exportServer.url}/settings`);
    await page.getByRole("button", { name: "Export data" }).waitFor();
    const tabs = page.getByRole("radiogroup", { name: "Settings sections" }).getByRole("radio");
    await expect
      .poll(() => tabs.evaluateAll((els) => els.map((e) => (e.closest("label") ?? e.parentElement)?.textContent)))
      .toEqual(["Software", "Customization"]);
    expect(await tab(page, "Software").isChecked()).toBe(true);
    // No guide link on plain /settings; the software page has its own.
    expect(await page.getByRole("button", { name: /Software settings guide/ }).count()).toBe(0);

    await page.goto(`${exportServer.url}/settings/account`);
    await page.getByRole("heading", { name: "Account" }).waitFor();
    await expect.poll(() => tab(page, "Software").isChecked()).toBe(true);

    await page.getByRole("radiogroup", { name: "Settings sections" }).getByText("Customization").click();
    await page.waitForURL(/\/settings\/customization$/);
    await page.getByRole("button", { name: /Customization guide/ }).waitFor();
    expect(await tab(page, "Customization").isChecked()).toBe(true);
    // The tab bar is a radio group: the arrow keys choose, and choosing navigates.
    await tab(page, "Customization").focus();
    await page.keyboard.press("ArrowLeft");
    await page.waitForURL(/\/settings\/software$/);
    await page.getByRole("button", { name: "Export data" }).waitFor();
  });

  test("the footer shows the build, keeps its line while unknown, and follows get_build_info within a frame", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await watchFooter(page);
    await page.goto(`${exportServer.url}/settings/software`);
    await expect
      .poll(() => footer(page).textContent())
      .toBe("Version 0.0.0-simulated•Built on 2026-01-01•Branch stable•Debug build");
    await recordFooterDelay(page, "settings_footer_after_build_info_ms");

    const release = await open(context, `${exportServer.url}/settings/software`, {
      "answer:get_build_info": { version: "2.0.0", build_date: "2026-02-03", profile: "release", branch: "nightly" },
    });
    await expect.poll(() => footer(release).textContent()).toBe("Version 2.0.0•Built on 2026-02-03•Branch nightly");

    const failing = await context.newPage();
    const errors: string[] = [];
    failing.on("console", (m) => {
      if (m.type() === "error") errors.push(m.text());
    });
    await failing.addInitScript((p) => localStorage.setItem(`${p}fail:get_build_info`, "no build info"), prefix);
    await failing.goto(`${exportServer.url}/settings/software`);
    await failing.getByRole("button", { name: "Export data" }).waitFor();
    await expect.poll(() => errors.some((e) => e.startsWith("Failed to load build info:"))).toBe(true);
    expect(await footer(failing).textContent()).toBe("Version —•Built on —•Branch —");
    // The line keeps the height it has with values.
    const height = (p: Page) => footer(p).evaluate((e) => e.getBoundingClientRect().height);
    expect(await height(failing)).toBe(await height(release));
  });
});

describe("software settings page", () => {
  test("screenshot of /settings/software at 1600x972 in the dark theme", async ({ context, exportServer }) => {
    const page = await software(context, exportServer.url);
    await expect.poll(() => footer(page).textContent()).toContain("Version 0.0.0-simulated");
    expect(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("dark");
    mkdirSync(resultsDir, { recursive: true });
    await page.screenshot({ path: join(resultsDir, "settings_software-dark-1600x972.png") });
  });

  test("tray: icon off while starting minimised turns both off and stops the tray", async ({
    context,
    exportServer,
  }) => {
    const page = await software(context, exportServer.url, { "option:startMinimized": true, "tray:main": "true" });
    await flip(page, "Tray icon");
    await expect.poll(() => stored(page, "trayIcon")).toBe(false);
    await expect.poll(() => stored(page, "startMinimized")).toBe(false);
    await expect.poll(() => entry(page, "tray:main")).toBe(null);
    expect(await switchOf(page, "Start minimized to tray").isChecked()).toBe(false);
    expect(await switchOf(page, "Start minimized to tray").isDisabled()).toBe(true);
  });

  test("tray: minimise to tray with the icon off turns the icon on, starts the tray and locks the icon switch", async ({
    context,
    exportServer,
  }) => {
    const page = await software(context, exportServer.url, { "option:trayIcon": false });
    expect(await switchOf(page, "Start minimized to tray").isDisabled()).toBe(true);
    await flip(page, "Minimize to tray");
    await expect.poll(() => stored(page, "minimizeToTray")).toBe(true);
    await expect.poll(() => stored(page, "trayIcon")).toBe(true);
    await expect.poll(() => entry(page, "tray:main")).toBe("true");
    expect(await switchOf(page, "Tray icon").isDisabled()).toBe(true);
    // Starting minimised is allowed again now that the icon is on.
    await flip(page, "Start minimized to tray");
    await expect.poll(() => stored(page, "startMinimized")).toBe(true);
  });

  test("tray: a failed start keeps the written options, shows its toast and logs", async ({
    context,
    exportServer,
  }) => {
    const page = await software(context, exportServer.url, {
      "option:trayIcon": false,
      "fail:start_tray_app": "default window icon",
    });
    await flip(page, "Minimize to tray");
    await page.getByText("Failed to start tray application").waitFor();
    expect(await stored(page, "trayIcon")).toBe(true);
    expect(await stored(page, "minimizeToTray")).toBe(true);
    expect(await logged(page)).toContain("failed to start tray app: default window icon");
  });

  test("start with Windows: a refused change stays off with its toast; on is read back and stored", async ({
    context,
    exportServer,
  }) => {
    const page = await software(context, exportServer.url, { "fail:plugin:autostart|enable": "access denied" });
    await flip(page, "Start on Windows startup");
    await page.getByText("Failed to update Windows startup setting. Please try again.").waitFor();
    await expect.poll(() => switchOf(page, "Start on Windows startup").isDisabled()).toBe(false);
    expect(await switchOf(page, "Start on Windows startup").isChecked()).toBe(false);
    expect(await stored(page, "windowsStartup")).toBe(undefined);

    await setEntry(page, "fail:plugin:autostart|enable", null);
    await flip(page, "Start on Windows startup");
    await expect.poll(() => stored(page, "windowsStartup")).toBe(true);
    expect(await entry(page, "autostart")).toBe("true");
    expect(await switchOf(page, "Start on Windows startup").isChecked()).toBe(true);
  });

  test("background service: disabled while disconnected; a toggle stores the new value; a failure keeps it", async ({
    context,
    exportServer,
  }) => {
    const disconnected = await open(context, `${exportServer.url}/settings/software?mock_service=disconnected`);
    await disconnected.getByRole("button", { name: "Export data" }).waitFor();
    expect(await switchOf(disconnected, "Enable background service").isDisabled()).toBe(true);

    const page = await software(context, exportServer.url);
    await expect.poll(() => switchOf(page, "Enable background service").isDisabled()).toBe(false);
    await flip(page, "Enable background service");
    await expect.poll(() => stored(page, "backgroundService")).toBe(false);
    expect(await invoked(page)).toContain("background_service_control");

    await setEntry(page, "fail:background_service_control", "pipe broken");
    await expect.poll(() => switchOf(page, "Enable background service").isDisabled()).toBe(false);
    await flip(page, "Enable background service");
    await page.getByText("Failed to update background service setting").waitFor();
    expect(await stored(page, "backgroundService")).toBe(false);
    expect(await switchOf(page, "Enable background service").isChecked()).toBe(false);
  });

  test("language and unit: Deutsch switches this window and the VPN tray; System and Fahrenheit are stored", async ({
    context,
    exportServer,
  }) => {
    const page = await software(context, exportServer.url);
    const tray = await context.newPage();
    await tray.goto(`${exportServer.url}/vpn_tray`);
    await tray.getByRole("heading", { name: "VEXA VPN" }).waitFor();
    // A page behind another one gets its animation frames throttled: the menus would crawl.
    await page.bringToFront();

    await page.getByRole("button", { name: "Language System" }).click();
    await page.getByRole("menuitem", { name: "Deutsch" }).click();
    await page.waitForFunction(() => document.documentElement.lang === "de");
    await tray.waitForFunction(() => document.documentElement.lang === "de");
    expect(await stored(page, "language")).toBe("Deutsch");

    await page.getByRole("button", { name: "Sprache Deutsch" }).click();
    await page.getByRole("menuitem", { name: "System" }).click();
    await expect.poll(() => stored(page, "language")).toBe("Use system language");
    await page.getByRole("button", { name: "Language System" }).waitFor();

    await page.getByRole("button", { name: "Temperature unit Celsius" }).click();
    await page.getByRole("menuitem", { name: "Fahrenheit" }).click();
    await expect.poll(() => stored(page, "temperatureUnit")).toBe("f");
    await page.getByRole("button", { name: "Temperature unit Fahrenheit" }).waitFor();
  });

  test("update channel: the public flag's channel is listed and chosen; a failed refresh says so", async ({
    context,
    exportServer,
  }) => {
    const page = await software(context, exportServer.url, {
      "answer:get_public_feature_flags": ["beta-ui", "desktop-branch-early-access"],
    });
    await page.getByRole("button", { name: "Update channel Stable" }).click();
    const entries = page.getByRole("menu").getByRole("menuitem");
    await expect.poll(() => entries.allTextContents()).toEqual(["Stable", "Nightly", "Early Access"]);
    await page.getByRole("menuitem", { name: "Early Access" }).click();
    await expect.poll(() => stored(page, "selectedBranch")).toBe("desktop-branch-early-access");
    await page.getByRole("button", { name: "Update channel Early Access" }).waitFor();

    // A refresh asks for the public flags again and takes the new list.
    await setEntry(
      page,
      "answer:get_public_feature_flags",
      JSON.stringify(["desktop-branch-early-access", "desktop-branch-qa"]),
    );
    const refresh = page.getByRole("button", { name: "Refresh update channels" });
    await refresh.click();
    await expect.poll(() => refresh.isDisabled()).toBe(false);
    await page.getByRole("button", { name: "Update channel Early Access" }).click();
    await expect.poll(() => entries.allTextContents()).toEqual(["Stable", "Nightly", "Early Access", "Qa"]);
    await page.keyboard.press("Escape");

    // A second press before the first refresh has rendered is ignored.
    const fetches = async () => (await invoked(page)).filter((n) => n === "get_public_feature_flags").length;
    const before = await fetches();
    await refresh.evaluate((button: HTMLButtonElement) => {
      button.click();
      button.click();
    });
    // Both presses' answers would land in the same turn of the page's event loop.
    await expect.poll(fetches).toBeGreaterThan(before);
    expect(await fetches()).toBe(before + 1);
    await expect.poll(() => refresh.isDisabled()).toBe(false);

    await setEntry(page, "fail:get_public_feature_flags", "Request failed with status 500");
    await refresh.click();
    await page.getByText("Failed to refresh update channels. Please try again.").waitFor();
    expect(await logged(page)).toContain("Failed to refresh update channels: Request failed with status 500");
    await expect.poll(() => refresh.isDisabled()).toBe(false);
  });

  test("export: a chosen path exports, a failed export says so, a cancel sends nothing", async ({
    context,
    exportServer,
  }) => {
    const page = await software(context, exportServer.url, {
      "answer:plugin:dialog|save": "C:\\Users\\me\\Desktop\\VEXA-debug.bin",
    });
    const exports = async () => (await invoked(page)).filter((n) => n === "export_debug_info").length;
    await page.getByRole("button", { name: "Export data" }).click();
    await expect.poll(exports).toBe(1);

    await setEntry(page, "fail:export_debug_info", "no archive");
    await page.getByRole("button", { name: "Export data" }).click();
    await page.getByText("Failed to export debug info. Please try again.").waitFor();
    expect(await logged(page)).toEqual(
      expect.arrayContaining([expect.stringContaining('invoke("export_debug_info") failed: ')]),
    );

    // Without a scripted path the dialog answers a cancel.
    await setEntry(page, "answer:plugin:dialog|save", null);
    const lines: string[] = [];
    page.on("console", (m) => lines.push(m.text()));
    await page.getByRole("button", { name: "Export data" }).click();
    await expect.poll(() => lines).toContain("No file selected");
    expect(await exports()).toBe(2);
  });

  test("every control is reached by Tab, switches toggle with Space and menus work from the keyboard", async ({
    context,
    exportServer,
  }) => {
    const page = await software(context, exportServer.url);
    await expect.poll(() => page.getByRole("button", { name: "Refresh update channels" }).isDisabled()).toBe(false);
    await page.getByRole("radio", { name: "Software" }).focus();
    const reached: string[] = [];
    for (let i = 0; i < 40 && !reached.includes("Export data"); i++) {
      await page.keyboard.press("Tab");
      reached.push(
        await page.evaluate(() => {
          const el = document.activeElement as HTMLElement | null;
          if (!el) return "";
          const byIds = el.getAttribute("aria-labelledby");
          if (byIds)
            return byIds
              .split(" ")
              .map((id) => document.getElementById(id)?.textContent ?? "")
              .join(" ");
          return el.getAttribute("aria-label") ?? el.textContent ?? "";
        }),
      );
    }
    for (const name of [
      "Enable background service",
      "Start on Windows startup",
      "Tray icon",
      "Minimize to tray",
      "Language System",
      "Temperature unit Celsius",
      "Update channel Stable",
      "Refresh update channels",
      "Export data",
    ])
      expect(reached).toContain(name);
    // With the defaults (icon on, not minimising to tray) every switch is enabled.
    expect(reached).toContain("Start minimized to tray");

    await switchOf(page, "Minimize to tray").focus();
    await page.keyboard.press("Space");
    await expect.poll(() => stored(page, "minimizeToTray")).toBe(true);

    await page.getByRole("button", { name: "Temperature unit Celsius" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("menuitem", { name: "Fahrenheit" }).waitFor();
    // The menu takes the focus once its opening has settled; a key pressed before that would go to the button.
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[role="menu"]') != null)).toBe(true);
    const focusedText = () => page.evaluate(() => document.activeElement?.textContent ?? "");
    for (let i = 0; i < 3 && (await focusedText()) !== "Fahrenheit"; i++) await page.keyboard.press("ArrowDown");
    expect(await focusedText()).toBe("Fahrenheit");
    await page.keyboard.press("Enter");
    await expect.poll(() => stored(page, "temperatureUnit")).toBe("f");
  });
});
