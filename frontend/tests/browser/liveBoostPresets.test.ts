// The custom Background Control presets on the static export against the simulated back-end (an
// 8-core 16-thread part; the tier lists name the protected Winmgmt and Audiosrv): the Advanced
// view's tab, the isolation and Service Control editors, the dashboard's manager with selection and
// the wizard's manager without, with screenshots at 1600x972.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { completedSetup, seededPage, wizardServicePresets } from "./liveBoostSteps";

const storeDoc = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem("vexa-store:live_boost") ?? "{}") as Record<string, unknown>);

async function openTab(
  context: BrowserContext,
  url: string,
  doc: Record<string, unknown> = completedSetup,
): Promise<Page> {
  const page = await seededPage(context, url, {
    "vexa-store:live_boost": doc,
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
  });
  await page.locator('[data-view="dashboard"]').waitFor();
  await page.getByRole("button", { name: "Advanced", exact: true }).click();
  await page.getByRole("tab", { name: "Background Control" }).click();
  await page.locator('[data-tab="background-control"]').waitFor();
  return page;
}

const section = (page: Page, name: string) => page.getByRole("region", { name, exact: true });
const editor = (page: Page) => page.getByRole("dialog", { name: /custom preset$/ });
const chips = (scope: ReturnType<typeof editor>, card: string) =>
  scope
    .getByRole("region", { name: card, exact: true })
    .locator("[data-chip]")
    .evaluateAll((els) => els.map((e) => e.getAttribute("data-chip")));

describe("live boost custom presets", () => {
  test("an isolation preset with chosen cores and a Service Control preset, saved and selected", async ({
    browser,
    exportServer,
  }) => {
    mkdirSync(resultsDir, { recursive: true });
    const context = await browser.newContext({ viewport: { width: 1600, height: 972 } });
    const page = await openTab(context, `${exportServer.url}/live-boost`);
    await page.getByText("No custom service control presets yet. Create one to pause your own service list.").waitFor();
    await page.getByText("No custom isolation presets yet.").waitFor();

    await section(page, "Background Isolation presets").getByRole("button", { name: "New preset" }).click();
    const dialog = editor(page);
    await dialog.getByRole("heading", { name: "New custom preset" }).waitFor();
    await dialog.getByRole("button", { name: "Save preset" }).click();
    await dialog.getByText("Enter a name for this preset.").waitFor();

    await dialog
      .getByRole("group", { name: "Start from a built-in tier" })
      .getByRole("button", { name: "Extreme" })
      .click();
    await dialog.getByText("5 apps").waitFor();
    expect(await chips(dialog, "Apps to isolate")).toEqual([
      "Steam.exe",
      "Discord.exe",
      "chrome.exe",
      "msedge.exe",
      "Spotify.exe",
    ]);
    expect(await chips(dialog, "Service hosts to isolate")).toEqual(["WSearch", "SysMain", "DiagTrack"]);
    await dialog.getByRole("button", { name: "Choose a common service" }).click();
    expect(await dialog.getByRole("checkbox", { name: "Winmgmt" }).isDisabled()).toBe(true);

    await dialog.getByText("Choose cores", { exact: true }).click();
    await dialog.getByText("Select at least one core to save.").waitFor();
    await dialog.getByRole("textbox", { name: "Custom preset name" }).fill("Streaming");
    await dialog.getByRole("button", { name: "Save preset" }).click();
    await dialog.getByText("Select at least one core to save.").waitFor();
    expect((await storeDoc(page)).customIsolationPresetsById ?? {}).toEqual({});
    await dialog.getByRole("button", { name: "Select half" }).click();
    await dialog.getByText("4 of 8 cores selected").waitFor();
    expect(
      await dialog
        .locator('[data-core][aria-pressed="true"]')
        .evaluateAll((els) => els.map((e) => e.getAttribute("data-core"))),
    ).toEqual(["5", "6", "7", "8"]);
    await page.screenshot({ path: join(resultsDir, "live-boost-isolation-editor.png") });
    await dialog.getByRole("button", { name: "Save preset" }).click();
    await dialog.waitFor({ state: "detached" });

    const list = section(page, "Background Isolation presets");
    await list.getByText("5 processes · 3 services").waitFor();
    const doc = await storeDoc(page);
    const [preset] = Object.values(
      doc.customIsolationPresetsById as Record<string, { id: string; cpuCoreAnchors: number[] }>,
    );
    expect(preset!.cpuCoreAnchors).toEqual([8, 10, 12, 14]);
    expect(doc.backgroundIsolationPreset).toBe(`custom:${preset!.id}`);

    // Editing: the saved cores come back chosen; back to "Automatic" saves without them.
    await list.getByRole("button", { name: "Edit custom preset Streaming" }).click();
    const edit = editor(page);
    await edit.getByText("4 of 8 cores selected").waitFor();
    await edit.getByText("Automatic", { exact: true }).click();
    await edit.getByRole("button", { name: "Save preset" }).click();
    await edit.waitFor({ state: "detached" });
    await expect
      .poll(async () =>
        Object.keys(((await storeDoc(page)).customIsolationPresetsById as Record<string, object>)[preset!.id]!),
      )
      .not.toContain("cpuCoreAnchors");

    await section(page, "Service Control presets").getByRole("button", { name: "New preset" }).click();
    const services = editor(page);
    await services.getByRole("button", { name: "Choose a common service" }).click();
    await services.locator("[data-checklist]").waitFor();
    // From the click on "Maximum" to the next frame, with the checklist open.
    const painted = await page.evaluate(() => {
      const tier = [...document.querySelectorAll<HTMLButtonElement>('[role="group"] button')].find(
        (b) => b.textContent === "Maximum",
      )!;
      const from = performance.now();
      tier.click();
      return new Promise<number>((r) => requestAnimationFrame(() => r(performance.now() - from)));
    });
    recordFigure(
      "live boost presets: Maximum tier seeded with the checklist open, click to next frame (static export)",
      Math.round(painted * 10) / 10,
      "ms",
    );
    expect(await chips(services, "Services to pause while a game runs")).toEqual([
      "DiagTrack",
      "WSearch",
      "SysMain",
      "Spooler",
      "Fax",
    ]);
    const field = services.getByRole("textbox", { name: "Add a service name" });
    await field.fill(" Winmgmt ");
    await field.press("Enter");
    await services.getByText("Zuzi Vizur skips the protected service target Winmgmt.").waitFor();
    await field.fill("Fax");
    expect(await services.getByText("Zuzi Vizur skips the protected service target Winmgmt.").count()).toBe(0);
    await services.getByRole("button", { name: "Add service" }).click();
    await services.getByRole("textbox", { name: "Custom preset name" }).fill("Quiet printing");
    await services.getByRole("button", { name: "Save preset" }).click();
    await services.waitFor({ state: "detached" });
    await section(page, "Service Control presets").getByText("5 services").waitFor();
    const after = await storeDoc(page);
    const [service] = Object.values(
      after.customServiceControlPresetsById as Record<string, { id: string; services: string[] }>,
    );
    expect(service!.services).toEqual(["DiagTrack", "WSearch", "SysMain", "Spooler", "Fax"]);
    expect(after.serviceOptimizerProfile).toBe(`custom:${service!.id}`);
    await page.screenshot({ path: join(resultsDir, "live-boost-background-control-tab.png") });
    await context.close();
  });

  test("the dashboard's manager selects and deletes; the running-app picker; the wizard's manager", async ({
    context,
    exportServer,
  }) => {
    const doc = {
      ...completedSetup,
      backgroundIsolationPreset: "custom:a",
      customIsolationPresetsById: {
        a: {
          id: "a",
          name: "Streaming",
          processes: ["obs64.exe"],
          services: [],
          createdAt: "2026-01-02T00:00:00.000Z",
        },
        b: { id: "b", name: "Work", processes: [], services: ["WSearch"], createdAt: "2026-01-01T00:00:00.000Z" },
      },
    };
    const page = await seededPage(context, `${exportServer.url}/live-boost`, {
      "vexa-store:live_boost": doc,
      "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    });
    const card = page.locator('[data-card="background-isolation"]');
    await card.getByText("Preset: Streaming").waitFor();
    await card.getByRole("button", { name: "Manage isolation presets" }).click();
    const manager = page.getByRole("dialog", { name: "Custom isolation presets" });
    await manager
      .getByText("Create a preset to keep specific apps unrestricted or choose which CPU cores isolated apps can use.")
      .waitFor();
    expect(
      await manager.locator("[data-preset]").evaluateAll((els) => els.map((e) => e.getAttribute("data-preset"))),
    ).toEqual(["b", "a"]);
    await manager.locator('[data-preset="a"]').getByText("Selected").waitFor();
    await manager.getByRole("button", { name: "Use preset Work" }).waitFor();

    await manager.getByRole("button", { name: "Edit custom preset Streaming" }).click();
    const dialog = editor(page);
    await dialog
      .getByRole("region", { name: "Apps to keep unrestricted" })
      .getByRole("button", { name: "Choose a running app" })
      .click();
    const picker = dialog.getByRole("textbox", { name: "Search running apps to keep unrestricted" });
    await picker.waitFor();
    const names = await dialog.locator("[data-picker] [role=listitem]").allInnerTexts();
    expect(names.length).toBeGreaterThan(3);
    expect(names).not.toContain("System Idle Process");
    expect(names).not.toContain("System");
    await picker.fill("AUDIO");
    await dialog.locator("[data-picker]").getByRole("listitem").filter({ hasText: "audiodg.exe" }).click();
    expect(await chips(dialog, "Apps to keep unrestricted")).toEqual(["audiodg.exe"]);
    await picker.fill("no such thing");
    await dialog.getByText("No processes match your search.").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });

    await manager.getByRole("button", { name: "Delete custom preset Streaming" }).click();
    const confirm = page.getByRole("dialog", { name: 'Delete preset "Streaming"?' });
    await confirm.getByText("This permanently removes the custom preset.").waitFor();
    await confirm.getByRole("button", { name: "Delete preset" }).click();
    await manager.locator('[data-preset="a"]').waitFor({ state: "detached" });
    await manager.getByRole("button", { name: "Use preset Work" }).click();
    await manager.waitFor({ state: "detached" });
    await card.getByText("Preset: Work").waitFor();
    expect((await storeDoc(page)).backgroundIsolationPreset).toBe("custom:b");

    const services = await wizardServicePresets(page);
    await services.getByRole("button", { name: "New preset" }).waitFor();
    expect(await services.getByRole("button", { name: /^Use preset/ }).count()).toBe(0);
  });

  test("without definitions the editor offers no tiers; unreadable cores ask for Automatic; deleting the selected preset falls back to Standard", async ({
    context,
    exportServer,
  }) => {
    const doc = {
      ...completedSetup,
      backgroundIsolationPreset: "custom:a",
      customIsolationPresetsById: { a: { id: "a", name: "Streaming", processes: [], services: [] } },
    };
    const page = await seededPage(
      context,
      `${exportServer.url}/live-boost?mock_preset_definitions=fail&mock_cpu=fail`,
      { "vexa-store:live_boost": doc, "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" } },
    );
    const card = page.locator('[data-card="background-isolation"]');
    await card.getByRole("button", { name: "Manage isolation presets" }).click();
    const manager = page.getByRole("dialog", { name: "Custom isolation presets" });
    await manager.getByRole("button", { name: "New preset" }).click();
    const dialog = editor(page);
    await dialog.getByRole("heading", { name: "New custom preset" }).waitFor();
    // Without definitions there is no tier row and no checklist.
    expect(await dialog.getByRole("group", { name: "Start from a built-in tier" }).count()).toBe(0);
    expect(await dialog.getByRole("button", { name: "Choose a common service" }).count()).toBe(0);
    await dialog.getByText("Choose cores", { exact: true }).click();
    await dialog.getByText("CPU cores are unavailable. Choose Automatic to save this preset.").waitFor();
    await dialog.getByRole("textbox", { name: "Custom preset name" }).fill("Nowhere");
    await dialog.getByRole("button", { name: "Save preset" }).click();
    await dialog.getByText("CPU cores are unavailable. Choose Automatic to save this preset.").waitFor();
    expect(Object.keys(((await storeDoc(page)).customIsolationPresetsById ?? {}) as object)).toEqual(["a"]);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await manager.getByRole("button", { name: "Delete custom preset Streaming" }).click();
    await page
      .getByRole("dialog", { name: 'Delete preset "Streaming"?' })
      .getByRole("button", { name: "Delete preset" })
      .click();
    await manager.getByRole("button", { name: "Close" }).last().click();
    await card.getByText("Preset: Standard").waitFor();
  });

  test("figure: filtering the running-app picker over 600 processes", async ({ context, exportServer }) => {
    const doc = {
      ...completedSetup,
      customIsolationPresetsById: { a: { id: "a", name: "Streaming", processes: [], services: [] } },
    };
    const page = await openTab(context, `${exportServer.url}/live-boost?mock_processes=many`, doc);
    await section(page, "Background Isolation presets")
      .getByRole("button", { name: "Edit custom preset Streaming" })
      .click();
    const dialog = editor(page);
    await dialog
      .getByRole("region", { name: "Apps to isolate" })
      .getByRole("button", { name: "Choose a running app" })
      .click();
    await dialog.locator("[data-picker] [role=listitem]").first().waitFor();
    expect(await dialog.locator("[data-picker] [role=listitem]").count()).toBe(97);
    // One keystroke's work: from the input event to the filtered list in the document (React
    // renders a typed key before the next task), without the wait for the display's next frame.
    const perKey = await page.evaluate(async () => {
      const input = document.querySelector<HTMLInputElement>("[data-picker] input")!;
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      const rows = () => document.querySelectorAll("[data-picker] [role=listitem]").length;
      const times: number[] = [];
      for (const [value, expected] of [
        ["a", 97],
        ["ap", 97],
        ["app", 97],
        ["app1", 11],
        ["app12", 1],
      ] as const) {
        const from = performance.now();
        setter.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        await new Promise((r) => setTimeout(r, 0));
        if (rows() !== expected) throw new Error(`${value}: ${rows()} rows`);
        times.push(performance.now() - from);
      }
      return Math.max(...times);
    });
    await dialog
      .getByRole("listitem")
      .filter({ hasText: /^app12\.exe$/ })
      .waitFor();
    recordFigure(
      "live boost presets: running-app picker filtered over 600 processes, slowest keystroke to the filtered list (static export)",
      Math.round(perKey * 10) / 10,
      "ms",
    );
  });
});
