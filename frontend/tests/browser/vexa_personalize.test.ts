// The personalise page against the real VEXA.exe (and vexa_service.exe where stated) on a fresh
// installed root: a per-user switch read back with reg.exe, the restart-needed flag and the
// Explorer stand-in's restart, the review and its undo, a desktop icon that restarts Explorer by
// itself, a PC-wide setting without the service, search with the crumbs, a category reset with
// one registry write failing, and the Windows Settings page the program opens.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, processesOn, repoDir, resultsDir, test } from "./harness";

const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";
const bin = join(repoDir, "build/bin");
const advanced = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";

const tool = (root: string, name: string, args: string[]) =>
  execFileSync(join(bin, name), args, { env: { ...process.env, VEXA_HOST_ROOT: root }, encoding: "utf8" });

// The DWORD of a value as reg.exe prints it ("0x1"), or null when it is absent.
function regDword(root: string, key: string, value: string): string | null {
  try {
    return /REG_DWORD\s+(0x[0-9a-f]+)/i.exec(tool(root, "reg.exe", ["query", key, "/v", value]))?.[1] ?? null;
  } catch {
    return null;
  }
}

// Every start of the Explorer stand-in, oldest first.
const explorerPids = (root: string): number[] => {
  const file = join(root, "shell/explorer.log");
  return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).map(Number) : [];
};
const shellOpens = (root: string): string[] => {
  const file = join(root, "shell/shell.log");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l) as { op: string; file?: string })
    .filter((e) => e.op === "open")
    .map((e) => e.file ?? "");
};

// Explorer stand-ins outlive the program: every test ends those of its root that still run. An id
// in the log whose process has ended may belong to any other process of the machine by now, so
// only a process whose environment names the root is ended.
const roots: string[] = [];
afterEach(() => {
  for (const root of roots.splice(0)) {
    const running = new Set(processesOn(root));
    for (const pid of explorerPids(root).filter((pid) => running.has(pid))) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // ended meanwhile
      }
    }
  }
});

async function openPage(open: (path: string, label: string) => Promise<Page>, root: string): Promise<Page> {
  roots.push(root);
  const page = await open("/personalize", "main");
  await page.locator("[data-category-grid] [data-home-row]").first().waitFor({ timeout: 30000 });
  return page;
}

const summaryCount = async (page: Page) => {
  const text = (await page.locator("[data-summary]").textContent()) ?? "";
  return text.startsWith("Everything") ? 0 : Number(/^(\d+)/.exec(text)?.[1] ?? NaN);
};
const tag = (page: Page, id: string) =>
  page
    .locator(`[data-home-row="${id}"]`)
    .textContent()
    .then((t) => /(\d+) of (\d+) changed/.exec(t ?? "")?.[1]);
const invokeIn = (page: Page, cmd: string, args: Record<string, unknown>) =>
  page.evaluate(([c, a]) => globalThis.__VEXA_BRIDGE__!.invoke(c as string, a as Record<string, unknown>), [
    cmd,
    args,
  ] as const);

describe.skipIf(!hasVexaExe)(
  `personalise page, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    describe("with the service", () => {
      test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

      test("Show hidden files writes Hidden, needs a restart, is reviewed and undone; Recycle Bin restarts Explorer itself", async ({
        vexaApp,
      }) => {
        const root = vexaApp.root;
        const page = await openPage(vexaApp.open, root);
        expect(await page.locator("[data-home-row]").count()).toBe(15);
        await expect.poll(() => invokeIn(page, "get_service_connection_status", {}), { timeout: 30000 }).toBe(true);
        const count = await summaryCount(page);
        const explorerTag = Number(await tag(page, "explorer"));
        expect(regDword(root, advanced, "Hidden")).not.toBe("0x1");

        await page.locator('[data-home-row="explorer"]').click();
        await page.getByRole("switch", { name: "Show hidden files" }).click({ force: true });
        await expect.poll(() => regDword(root, advanced, "Hidden")).toBe("0x1");
        await page.locator("[data-restart-needed]").waitFor();
        await expect.poll(() => summaryCount(page)).toBe(count + 1);
        await page.getByRole("button", { name: "All tweaks" }).click();
        expect(Number(await tag(page, "explorer"))).toBe(explorerTag + 1);

        const starts = explorerPids(root).length;
        await page.getByRole("button", { name: "Restart Explorer", exact: true }).click();
        await page.getByText("Explorer restarted.").first().waitFor({ timeout: 30000 });
        await expect.poll(() => explorerPids(root).length, { timeout: 30000 }).toBe(starts + 1);
        expect(await page.locator("[data-restart-needed]").count()).toBe(0);

        await page.getByRole("button", { name: "Review changes" }).click();
        const review = page.locator('[data-review-key="explorer.hiddenFiles"]');
        expect(await review.textContent()).toContain("Now On. Windows default Off.");
        await review.getByRole("button", { name: "Undo" }).click();
        await expect.poll(() => regDword(root, advanced, "Hidden"), { timeout: 30000 }).toBe("0x2");
        await expect.poll(() => summaryCount(page)).toBe(count);
        await page.getByRole("button", { name: "Done" }).click();
        await page.locator("[data-restart-needed]").waitFor();
        await page.getByRole("button", { name: "Restart Explorer", exact: true }).click();
        await expect.poll(() => page.locator("[data-restart-needed]").count(), { timeout: 30000 }).toBe(0);

        await page.locator('[data-home-row="desktop"]').click();
        const restarts = explorerPids(root).length;
        const recycle = page.getByRole("switch", { name: "Recycle Bin" });
        const on = await recycle.isChecked();
        await recycle.click({ force: true });
        await expect.poll(() => explorerPids(root).length, { timeout: 30000 }).toBe(restarts + 1);
        await expect.poll(() => recycle.isDisabled()).toBe(false);
        expect(await recycle.isChecked()).toBe(!on);
        expect(await page.locator("[data-restart-needed]").count()).toBe(0);
      });

      test("a category reset with one write failing names it; the Settings button opens ms-settings:display", async ({
        vexaApp,
      }) => {
        const root = vexaApp.root;
        const page = await openPage(vexaApp.open, root);
        await page.locator('[data-home-row="explorer"]').click();
        await page.getByRole("switch", { name: "Show hidden files" }).click({ force: true });
        await expect.poll(() => regDword(root, advanced, "Hidden")).toBe("0x1");
        await page.getByRole("switch", { name: "Compact view" }).click({ force: true });
        await expect.poll(() => page.getByRole("switch", { name: "Compact view" }).isDisabled()).toBe(false);
        mkdirSync(join(root, "faults"), { recursive: true });
        writeFileSync(join(root, "faults", "registry.SetValue.*|hidden"), "5\n");
        await page.getByRole("button", { name: "Reset to Windows defaults" }).click();
        const dialog = page.getByRole("dialog", { name: "Reset File Explorer to Windows defaults?" });
        await dialog.getByRole("button", { name: "Reset", exact: true }).click();
        const warning = page.getByText(
          /^Only some settings were reset\. These could not be changed: Show hidden files\./,
        );
        await warning.waitFor({ timeout: 30000 });
        await warning.hover();
        expect(regDword(root, advanced, "Hidden")).toBe("0x1");
        expect(await page.getByRole("switch", { name: "Compact view" }).isChecked()).toBe(false);

        await page.getByRole("button", { name: "File Explorer, switch category" }).press("Enter");
        await page.getByRole("menuitem", { name: "Display" }).click();
        await page.getByRole("button", { name: "Open Display settings" }).click();
        await expect.poll(() => shellOpens(root)).toContain("ms-settings:display");
      });
    });

    describe("power", () => {
      test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

      test("a screen timeout chosen from its menu is written to the active plan", async ({ vexaApp }) => {
        const page = await openPage(vexaApp.open, vexaApp.root);
        await page.locator('[data-home-row="power"]').click();
        const plugged = page.locator('[data-setting-key="power.screenOffPluggedIn"]');
        await plugged.getByRole("button").last().click();
        await page.getByRole("menuitem", { name: "5 minutes", exact: true }).click();
        await expect.poll(() => plugged.getByRole("button").last().textContent()).toBe("5 minutes");
        await expect.poll(() => plugged.getByRole("button").last().isEnabled()).toBe(true);
        const power = (await invokeIn(page, "get_windows_customize_sections", { sections: ["power"] })) as {
          power: { screenOffPluggedIn: number };
        };
        expect(power.power.screenOffPluggedIn).toBe(300);
      });
    });

    describe("without the service", () => {
      test.override({
        vexaStores: { release_notes: { lastSeenVersion: version } },
        // The service control manager cannot start the service: the program never connects.
        vexaPrepare: async ({}, use) =>
          use(
            (root: string) =>
              void tool(root, "sc.exe", ["config", "VEXAService", "binPath=", join(bin, "missing_service.exe")]),
          ),
      });

      test("Location services names the missing service and the switch returns; search opens a setting with its crumbs", async ({
        vexaApp,
      }) => {
        const page = await openPage(vexaApp.open, vexaApp.root);
        await page.locator('[data-home-row="privacy"]').click();
        const location = page.getByRole("switch", { name: "Location services" });
        const on = await location.isChecked();
        await location.click({ force: true });
        await page
          .getByText("VEXA background service is not connected, so this PC-wide setting could not be changed.")
          .first()
          .waitFor({ timeout: 30000 });
        await expect.poll(() => location.isDisabled()).toBe(false);
        expect(await location.isChecked()).toBe(on);
        await expect
          .poll(() => vexaApp.log(), { timeout: 15000 })
          .toContain("failed to set Windows customize privacy.locationServices");

        await page.getByRole("button", { name: "All tweaks" }).click();
        const field = page.getByRole("combobox", { name: "Search tweaks" });
        await field.fill("hidden");
        const hit = page.getByRole("option").filter({ hasText: "Show hidden files" });
        expect(await hit.textContent()).toContain("in File Explorer");
        await field.press("ArrowDown");
        await field.press("Enter");
        await page.locator('[data-category="explorer"]').waitFor();
        const crumbs = (await page.locator("nav ol li").allTextContents()).filter((t) => t.trim() !== "").join(" › ");
        expect(crumbs).toBe("Home › Personalize › File Explorer");
        expect(
          await page.locator('[data-setting-key="explorer.hiddenFiles"]').getAttribute("data-highlight"),
        ).not.toBeNull();
        await page.getByRole("button", { name: "All tweaks" }).click();
        await expect
          .poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-home-row")))
          .toBe("hit-1");
      });
    });

    describe("two displays", () => {
      // Displays 1 and 2 at 1920x1080 and 60 Hz, both offering 1280x720; set through the host's
      // display handle before the program starts.
      const table = [1, 2].map((n) => ({
        name: `\\\\.\\DISPLAY${n}`,
        adapterLuid: [0, 1],
        targetId: 9 + n,
        friendlyName: n === 1 ? "DELL S2721DGF" : "LG 24MP59G",
        hdrSupported: n === 1,
        width: 1920,
        height: 1080,
        refresh: 60,
        modes: [
          [1920, 1080, 60],
          [1280, 720, 60],
        ],
      }));
      test.override({
        vexaStores: { release_notes: { lastSeenVersion: version } },
        vexaPrepare: async ({}, use) =>
          use((root: string) => {
            writeFileSync(join(root, "displays.json"), JSON.stringify(table));
            tool(root, "vexa_host.exe", ["displays", "set", join(root, "displays.json")]);
          }),
      });
      const shown = (root: string, n: number) =>
        tool(root, "vexa_host.exe", ["displays", "show"]).split("\n")[n - 1] ?? "";

      test("1280 x 720 asks to keep it and counts down; Revert restores 1920x1080, Keep changes keeps 1280x720; swap and HDR", async ({
        vexaApp,
      }) => {
        const root = vexaApp.root;
        const page = await openPage(vexaApp.open, root);
        await page.locator('[data-home-row="display"]').click();
        await page.getByRole("heading", { name: "Monitor 1 · DELL S2721DGF" }).waitFor({ timeout: 30000 });
        await page.getByRole("heading", { name: "Monitor 2 · LG 24MP59G" }).waitFor();
        expect(await page.getByText("Exchange the current resolution of Monitor 1 and Monitor 2.").count()).toBe(1);
        const resolution = (size: string) =>
          page.getByRole("button", { name: `Monitor 1 · DELL S2721DGF, Resolution: ${size}` });
        const dialog = page.getByRole("dialog", { name: "Keep these display settings?" });

        await resolution("1920 × 1080").click();
        await page.getByRole("menuitem", { name: "1280 × 720" }).click();
        await dialog.waitFor({ timeout: 30000 });
        const countdown = dialog.locator("[data-countdown]");
        expect(await countdown.textContent()).toMatch(
          /^Going back to your previous display settings in 1[45] seconds\.$/,
        );
        await expect.poll(() => countdown.textContent()).not.toMatch(/ 15 seconds/);
        expect(shown(root, 1)).toContain("current=1280x720@60");
        await dialog.getByRole("button", { name: "Revert" }).click();
        await dialog.waitFor({ state: "hidden" });
        await expect.poll(() => shown(root, 1)).toContain("current=1920x1080@60");
        await resolution("1920 × 1080").waitFor();

        await resolution("1920 × 1080").click();
        await page.getByRole("menuitem", { name: "1280 × 720" }).click();
        await dialog.getByRole("button", { name: "Keep changes" }).click();
        await dialog.waitFor({ state: "hidden" });
        await expect.poll(() => shown(root, 1)).toContain("current=1280x720@60 persisted=1280x720@60");
        await resolution("1280 × 720").waitFor();

        // Now the two differ: swapping exchanges them until it is reverted.
        const swap = page.getByRole("button", { name: "Swap", exact: true });
        await expect.poll(() => swap.isEnabled()).toBe(true);
        await swap.click();
        await dialog.waitFor({ timeout: 30000 });
        await expect.poll(() => shown(root, 2)).toContain("current=1280x720@60");
        await dialog.getByRole("button", { name: "Revert" }).click();
        await dialog.waitFor({ state: "hidden" });
        await expect.poll(() => shown(root, 2)).toContain("current=1920x1080@60");
        await expect.poll(() => shown(root, 1)).toContain("current=1280x720@60");

        const hdr = page.getByRole("switch", { name: "Monitor 1 · DELL S2721DGF, Use HDR" });
        expect(await page.getByRole("switch", { name: /^Monitor 2 .*Use HDR$/ }).count()).toBe(0);
        await hdr.click({ force: true });
        await expect.poll(() => shown(root, 1)).toContain("hdr=on");
        await expect.poll(() => hdr.isChecked()).toBe(true);

        // One display left: the next visit has no swap row.
        writeFileSync(join(root, "displays.json"), JSON.stringify(table.slice(0, 1)));
        tool(root, "vexa_host.exe", ["displays", "set", join(root, "displays.json")]);
        await page.goto("about:blank");
        const again = await openPage(vexaApp.open, root);
        await again.locator('[data-home-row="display"]').click();
        await again.getByRole("heading", { name: "Monitor 1 · DELL S2721DGF" }).waitFor({ timeout: 30000 });
        expect(await again.getByRole("heading", { name: /^Monitor 2/ }).count()).toBe(0);
        expect(await again.getByText("Swap resolutions").count()).toBe(0);
      });
    });

    describe("screenshots", () => {
      test.override({ vexaStores: { release_notes: { lastSeenVersion: version } } });

      test("the home view and the Display category at 1600x972", async ({ vexaApp }) => {
        const page = await openPage(vexaApp.open, vexaApp.root);
        mkdirSync(resultsDir, { recursive: true });
        await page.waitForTimeout(900);
        await page.screenshot({ path: join(resultsDir, "personalize-real-home-dark-1600x972.png") });
        await page.locator('[data-home-row="display"]').click();
        await page.locator("[data-display-block]").waitFor();
        await page.screenshot({ path: join(resultsDir, "personalize-real-display-dark-1600x972.png") });
      });
    });
  },
);
