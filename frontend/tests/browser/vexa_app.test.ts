// The front-end against the real VEXA.exe through its loopback host.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, routeBridge, servicePid, test } from "./harness";
import { crumbTexts, mainRoutes, pageErrors, pageHeading, sidebarLabels, signedOutSidebar } from "./mainRoutes";

describe.skipIf(!hasVexaExe)(`real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`, () => {
  test("main reveals itself and the host's main record turns visible", async ({ vexaApp }) => {
    const page = await vexaApp.open("/", "main");
    await page.getByRole("heading", { name: "Home" }).waitFor();
    const { readFileSync } = await import("node:fs");
    const { join } = await import("node:path");
    await expect
      .poll(() => JSON.parse(readFileSync(join(vexaApp.root, "desktop/windows/main.json"), "utf8")).visible, {
        timeout: 5000,
      })
      .toBe(true);
  });

  test("the frame: every main route with its heading and no console error, the sidebar, crumbs and not-found", async ({
    context,
    vexaApp,
  }) => {
    const page = await context.newPage();
    const errors = pageErrors(page);
    for (const [path, name] of mainRoutes) {
      await vexaApp.open(path, "main", page);
      await expect.poll(() => pageHeading(page).textContent(), { timeout: 20000 }).toBe(name);
      if (path === "/settings/customization")
        expect(await crumbTexts(page)).toEqual(["Home", "Settings", "Customization"]);
      if (path === "/my-pc/cpu") expect(await crumbTexts(page)).toEqual(["Home", "My PC", "CPU"]);
      if (path === "/more/game-tools") {
        expect(await page.locator('nav[aria-label="Breadcrumb"] li span', { hasText: "More" }).count()).toBe(1);
        expect(await page.getByRole("button", { name: "More" }).getAttribute("aria-expanded")).toBe("true");
      }
    }
    await expect.poll(() => sidebarLabels(page), { timeout: 20000 }).toEqual(signedOutSidebar);
    // Signed out, the VPN settings give way to the software settings.
    await vexaApp.open("/settings/vpn", "main", page);
    await expect.poll(() => page.url(), { timeout: 20000 }).toMatch(/\/settings\/software\/?$/);
    await expect.poll(() => pageHeading(page).textContent(), { timeout: 20000 }).toBe("Software");
    await vexaApp.open("/nope", "main", page);
    await page.getByRole("heading", { name: "Page Not Found" }).waitFor({ timeout: 20000 });
    expect(errors).toEqual([]);
  });

  test("a reload keeps the body hidden until the gate opens", async ({ vexaApp }) => {
    const page = await vexaApp.open("/", "main");
    await page.getByRole("heading", { name: "Home" }).waitFor();
    // Whether the reloaded document ever carried the marker (an evaluate right after the commit
    // may run before the head script sets it).
    await page.addInitScript(() =>
      new MutationObserver(() => {
        if (document.documentElement?.hasAttribute("data-vexa-startup-pending"))
          (window as { hiddenAtStart?: boolean }).hiddenAtStart = true;
      }).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-vexa-startup-pending"] }),
    );
    await page.reload({ waitUntil: "commit" });
    await page.waitForFunction(() => (window as { hiddenAtStart?: boolean }).hiddenAtStart === true);
    await page.waitForFunction(() => !document.documentElement.hasAttribute("data-vexa-startup-pending"));
  });

  test("a language set from main reaches vpn_tray", async ({ vexaApp }) => {
    const main = await vexaApp.open("/", "main");
    await main.getByRole("heading", { name: "Home" }).waitFor();
    const tray = await vexaApp.open("/vpn_tray", "vpn_tray");
    await tray.getByRole("heading", { name: "VEXA VPN" }).waitFor();
    const set = (value: string) =>
      main.evaluate((v) => globalThis.__VEXA_BRIDGE__!.invoke("set_value", { key: "language", value: v }), value);
    await set("العربية");
    await tray.waitForFunction(() => document.documentElement.lang === "ar" && document.documentElement.dir === "rtl");
    await set("English");
    await tray.waitForFunction(() => document.documentElement.dir === "ltr");
  });

  test("the first service connection shows no toast; a reconnection after the service dies shows one", async ({
    vexaApp,
  }) => {
    const page = await vexaApp.open("/", "main");
    await page.getByRole("heading", { name: "Home" }).waitFor();
    const connected = () =>
      page.evaluate(() => globalThis.__VEXA_BRIDGE__!.invoke("get_service_connection_status", {}) as Promise<boolean>);
    await expect.poll(connected, { timeout: 20000 }).toBe(true);
    const toasts = page.getByText("Service connected", { exact: true });
    expect(await toasts.count()).toBe(0);

    const env = { ...process.env, VEXA_HOST_ROOT: vexaApp.root };
    const first = servicePid(env);
    expect(first).toBeGreaterThan(0);
    process.kill(first, "SIGKILL");
    await toasts.first().waitFor({ timeout: 20000 });
    expect(await toasts.count()).toBe(1);
    expect(servicePid(env)).not.toBe(first);
  });

  test("thrown errors and unhandled rejections reach the program's log", async ({ vexaApp }) => {
    const page = await vexaApp.open("/", "main");
    await page.getByRole("heading", { name: "Home" }).waitFor();
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error("page fault");
      });
      void Promise.reject(new Error("lost promise"));
    });
    await expect.poll(() => vexaApp.log(), { timeout: 5000 }).toContain("Runtime Error:");
    await expect.poll(() => vexaApp.log(), { timeout: 5000 }).toContain("Unhandled Promise Rejection:");
  });

  test("a replaced reply reaches the page through the routed bridge", async ({ context, vexaApp }) => {
    const page = await context.newPage();
    const bridge = await routeBridge(page);
    bridge.replyTo("get_build_info", { version: "9.9.9", build_date: "x", profile: "routed", branch: "beta" });
    await vexaApp.open("/settings/customization", "main", page);
    // The settings footer names the build the page was told of.
    const footer = page.locator("[data-build-footer]");
    await expect.poll(() => footer.innerText(), { timeout: 30000 }).toContain("9.9.9");
    expect(await footer.innerText()).toContain("beta");
  });
});

// The host's language file holds no locale name: the system's language cannot be read.
const poseUnreadableLanguage = (root: string) => {
  mkdirSync(join(root, "system"), { recursive: true });
  writeFileSync(join(root, "system/ui_language"), "??");
};

describe.skipIf(!hasVexaExe)(
  `real VEXA.exe, its system language unreadable${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    test.override({ vexaPrepare: async ({}, use) => use(poseUnreadableLanguage) });

    test("the main window shows Home in English", async ({ vexaApp }) => {
      const page = await vexaApp.open("/", "main");
      await page.getByRole("heading", { name: "Home" }).waitFor();
      expect(await page.evaluate(() => document.documentElement.lang)).toBe("en");
    });
  },
);
