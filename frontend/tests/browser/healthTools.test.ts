// The reliability and utilities pages on the static export against the simulated back-end: the
// event groups and the event-log clear with its refusals, the maintenance rows with the runner's
// progress view, the redistributables presets, the Network Center with its IP dialog, the
// walkthrough, and the disconnected rows. Screenshots at 1600x972 in both themes.
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { pageErrors } from "./mainRoutes";
// How often the page's bridge answered `command`.
const calls = (page: Page, command: string) =>
  page.evaluate(
    (c) => (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter((m) => m.kind === "reply" && m.name === c).length,
    command,
  );

const prefix = "vexa-simulated-backend:";
const wmi = (day: number, hour: number) =>
  `202405${String(day).padStart(2, "0")}${String(hour).padStart(2, "0")}1530.500000+000`;
const snapshot = {
  cpu: { current_temperature: 50, average_load: 10 },
  gpus: [{ name: "G", temperature: 50 }],
  ram: { usage: 40, total: 32, available: 19 },
  disks: [{ name: "SSD", temperatures: [38], capacity: 1e12, used_capacity: 4e11 }],
  network_adapters: [],
  details: {
    operating_system: "Microsoft Windows 11 Pro",
    crash_events: [
      {
        event_code: 41,
        message: "The system has rebooted without cleanly shutting down first.",
        time_generated: wmi(3, 9),
      },
      { event_code: 6008, message: "", time_generated: wmi(3, 8) },
      { event_code: 1001, message: "<b>The computer has rebooted from a bugcheck.</b>", time_generated: wmi(1, 7) },
    ],
    reliability_events: {
      "Windows Update": [
        {
          event_identifier: 19,
          message: "Installation Successful",
          source_name: "Microsoft-Windows-WindowsUpdateClient",
          product_name: "",
          time_generated: wmi(2, 10),
        },
      ],
      "Application Error": [
        {
          event_identifier: 1000,
          message: "Faulting application name: game.exe",
          source_name: "Application Error",
          product_name: "game.exe",
          time_generated: wmi(4, 12),
        },
        {
          event_identifier: 1000,
          message: "",
          source_name: "Application Error",
          product_name: "",
          time_generated: wmi(4, 11),
        },
      ],
    },
  },
};

async function open(
  context: BrowserContext,
  url: string,
  route: string,
  theme: "dark" | "light" = "dark",
  extra: Record<string, string> = {},
): Promise<Page> {
  const page = await context.newPage();
  await page.addInitScript(
    ([system, theme, extra]) => {
      localStorage.setItem("vexa-simulated-backend:answer:get_system_state", JSON.stringify(system));
      localStorage.setItem("data-theme", theme);
      localStorage.setItem("vexa-store:release_notes", JSON.stringify({ lastSeenVersion: "0.0.0-simulated" }));
      for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v);
    },
    [snapshot, theme, extra] as const,
  );
  await page.goto(`${url}${route}`);
  return page;
}

// Dialog transitions (not endless spinners) finished, for a screenshot.
const settled = (page: Page) =>
  page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished),
    ),
  );
const toast = (page: Page, text: string) => page.locator(".mantine-Notification-root").filter({ hasText: text });

describe("reliability page, simulated back-end", () => {
  for (const theme of ["dark", "light"] as const) {
    test(`events in groups, expanded entries, clearing the logs (${theme})`, async ({ browser, exportServer }) => {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: theme });
      try {
        const page = await open(context, exportServer.url, "/health/reliability", theme);
        const errors = pageErrors(page);
        const crash = page.getByRole("region", { name: "Crash Events" });
        const reliability = page.getByRole("region", { name: "Reliability Events" });
        await crash.getByRole("button", { name: /^System Event 41/ }).waitFor({ timeout: 20000 });
        await expect.poll(() => crash.locator("header").innerText()).toContain("3");
        await expect.poll(() => reliability.locator("header").innerText()).toContain("3");
        expect(await crash.getByRole("button").allInnerTexts()).toEqual([
          expect.stringMatching(/^System Event 41/),
          expect.stringMatching(/^System Event 1001/),
        ]);
        expect(await reliability.getByRole("button").allInnerTexts()).toEqual([
          expect.stringMatching(/^Application Error/),
          expect.stringMatching(/^Windows Update/),
        ]);

        await crash.getByRole("button", { name: /^System Event 41/ }).click();
        await expect.poll(() => crash.locator("dl").count()).toBe(2);
        await crash.getByText("No message").waitFor();
        await crash.getByRole("button", { name: /^System Event 1001/ }).click();
        // Event texts are text: the markup shows as written.
        await crash.getByText("<b>The computer has rebooted from a bugcheck.</b>").waitFor();
        await reliability.getByRole("button", { name: /^Application Error/ }).click();
        expect(await reliability.locator("dl").first().innerText()).toMatch(
          /Time:.*\nEvent:\n?\s*1000\nMessage:.*game\.exe\nSource:.*Application Error\nProduct:.*game\.exe/s,
        );
        await page.mouse.move(0, 0);
        await page.screenshot({ path: join(resultsDir, `reliability-${theme}.png`) });

        await page.getByRole("button", { name: "Clear Event Logs" }).click();
        await toast(page, "Event logs cleared successfully").waitFor();
        expect(errors).toEqual([]);
      } finally {
        await context.close();
      }
    });
  }

  test("a refused clear: the administrator text, any other failure its own", async ({ context, exportServer }) => {
    const page = await open(context, exportServer.url, "/health/reliability", "dark", {
      [`${prefix}fail:clear_event_logs`]: "access_denied",
    });
    await page.getByRole("button", { name: "Clear Event Logs" }).click();
    await toast(page, "Windows administrator access is required to clear the event logs.").waitFor();
    expect(await toast(page, "Event logs cleared successfully").count()).toBe(0);
    await page.evaluate((k) => localStorage.setItem(k, "event log clear failed"), `${prefix}fail:clear_event_logs`);
    await page.getByRole("button", { name: "Clear Event Logs" }).click();
    await toast(page, "Failed to clear event logs. Please try again.").waitFor();
  });

  test("disconnected: the note, the clear button disabled with its reason", async ({ context, exportServer }) => {
    const page = await open(context, exportServer.url, "/health/reliability?mock_service=disconnected");
    await page
      .getByText("Service disconnected. Event logs can be cleared once the service reconnects.")
      .waitFor({ timeout: 20000 });
    const clear = page.getByRole("button", { name: "Clear Event Logs" });
    expect(await clear.isDisabled()).toBe(true);
    expect(await clear.getAttribute("title")).toBe("Service disconnected");
  });
});

// A large snapshot: `crashes` crash events and 20 record names of 50 events each.
function largeSnapshot(crashes: number) {
  const reliability: Record<string, unknown[]> = {};
  for (let r = 0; r < 20; r++)
    reliability[`Record ${String(r).padStart(2, "0")}`] = Array.from({ length: 50 }, (_, i) => ({
      event_identifier: 1000 + i,
      message: `Faulting application name: app${i}.exe, version: 1.0.${i}`,
      source_name: "Application Error",
      product_name: `app${i}.exe`,
      time_generated: wmi(1 + (i % 28), i % 24),
    }));
  const crash = Array.from({ length: crashes }, (_, i) => ({
    event_code: 41 + (i % 7),
    message: `Kernel-Power event ${i}`,
    time_generated: wmi(1 + (i % 28), i % 24),
  }));
  return { ...snapshot, details: { ...snapshot.details, crash_events: crash, reliability_events: reliability } };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

describe("reliability page figures", () => {
  test("a snapshot of 400 crash events and 1000 reliability events: arrival to painted cards, a click to an expanded group", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, "/health/reliability");
    const crash = page.getByRole("region", { name: "Crash Events" });
    await crash.getByRole("button", { name: /^System Event 41/ }).waitFor({ timeout: 20000 });
    const paints: number[] = [];
    for (const count of [400, 402, 400, 402, 400, 402, 400]) {
      const painted = await page.evaluate(
        ([system, count]) =>
          new Promise<number>((resolve) => {
            const tag = () => document.querySelector('[aria-label="Crash Events"] header')?.textContent ?? "";
            new MutationObserver((_, observer) => {
              if (tag().endsWith(String(count))) {
                observer.disconnect();
                requestAnimationFrame(() => {
                  const at = performance.now();
                  const marks = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
                    (m) => m.name === "system_update" && m.at <= at,
                  );
                  resolve(at - Math.max(...marks.map((m) => m.at)));
                });
              }
            }).observe(document, { subtree: true, childList: true, characterData: true });
            (
              globalThis as { __VEXA_SIMULATED__?: { emit(e: string, p: unknown, t: null): void } }
            ).__VEXA_SIMULATED__!.emit("system_update", system, null);
          }),
        [largeSnapshot(count), count] as const,
      );
      paints.push(painted);
    }
    await expect
      .poll(() => page.getByRole("region", { name: "Reliability Events" }).locator("header").innerText())
      .toContain("1000");
    recordFigure("reliability_snapshot_to_cards_median", Math.round(median(paints) * 10) / 10, "ms");

    const expands: number[] = [];
    for (let g = 0; g < 10; g++) {
      expands.push(
        await page.evaluate(
          (g) =>
            new Promise<number>((resolve) => {
              const group = document.querySelectorAll('[aria-label="Reliability Events"] li')[g]!;
              new MutationObserver((_, observer) => {
                if (group.querySelectorAll("dl").length === 50) {
                  observer.disconnect();
                  requestAnimationFrame(() => resolve(performance.now() - start));
                }
              }).observe(group, { subtree: true, childList: true });
              const start = performance.now();
              group.querySelector("button")!.click();
            }),
          g,
        ),
      );
    }
    recordFigure("reliability_click_to_expanded_group_median", Math.round(median(expands) * 10) / 10, "ms");
  });
});

describe("utilities page, simulated back-end", () => {
  for (const theme of ["dark", "light"] as const) {
    test(`maintenance rows run through the progress view (${theme})`, async ({ browser, exportServer }) => {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: theme });
      try {
        // A verification of 12 s: long enough to choose another row while it runs.
        const page = await open(context, exportServer.url, "/health/utilities", theme, {
          [`${prefix}action_step_ms`]: "1000",
        });
        const errors = pageErrors(page);
        const row = (name: string) => page.getByRole("button", { name: new RegExp(`^${name}`) });
        await row("Repair Windows").waitFor({ timeout: 20000 });
        await page.mouse.move(0, 0);
        await page.screenshot({ path: join(resultsDir, `utilities-${theme}.png`) });

        // The long check asks first: cancelling starts nothing, confirming starts it.
        const confirm = page.getByRole("dialog", { name: "Verify system files now?" });
        await row("Verify System Files").click();
        await confirm.getByRole("button", { name: "Cancel" }).click();
        await confirm.waitFor({ state: "detached" });
        expect(await calls(page, "health_action")).toBe(0);
        await row("Verify System Files").click();
        await confirm.getByRole("button", { name: "Start verification" }).click();
        const progress = page.getByRole("dialog", { name: "Verify System Files" });
        await progress.getByText("Verifying system files...").waitFor();
        await progress.getByRole("button", { name: "Back to Utilities" }).click();
        await progress.waitFor({ state: "detached" });
        await page.getByText(/^Running · \d+%$/).waitFor();
        await row("Disk Cleanup").click();
        await toast(page, "Verify System Files is still running. Wait for it to finish, then try again.").waitFor();
        // The finished run reopens nothing by itself; its row offers the result.
        await page.getByText("Finished. Select to see the result.").waitFor({ timeout: 60000 });
        await row("Verify System Files").click();
        await progress.getByText("System file verification complete!").waitFor();
        await progress.getByRole("button", { name: "Back to Utilities" }).click();
        await page.getByText("Check and repair files").waitFor();

        await row("Delete Temporary Files").click();
        const temp = page.getByRole("dialog", { name: "Delete Temporary Files" });
        await temp.getByText("Deleting temporary files...").waitFor();
        await temp.getByText("Temporary files deleted!").waitFor({ timeout: 60000 });
        await temp.getByRole("button", { name: "Back to Utilities" }).click();
        expect(errors).toEqual([]);
      } finally {
        await context.close();
      }
    });
  }

  test("redistributables: a preset checks exactly its packages; Install Selected runs them", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, "/health/utilities");
    await page.getByRole("button", { name: /^Redistributable Installer/ }).click();
    const dialog = page.getByRole("dialog", { name: "Install Redistributables" });
    await dialog.getByRole("checkbox", { name: "VC++ 2013 x64" }).waitFor();
    const checked = () =>
      dialog
        .getByRole("checkbox", { checked: true })
        .evaluateAll((boxes) => boxes.map((b) => b.closest("label, .mantine-Checkbox-root")?.textContent));
    await dialog.getByRole("button", { name: /^Default for Windows 11 x64/ }).click();
    expect(await checked()).toEqual(["VC++ v14 (latest) x64", "VC++ v14 (latest) x86"]);
    await dialog.getByRole("button", { name: /^Legacy game\/app compatibility/ }).click();
    expect(await checked()).toHaveLength(13);
    expect(await dialog.getByRole("button", { name: /^Legacy/ }).getAttribute("aria-pressed")).toBe("true");
    await dialog.getByRole("checkbox", { name: "DirectX End-User Runtime" }).click();
    expect(await dialog.getByRole("button", { name: /^Legacy/ }).getAttribute("aria-pressed")).toBe("false");
    await dialog.getByRole("button", { name: "Deselect All" }).click();
    expect(await dialog.getByRole("button", { name: "Install Selected" }).isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: /^Default for Windows 11 x64/ }).click();
    await dialog.getByRole("button", { name: "Install Selected" }).click();
    const progress = page.getByRole("dialog", { name: "Redistributable Installer" });
    await progress.getByText("Installing redistributables...").waitFor();
    await progress.getByText("Redistributable installation complete!").waitFor({ timeout: 20000 });
  });

  test("redistributables: a list that fails to load closes the dialog with its toast", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, "/health/utilities", "dark", {
      [`${prefix}fail:list_redistributables`]: "catalogue unavailable",
    });
    await page.getByRole("button", { name: /^Redistributable Installer/ }).click();
    await toast(page, "Could not load redistributable list. Please try again.").waitFor();
    await page.getByRole("dialog", { name: "Install Redistributables" }).waitFor({ state: "detached" });
  });

  for (const theme of ["dark", "light"] as const) {
    test(`Network Center: an admin command disables every tool until it finishes; the IP dialog (${theme})`, async ({
      browser,
      exportServer,
    }) => {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: theme });
      try {
        const page = await open(context, exportServer.url, "/health/utilities", theme);
        await page.getByRole("button", { name: /^Network Center/ }).click();
        const panel = page.getByRole("region", { name: "Network Center" });
        await panel.getByRole("group", { name: "Flush DNS Only" }).waitFor();
        await page.mouse.move(0, 0);
        await page.screenshot({ path: join(resultsDir, `network-center-${theme}.png`) });

        await panel.getByRole("group", { name: "Flush DNS Only" }).getByRole("button", { name: "Run" }).click();
        const runs = panel.getByRole("button", { name: "Run" });
        await expect.poll(() => runs.evaluateAll((b) => b.every((x) => (x as HTMLButtonElement).disabled))).toBe(true);
        expect(await panel.getByRole("button", { name: "Close" }).isDisabled()).toBe(true);
        await toast(page, "Network operation complete!").waitFor({ timeout: 20000 });
        await expect.poll(() => panel.getByRole("button", { name: "Close" }).isDisabled()).toBe(false);

        await panel.getByRole("group", { name: "WiFi Profile Clear" }).getByRole("button", { name: "Run" }).click();
        await toast(page, "WiFi profiles cleared").waitFor();

        await panel.getByRole("group", { name: "Internet Speed Test" }).getByRole("button", { name: "Run" }).click();
        await expect
          .poll(() => page.evaluate((k) => localStorage.getItem(k), `${prefix}opened`))
          .toContain("speedtest");

        await panel.getByRole("group", { name: "Show IP Info" }).getByRole("button", { name: "Run" }).click();
        const ip = page.getByRole("dialog", { name: "IP Information" });
        await ip.getByText("Sensitive Information Hidden").waitFor();
        await settled(page);
        await page.screenshot({ path: join(resultsDir, `ip-information-hidden-${theme}.png`) });
        await ip.getByRole("button", { name: "Show Information" }).click();
        await ip.getByText("IPv4 Address . . . : 192.168.1.24", { exact: false }).waitFor();
        await ip.getByRole("button", { name: "Hide Information" }).click();
        await ip.getByText("Sensitive Information Hidden").waitFor();
        await ip.getByRole("button", { name: "Close" }).last().click();
        await ip.waitFor({ state: "detached" });

        await panel.getByRole("button", { name: "Close" }).click();
        await page.getByRole("button", { name: /^Verify System Files/ }).waitFor();
      } finally {
        await context.close();
      }
    });
  }

  test("walkthrough: Next to the last step, Done, reopened at step 1; step buttons only go back", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, "/health/utilities");
    await page.getByRole("button", { name: /^OS Installer Walkthrough/ }).click();
    const dialog = page.getByRole("dialog", { name: "OS Installer Walkthrough" });
    await dialog.getByRole("heading", { name: /Download Windows Media Creation Tool/ }).waitFor();
    expect(await dialog.getByRole("button", { name: "2 Create Windows Installation Media" }).isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: "Open the Windows 11 download page" }).click();
    await expect.poll(() => page.evaluate((k) => localStorage.getItem(k), `${prefix}opened`)).toContain("windows11");
    for (let i = 0; i < 6; i++) await dialog.getByRole("button", { name: "Next" }).click();
    await dialog.getByRole("heading", { name: /Installing Windows/ }).waitFor();
    await dialog.getByRole("button", { name: "3 Identify Your OS Drive" }).click();
    await dialog.getByRole("heading", { name: /Identify Your OS Drive/ }).waitFor();
    for (let i = 0; i < 4; i++) await dialog.getByRole("button", { name: "Next" }).click();
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: /^OS Installer Walkthrough/ }).click();
    await dialog.getByRole("heading", { name: /Download Windows Media Creation Tool/ }).waitFor();
  });

  test("disconnected: every row but Network Center says why and answers with a toast", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, "/health/utilities?mock_service=disconnected");
    const verify = page.getByRole("button", { name: /^Verify System Files/ });
    await expect.poll(() => verify.getAttribute("aria-disabled"), { timeout: 20000 }).toBe("true");
    expect(await verify.getAttribute("title")).toBe("Service disconnected");
    expect(await page.getByRole("button", { name: /^Network Center/ }).getAttribute("aria-disabled")).toBeNull();
    await verify.click({ force: true });
    await toast(page, "Service disconnected").waitFor();
    expect(await page.getByRole("dialog").count()).toBe(0);
  });
});
