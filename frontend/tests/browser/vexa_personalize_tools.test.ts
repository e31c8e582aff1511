// The personalise page's tool panels against the real VEXA.exe and vexa_service.exe on a fresh
// installed root: startup apps registered with reg.exe, switched off (the approval value read back
// with reg.exe), their details, a machine item without the service and an item deleted after the
// list was read; the context-menu editor's own verbs renamed, hidden and added for the user and,
// with the Administrators group enabled, for everyone through the service, a deny-only account's
// refusal, Windows items hidden and a failure without the service; screenshots at 1600x972.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, repoDir, resultsDir, test } from "./harness";

const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";
const bin = join(repoDir, "build/bin");
const userRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const machineRun = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const userApproved = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

const tool = (root: string, name: string, args: string[]) =>
  execFileSync(join(bin, name), args, { env: { ...process.env, VEXA_HOST_ROOT: root }, encoding: "utf8" });
const addRun = (root: string, key: string, name: string, command: string) =>
  tool(root, "reg.exe", ["add", key, "/v", name, "/t", "REG_SZ", "/d", command, "/f"]);

// The bytes of a REG_BINARY value as reg.exe prints them ("03000000..."), or null when absent.
function regBinary(root: string, key: string, value: string): string | null {
  try {
    return /REG_BINARY\s+([0-9A-F]*)/i.exec(tool(root, "reg.exe", ["query", key, "/v", value]))?.[1] ?? null;
  } catch {
    return null;
  }
}

const classes = (hive: "HKCU" | "HKLM") => `${hive}\\Software\\Classes`;
const regString = (root: string, key: string, value: string | null): string | null => {
  try {
    const out = tool(root, "reg.exe", value === null ? ["query", key, "/ve"] : ["query", key, "/v", value]);
    return /REG_(?:EXPAND_)?SZ\s+(.*)$/m.exec(out)?.[1]?.trim() ?? null;
  } catch {
    return null;
  }
};
// The names of a key's subkeys as reg.exe lists them (none when the key is absent).
function subkeys(root: string, key: string): string[] {
  let out = "";
  try {
    out = tool(root, "reg.exe", ["query", key]);
  } catch {
    return [];
  }
  const prefix = key.replace(/^HKCU/, "HKEY_CURRENT_USER").replace(/^HKLM/, "HKEY_LOCAL_MACHINE").toLowerCase() + "\\";
  return out
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l.toLowerCase().startsWith(prefix) && !l.slice(prefix.length).includes("\\"))
    .map((l) => l.slice(prefix.length));
}
// The desktop's token, and the keys every Windows has that the context-menu scan opens.
const adminToken = (root: string, state: "enabled" | "deny-only" | "absent") => {
  tool(root, "vexa_host.exe", ["token", String(process.getuid!()), "admin", state]);
  for (const key of [
    classes("HKCU"),
    classes("HKLM"),
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\CommandStore\\shell",
  ])
    tool(root, "reg.exe", ["add", key, "/f"]);
};

async function openContextMenu(
  open: (path: string, label: string) => Promise<Page>,
  view: "Windows" | "Custom",
): Promise<Page> {
  const page = await open("/personalize", "main");
  await page.locator('[data-category-grid] [data-home-row="contextMenu"]').click({ timeout: 30000 });
  await page.locator("[data-context-menu]").waitFor();
  if (view === "Custom") await page.getByRole("radiogroup", { name: "Menu items to show" }).getByText("Custom").click();
  return page;
}

async function openStartupApps(open: (path: string, label: string) => Promise<Page>): Promise<Page> {
  const page = await open("/personalize", "main");
  await page.locator('[data-category-grid] [data-home-row="startupApps"]').click({ timeout: 30000 });
  await page.locator("[data-startup-panel]").waitFor();
  return page;
}
const row = (page: Page, id: string) => page.locator(`[data-startup-id="${id}"]`);
const invokeIn = (page: Page, cmd: string, args: Record<string, unknown>) =>
  page.evaluate(([c, a]) => globalThis.__VEXA_BRIDGE__!.invoke(c as string, a as Record<string, unknown>), [
    cmd,
    args,
  ] as const);

describe.skipIf(!hasVexaExe)(
  `personalise tool panels, real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    describe("startup apps with the service", () => {
      test.override({
        vexaStores: { release_notes: { lastSeenVersion: version } },
        vexaPrepare: async ({}, use) =>
          use((root: string) => {
            addRun(root, userRun, "Foo", "C:\\Tools\\foo.exe /tray");
            addRun(root, userRun, "Bar", "C:\\Tools\\bar.exe");
          }),
      });

      test("a Run value shows under Just you; off writes its approval value; details name the Run key; a deleted item is refused and dropped", async ({
        vexaApp,
      }) => {
        const root = vexaApp.root;
        const page = await openStartupApps(vexaApp.open);
        const mine = page.locator('[data-startup-card="currentUser"]');
        await mine.locator('[data-startup-id="user-run:Foo"]').waitFor({ timeout: 30000 });
        expect(await mine.locator("h3").textContent()).toBe("Just you");
        expect(await row(page, "user-run:Foo").textContent()).toContain("File missing");

        const foo = page.getByRole("switch", { name: "Foo", exact: true });
        expect(await foo.isChecked()).toBe(true);
        await foo.click();
        await expect.poll(() => regBinary(root, userApproved, "Foo")).toMatch(/^03/);
        await expect.poll(() => foo.isDisabled()).toBe(false);
        expect(await foo.isChecked()).toBe(false);

        await page.getByRole("button", { name: "Details for Foo" }).click();
        const dialog = page.getByRole("dialog", { name: "Foo" });
        const facts = await dialog.locator("dl").textContent();
        expect(facts).toContain("Registered inRun key in the registry");
        expect(facts).toContain("StatusTurned off");
        expect(facts).toContain("LocationHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
        await dialog.getByRole("button", { name: "Close" }).first().click();
        await dialog.waitFor({ state: "hidden" });

        tool(root, "reg.exe", ["delete", userRun, "/v", "Bar", "/f"]);
        await page.getByRole("switch", { name: "Bar", exact: true }).click();
        await page
          .getByText("That startup app is no longer registered. Reload the list and try again.")
          .first()
          .waitFor({ timeout: 30000 });
        await expect.poll(() => row(page, "user-run:Bar").count()).toBe(0);
        expect(await row(page, "user-run:Foo").count()).toBe(1);
        await expect.poll(() => vexaApp.log()).toContain("failed to set startup app user-run:Bar");
      });
    });

    describe("startup apps without the service", () => {
      test.override({
        vexaStores: { release_notes: { lastSeenVersion: version } },
        // The service control manager cannot start the service: the program never connects.
        vexaPrepare: async ({}, use) =>
          use((root: string) => {
            tool(root, "sc.exe", ["config", "VEXAService", "binPath=", join(bin, "missing_service.exe")]);
            addRun(root, machineRun, "Tool", "C:\\Tools\\tool.exe");
            addRun(root, userRun, "Mine", "C:\\Tools\\mine.exe");
          }),
      });

      test("a machine item's switch is disabled, the note shows and its details name the service", async ({
        vexaApp,
      }) => {
        const page = await openStartupApps(vexaApp.open);
        await page
          .locator('[data-startup-card="allUsers"] [data-startup-id="machine-run:Tool"]')
          .waitFor({ timeout: 30000 });
        expect(
          ((await invokeIn(page, "list_startup_items", {})) as { serviceConnected: boolean }).serviceConnected,
        ).toBe(false);
        expect(await page.getByRole("switch", { name: "Tool", exact: true }).isDisabled()).toBe(true);
        expect(await page.getByRole("switch", { name: "Mine", exact: true }).isDisabled()).toBe(false);
        expect(await page.locator("[data-service-note]").textContent()).toBe(
          "The VEXA background service is not connected, so apps that start for everyone on this PC cannot be changed.",
        );
        await page.getByRole("button", { name: "Details for Tool" }).click();
        expect(await page.getByRole("dialog", { name: "Tool" }).locator("[data-warning]").allTextContents()).toContain(
          "Changing this app's startup setting requires the VEXA background service, which is not connected.",
        );
      });
    });

    describe("screenshots", () => {
      test.override({
        vexaStores: { release_notes: { lastSeenVersion: version } },
        vexaPrepare: async ({}, use) =>
          use((root: string) => {
            addRun(
              root,
              userRun,
              "Discord",
              "C:\\Users\\Player\\AppData\\Local\\Discord\\Update.exe --processStart Discord.exe",
            );
            addRun(root, userRun, "Steam", '"C:\\Program Files (x86)\\Steam\\steam.exe" -silent');
            addRun(root, machineRun, "RtkAudUService", "C:\\Windows\\System32\\RtkAudUService64.exe");
          }),
      });

      test("Startup apps at 1600x972", async ({ vexaApp }) => {
        const page = await openStartupApps(vexaApp.open);
        await page.locator('[data-startup-id="machine-run:RtkAudUService"]').waitFor({ timeout: 30000 });
        mkdirSync(resultsDir, { recursive: true });
        await page.waitForFunction(() =>
          document
            .getAnimations()
            .every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
        );
        await page.evaluate(() =>
          document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))),
        );
        await page.screenshot({ path: join(resultsDir, "personalize-real-startup-dark-1600x972.png") });
      });
    });

    describe("context menu, Administrators absent from the desktop's token", () => {
      test.override({
        vexaStores: { release_notes: { lastSeenVersion: version } },
        vexaPrepare: async ({}, use) =>
          use((root: string) => {
            adminToken(root, "absent");
            tool(root, "reg.exe", [
              "add",
              `${classes("HKCU")}\\*\\shell\\Tidy\\command`,
              "/ve",
              "/d",
              'tidy.exe "%1"',
              "/f",
            ]);
          }),
      });

      test("a reg.exe verb is listed under Files, renamed and disabled; Add item creates a command and a submenu of two", async ({
        vexaApp,
      }) => {
        const root = vexaApp.root;
        const page = await openContextMenu(vexaApp.open, "Custom");
        const tidy = page.locator('[data-location="all_files"] [data-entry-id]').filter({ hasText: "Tidy" });
        await tidy.waitFor({ timeout: 30000 });
        await tidy.click();
        const detail = page.locator("[data-detail]");
        await detail.getByRole("button", { name: "Rename" }).click();
        const rename = page.getByRole("dialog", { name: "Rename item" });
        await rename.getByRole("textbox", { name: "Name" }).fill("Tidy files");
        await rename.getByRole("button", { name: "Save name" }).click();
        await rename.waitFor({ state: "hidden" });
        expect(regString(root, `${classes("HKCU")}\\*\\shell\\Tidy`, "MUIVerb")).toBe("Tidy files");
        await detail.getByRole("button", { name: "Disable" }).click();
        await expect
          .poll(() => regString(root, `${classes("HKCU")}\\*\\shell\\Tidy`, "AppliesTo"))
          .toBe('System.ItemName:="VEXA.HideA" AND System.ItemName:="VEXA.HideB"');
        await detail.getByRole("button", { name: "Enable" }).waitFor();
        await page.locator("[data-restart-needed]").waitFor();

        await page.getByRole("button", { name: "Add item to Folders" }).click();
        const add = page.getByRole("dialog", { name: "New menu item" });
        expect(await add.locator("[data-scope-note]").textContent()).toBe(
          "Current user: this changes the menu only for your Windows account.",
        );
        await add.getByRole("button", { name: "Continue" }).click();
        await add.getByRole("textbox", { name: "Command label" }).fill("Open here");
        await add.getByRole("textbox", { name: "Command", exact: true }).fill("code.exe .");
        await add.getByRole("button", { name: "Create command" }).click();
        await add.waitFor({ state: "hidden" });
        const made = subkeys(root, `${classes("HKCU")}\\Directory\\shell`);
        expect(made).toHaveLength(1);
        expect(made[0]).toMatch(/^VEXA\.000\.[0-9a-f-]{36}$/i);
        expect(regString(root, `${classes("HKCU")}\\Directory\\shell\\${made[0]}\\command`, null)).toBe("code.exe .");
        await page.locator('[data-location="directory"] [data-entry-id]').filter({ hasText: "Open here" }).waitFor();

        await page.getByRole("button", { name: "Add item to Files" }).click();
        await add.getByRole("radio", { name: /^Submenu/ }).click();
        await add.getByRole("button", { name: "Continue" }).click();
        await add.getByRole("textbox", { name: "Menu label" }).fill("Dev");
        await add.getByRole("button", { name: "Add command" }).click();
        await add.getByRole("button", { name: "Add command" }).last().click();
        const commands = add
          .locator('[data-draft-kind="command"]')
          .getByRole("textbox", { name: "Command", exact: true });
        await commands.nth(0).fill("a.exe");
        await commands.nth(1).fill("b.exe");
        await add.getByRole("button", { name: "Create submenu" }).click();
        await add.waitFor({ state: "hidden" });
        const menus = subkeys(root, `${classes("HKCU")}\\*\\shell`).filter((k) => k.startsWith("VEXA."));
        expect(menus).toHaveLength(1);
        expect(subkeys(root, `${classes("HKCU")}\\*\\shell\\${menus[0]}\\shell`)).toHaveLength(2);
      });
    });

    describe("context menu, Administrators enabled", () => {
      test.override({
        vexaStores: { release_notes: { lastSeenVersion: version } },
        vexaPrepare: async ({}, use) => use((root: string) => void adminToken(root, "enabled")),
      });

      test("Add item to Folders goes to HKLM through the service", async ({ vexaApp }) => {
        const root = vexaApp.root;
        const page = await openContextMenu(vexaApp.open, "Custom");
        await expect.poll(() => invokeIn(page, "get_service_connection_status", {}), { timeout: 30000 }).toBe(true);
        await page.getByRole("button", { name: "Add item to Folders" }).click();
        const add = page.getByRole("dialog", { name: "New menu item" });
        expect(await add.locator("[data-scope-note]").textContent()).toBe(
          "All users: this changes the menu for everyone on this PC.",
        );
        await add.getByRole("button", { name: "Continue" }).click();
        await add.getByRole("textbox", { name: "Command label" }).fill("Open here");
        await add.getByRole("textbox", { name: "Command", exact: true }).fill("code.exe .");
        await add.getByRole("button", { name: "Create command" }).click();
        await add.waitFor({ state: "hidden", timeout: 30000 });
        const made = subkeys(root, `${classes("HKLM")}\\Directory\\shell`).filter((k) => k.startsWith("VEXA."));
        expect(made).toHaveLength(1);
        expect(subkeys(root, `${classes("HKCU")}\\Directory\\shell`)).toEqual([]);
      });
    });

    describe("context menu, Administrators deny-only", () => {
      test.override({
        vexaStores: { release_notes: { lastSeenVersion: version } },
        vexaPrepare: async ({}, use) =>
          use((root: string) => {
            adminToken(root, "deny-only");
            tool(root, "reg.exe", [
              "add",
              `${classes("HKLM")}\\Directory\\shell\\Tools`,
              "/v",
              "SubCommands",
              "/t",
              "REG_SZ",
              "/d",
              "",
              "/f",
            ]);
            tool(root, "reg.exe", [
              "add",
              `${classes("HKLM")}\\Directory\\shell\\Tools\\shell\\Run\\command`,
              "/ve",
              "/d",
              "run.exe",
              "/f",
            ]);
          }),
      });

      test("an HKLM submenu's Add item is disabled with the administrator note", async ({ vexaApp }) => {
        const page = await openContextMenu(vexaApp.open, "Custom");
        const tools = page.locator('[data-location="directory"] [data-entry-id]').filter({ hasText: "Tools" });
        await tools.waitFor({ timeout: 30000 });
        await tools.click();
        const detail = page.locator("[data-detail]");
        expect(await detail.getByRole("button", { name: "Add item" }).isDisabled()).toBe(true);
        expect(await detail.locator("[data-admin-note]").textContent()).toBe(
          "Windows administrator access is required to add or edit commands for all users.",
        );
        mkdirSync(resultsDir, { recursive: true });
        await page.locator("[data-preview]").getByRole("menuitem", { name: "Run" }).waitFor();
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: join(resultsDir, "personalize-real-context-menu-custom-dark-1600x972.png") });
      });
    });

    // Share is a registered shell extension; Copy as path a registered handler of every file-system item.
    const windowsItems = (root: string) => {
      adminToken(root, "absent");
      tool(root, "reg.exe", [
        "add",
        `${classes("HKLM")}\\CLSID\\{e2bf9676-5f8f-435c-97eb-11607a5bedf7}`,
        "/ve",
        "/d",
        "Share",
        "/f",
      ]);
      tool(root, "reg.exe", [
        "add",
        `${classes("HKLM")}\\CLSID\\{f3d06e7c-1e45-4a26-847e-f9fcdee59be0}`,
        "/ve",
        "/d",
        "Copy as path",
        "/f",
      ]);
      tool(root, "reg.exe", [
        "add",
        `${classes("HKLM")}\\AllFilesystemObjects\\shellex\\ContextMenuHandlers\\CopyAsPathMenu`,
        "/ve",
        "/d",
        "{f3d06e7c-1e45-4a26-847e-f9fcdee59be0}",
        "/f",
      ]);
    };

    describe("context menu Windows view", () => {
      test.override({
        vexaStores: { release_notes: { lastSeenVersion: version } },
        vexaPrepare: async ({}, use) => use(windowsItems),
      });

      test("Share off hides it in the user's block list", async ({ vexaApp }) => {
        const page = await openContextMenu(vexaApp.open, "Windows");
        const share = page.getByRole("switch", { name: "Share", exact: true });
        await share.waitFor({ timeout: 30000 });
        await share.click();
        await expect
          .poll(() =>
            regString(
              vexaApp.root,
              "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Blocked",
              "{e2bf9676-5f8f-435c-97eb-11607a5bedf7}",
            ),
          )
          .toBe("VEXA");
        await expect.poll(() => share.isChecked()).toBe(false);
        await page.locator("[data-restart-needed]").waitFor();
      });
    });

    describe("context menu Windows view without the service", () => {
      test.override({
        vexaStores: { release_notes: { lastSeenVersion: version } },
        vexaPrepare: async ({}, use) =>
          use((root: string) => {
            windowsItems(root);
            tool(root, "sc.exe", ["config", "VEXAService", "binPath=", join(bin, "missing_service.exe")]);
          }),
      });

      test("Copy as path opens the failure dialog naming the service, and the list is read again", async ({
        vexaApp,
      }) => {
        const page = await openContextMenu(vexaApp.open, "Windows");
        const copy = page.getByRole("switch", { name: "Copy as path", exact: true });
        await copy.waitFor({ timeout: 30000 });
        await page.getByRole("switch", { name: "Share", exact: true }).waitFor();
        // Share leaves the system: only a fresh read after the action can know.
        tool(vexaApp.root, "reg.exe", [
          "delete",
          `${classes("HKLM")}\\CLSID\\{e2bf9676-5f8f-435c-97eb-11607a5bedf7}`,
          "/f",
        ]);
        await copy.click();
        const dialog = page.getByRole("dialog", { name: "Context-menu action failed" });
        await dialog.waitFor({ timeout: 30000 });
        expect(await dialog.textContent()).toContain(
          "VEXA service is unavailable. Start or restart the service, then try again.",
        );
        await dialog.getByRole("button", { name: "Close" }).first().click();
        await expect.poll(() => page.getByRole("switch", { name: "Share", exact: true }).count()).toBe(0);
        expect(await copy.isChecked()).toBe(true);
        expect(await copy.isDisabled()).toBe(false);
      });
    });
  },
);
