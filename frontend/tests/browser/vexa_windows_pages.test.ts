// The Windows pages the program opens for the user, against the real VEXA.exe and
// vexa_service.exe on a fresh host root: the health page's Windows Update check through the
// desktop's Update Agent (a failed check, two pending updates with the sidebar badge, the
// Settings page), and the optimizer's Rollback guide starting System Restore. Skipped while the
// desktop does not serve the commands.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, repoDir, resultsDir, test } from "./harness";

const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";
const slow = { timeout: 180000 };

const invoke = (page: Page, command: string, args: Record<string, unknown> = {}) =>
  page.evaluate(
    ([c, a]) =>
      globalThis.__VEXA_BRIDGE__!.invoke(c, a as Record<string, unknown>).then(
        () => "ok",
        (e: unknown) => String(e instanceof Error ? e.message : e),
      ),
    [command, args] as const,
  );

async function expectServed(page: Page, command: string, args: Record<string, unknown> = {}): Promise<void> {
  expect(await invoke(page, command, args), `VEXA.exe serves ${command}`).not.toContain("not_available");
}

// The Update Agent's state: two pending updates, and a session that cannot be created when `failing`.
const updateAgent = (root: string, failing: boolean) =>
  writeFileSync(
    join(root, "windows_update.json"),
    JSON.stringify({
      updates: [
        { id: "KB5034441", title: "2024-01 Security Update", installed: false },
        { id: "KB5034123", title: "2024-01 Cumulative Update", installed: false },
        { id: "KB5000001", title: "An installed update", installed: true },
      ],
      ...(failing && { faults: { CreateSession: 0x80072ee2 } }),
    }),
  );

// Everything the program handed to the shell to open, as text.
const opened = (root: string) =>
  ["desktop/opened.jsonl", "shell/shell.log", "system_restore/rstrui.log"]
    .map((f) => join(root, f))
    .filter((f) => existsSync(f))
    .map((f) => readFileSync(f, "utf8"))
    .join("\n");

// Checks again until the dialog's heading is `heading`: a check that meets another one still
// ending (a probe's, or the page's own) answers "busy".
async function checkUntil(dialog: ReturnType<Page["getByRole"]>, heading: string): Promise<void> {
  const button = dialog.getByRole("button", { name: "Check for updates" });
  await button.click();
  await expect
    .poll(
      async () => {
        if (!(await button.isEnabled())) return false;
        if ((await dialog.getByRole("heading", { name: heading }).count()) > 0) return true;
        await button.click();
        return false;
      },
      { timeout: 60000, interval: 500 },
    )
    .toBe(true);
}

describe.skipIf(!hasVexaExe)(`Windows pages, real program${hasVexaExe ? "" : ` (${noVexaReason})`}`, () => {
  test.override({
    vexaStores: { release_notes: { lastSeenVersion: version } },
    vexaPrepare: async ({}, use) => use((root: string) => updateAgent(root, true)),
  });

  test(
    "Windows Update: a failed check, then two updates with the badge, and the Settings page",
    slow,
    async ({ vexaApp }) => {
      const page = await vexaApp.open("/health", "main");
      const row = page.getByRole("button", { name: /^Windows Update, / });
      await row.waitFor({ timeout: 60000 });
      await expectServed(page, "check_windows_updates");
      await row.click();
      const dialog = page.getByRole("dialog", { name: "Windows Update" });
      await checkUntil(dialog, "Check unavailable");
      expect(await page.getByRole("status", { name: "Windows Update needs attention" }).count()).toBe(0);

      updateAgent(vexaApp.root, false);
      await checkUntil(dialog, "2 updates available");
      await expect
        .poll(() => page.getByRole("status", { name: "Windows Update needs attention" }).innerText())
        .toBe("2");
      await page.screenshot({ path: join(resultsDir, "health-updates-real-dark.png") });
      await dialog.getByRole("button", { name: "Open Windows Update" }).click();
      await expect.poll(() => opened(vexaApp.root), { timeout: 30000 }).toContain("ms-settings:windowsupdate");
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: /^Windows Update, 2 updates available/ }).waitFor();
    },
  );

  test("Rollback: the guide's Open Restore Point Utility starts System Restore", slow, async ({ vexaApp }) => {
    const page = await vexaApp.open("/optimize", "main");
    await page.getByRole("radio", { name: /One-Click/ }).waitFor({ timeout: 60000 });
    expect(
      await invoke(page, "set_value", { key: "lastOptimized", value: String(Math.floor(Date.now() / 1000) - 3600) }),
    ).toBe("ok");
    await page.reload();
    await page.getByRole("button", { name: "Rollback" }).click({ timeout: 60000 });
    const guide = page.getByRole("dialog", { name: "Restore Point Guide" });
    await guide.getByRole("button", { name: "Open Restore Point Utility" }).waitFor();
    const rstrui = join(vexaApp.root, "system_restore/rstrui.log");
    await guide.getByRole("button", { name: "Open Restore Point Utility" }).click();
    // Waits for the stand-in's own record, or for the program's failure line, which then fails the
    // check with its text.
    const failure = () => /Failed to open restore point utility: .*/.exec(vexaApp.log())?.[0];
    await expect.poll(() => existsSync(rstrui) || failure() !== undefined, { timeout: 30000 }).toBe(true);
    expect(failure()).toBeUndefined();
    await expect
      .poll(() => readFileSync(rstrui, "utf8").split("\n").filter(Boolean).length, { timeout: 30000 })
      .toBe(1);
  });
});
