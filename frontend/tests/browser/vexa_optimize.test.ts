// The optimize wizard against the real VEXA.exe and vexa_service.exe on a fresh host root: the
// Desktop group by the Windows caption, the debloat list from the packages installed on the host
// (with the paint figure of a program list), a saved configuration that outlives a restart, and
// "Run optimizer" with its log lines.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
/* eslint-disable @typescript-eslint/no-explicit-any */
import { debloatCatalogue, debloatDisplayName } from "../../src/optimize/config";
import { hasVexaExe, noVexaReason, recordFigure, repoDir, resultsDir, routeBridge, test } from "./harness";

const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";
const slow = { timeout: 180000 };
const step = (page: Page) => page.locator("[data-optimize-step]").getAttribute("data-optimize-step").then(Number);

// The Windows version in the registry: a Windows 10 product name on a Windows 11 build, which the
// snapshot reports as Windows 11.
function windows11(root: string): void {
  const key = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const reg = (args: string[]) =>
    execFileSync(join(repoDir, "build/bin/reg.exe"), ["add", key, ...args, "/f"], {
      env: { ...process.env, VEXA_HOST_ROOT: root },
      stdio: "ignore",
    });
  reg(["/v", "ProductName", "/d", "Windows 10 Pro"]);
  reg(["/v", "CurrentBuildNumber", "/d", "22631"]);
}

// App packages installed for the current user.
function packages(root: string, names: string[]): void {
  const entries = names.map((name) => ({
    full_name: `${name}_1.0.0.0_x64__8wekyb3d8bbwe`,
    family_name: `${name}_8wekyb3d8bbwe`,
    display_name: name,
    publisher_display_name: "Microsoft Corporation",
    installed_location: `C:\\Program Files\\WindowsApps\\${name}_1.0.0.0_x64__8wekyb3d8bbwe`,
    user_sid: "",
    name,
  }));
  writeFileSync(join(root, "packages.json"), JSON.stringify({ packages: entries }));
}

const configsDoc = (root: string): any => {
  const file = join(
    root,
    "drives/C/Users",
    userInfo().username,
    "AppData/Local/com.vexa-digital-llc.vexa/stores/optimizer_configs.json",
  );
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")).state : null;
};

async function toStandardTweaks(page: Page): Promise<void> {
  await page.getByRole("radio", { name: /Standard/ }).click({ timeout: 30000 });
  await page.getByRole("radio", { name: /VEXA Recommended/ }).click();
  await page.getByRole("button", { name: "Configure optimizer" }).click();
  await expect.poll(() => step(page)).toBe(3);
}

async function next(page: Page, n: number): Promise<void> {
  await page.getByRole("button", { name: "Continue", exact: true }).click();
  await expect.poll(() => step(page)).toBe(n);
}

describe.skipIf(!hasVexaExe)(`optimize wizard, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`, () => {
  describe("the default root", () => {
    test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

    test(
      "the Desktop group shows News and Interests; no bloatware; a saved configuration outlives a restart",
      slow,
      async ({ vexaApp }) => {
        const page = await vexaApp.open("/optimize", "main");
        await toStandardTweaks(page);
        await page.getByRole("button", { name: "Desktop Experience" }).click();
        await page.getByText("News and Interests", { exact: true }).waitFor();
        expect(await page.getByText("Windows Widgets", { exact: true }).count()).toBe(0);
        await next(page, 4);
        await page.getByText("No bloatware detected").waitFor({ timeout: 30000 });
        await next(page, 5);
        await next(page, 6);
        await page.getByText("News and Interests: ", { exact: false }).waitFor();
        expect(await page.getByText("Windows Widgets: ", { exact: false }).count()).toBe(0);

        await page.getByRole("button", { name: "Save configuration" }).click();
        const save = page.getByRole("dialog", { name: "Save optimizer configuration" });
        await save.getByRole("textbox", { name: "Configuration name" }).fill("LAN party");
        await save.getByRole("button", { name: "Save configuration" }).click();
        await save.waitFor({ state: "detached" });
        await expect
          .poll(() =>
            Object.values((configsDoc(vexaApp.root)?.savedConfigs ?? {}) as Record<string, any>).map((c) => [
              c.name,
              c.settings?.skip_restore_points,
            ]),
          )
          .toEqual([["LAN party", null]]);

        await vexaApp.restart();
        const again = await vexaApp.open("/optimize", "main");
        await again.getByRole("radio", { name: /One-Click/ }).click({ timeout: 30000 });
        await expect.poll(() => step(again)).toBe(2);
        await again.getByText("Saved", { exact: true }).click();
        await again.getByRole("radio", { name: /LAN party/ }).waitFor({ timeout: 30000 });
      },
    );
  });

  describe("Windows 11 with two bloatware packages", () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      vexaPrepare: async ({}, use) =>
        use((root: string) => {
          windows11(root);
          packages(root, ["Microsoft.BingNews", "Microsoft.ZuneMusic", "Microsoft.WindowsCalculator"]);
        }),
    });

    test(
      "Windows Widgets instead of News and Interests; Debloat lists the packages; Run optimizer logs and moves on",
      slow,
      async ({ context, vexaApp }) => {
        const page = await context.newPage();
        const bridge = await routeBridge(page);
        await vexaApp.open("/optimize", "main", page);
        await toStandardTweaks(page);
        await page.getByRole("button", { name: "Desktop Experience" }).click();
        await page.getByText("Windows Widgets", { exact: true }).waitFor();
        expect(await page.getByText("News and Interests", { exact: true }).count()).toBe(0);
        await next(page, 4);
        await page.getByText("Bing News", { exact: true }).waitFor({ timeout: 30000 });
        await page.getByText("Zune Music", { exact: true }).waitFor();
        await page.screenshot({ path: join(resultsDir, "optimize-real-debloat-dark.png") });

        // From a program list's arrival to the painted list of 40 candidates: each round from 39
        // back to all 40.
        bridge.hold("programs_update");
        const boxes = () => page.locator('[data-optimize-step="4"] input[type="checkbox"]').count();
        const paints: number[] = [];
        for (let round = 0; round < 5; round++) {
          bridge.inject("programs_update", debloatCatalogue.slice(1));
          await expect
            .poll(() => page.getByText(debloatDisplayName(debloatCatalogue[0]!), { exact: true }).count())
            .toBe(0);
          const fewer = await boxes();
          await page.evaluate((want) => {
            const w = globalThis as { __painted?: number | null };
            w.__painted = null;
            new MutationObserver((_, observer) => {
              if (document.querySelectorAll('[data-optimize-step="4"] input[type="checkbox"]').length === want) {
                observer.disconnect();
                requestAnimationFrame(() => (w.__painted = performance.now()));
              }
            }).observe(document.body, { subtree: true, childList: true });
          }, fewer + 1);
          bridge.inject("programs_update", [...debloatCatalogue]);
          await expect
            .poll(() => page.evaluate(() => (globalThis as { __painted?: number | null }).__painted ?? null), {
              timeout: 20000,
            })
            .not.toBeNull();
          paints.push(
            await page.evaluate(() => {
              const painted = (globalThis as { __painted?: number }).__painted!;
              const marks = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
                (m) => m.name === "programs_update" && m.at <= painted,
              );
              return painted - Math.max(...marks.map((m) => m.at));
            }),
          );
        }
        paints.sort((a, b) => a - b);
        recordFigure("optimize_programs_update_to_paint_median", Math.round(paints[2]! * 10) / 10, "ms");

        await next(page, 5);
        await next(page, 6);
        await page.getByText("Windows Widgets: ", { exact: false }).waitFor();
        expect(await page.getByText("News and Interests: ", { exact: false }).count()).toBe(0);
        const run = page.getByRole("button", { name: "Run optimizer" });
        await expect.poll(() => run.isEnabled(), { timeout: 60000 }).toBe(true);
        await run.click();
        await page.waitForURL(/\/optimizing/);
        await expect.poll(() => vexaApp.log()).toContain("[UI] User initiated optimizer with preset=VEXA Recommended");
        await expect.poll(() => vexaApp.log()).toContain("[UI] Optimizer configuration");
      },
    );
  });

  describe("a root whose service is not installed", () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      vexaPrepare: async ({}, use) =>
        use(
          (root: string) =>
            void execFileSync(join(repoDir, "build/bin/sc.exe"), ["delete", "VEXAService"], {
              env: { ...process.env, VEXA_HOST_ROOT: root },
              stdio: "ignore",
            }),
        ),
    });

    test(
      'the run buttons of One-Click and Finish are disabled with "Service disconnected"',
      slow,
      async ({ vexaApp }) => {
        const page = await vexaApp.open("/optimize", "main");
        await page.getByRole("radio", { name: /One-Click/ }).click({ timeout: 30000 });
        const oneClick = page.getByRole("button", { name: "Run VEXA Recommended" });
        await oneClick.waitFor();
        expect([await oneClick.isDisabled(), await oneClick.getAttribute("title")]).toEqual([
          true,
          "Service disconnected",
        ]);
        await page.getByRole("listitem", { name: "1 Mode" }).click();
        await expect.poll(() => step(page)).toBe(1);
        await toStandardTweaks(page);
        for (const n of [4, 5, 6]) await next(page, n);
        const run = page.getByRole("button", { name: "Run optimizer" });
        expect([await run.isDisabled(), await run.getAttribute("title")]).toEqual([true, "Service disconnected"]);
      },
    );
  });
});
