// The optimize wizard on the static export against the simulated back-end: Standard from the
// recommended preset through every step, the step labels on hover, the info buttons of a tweak
// and of priority separation, and the step-switch paint figure. Screenshots of steps 1, 3, 5 and
// 6 at 1600x972 in both themes.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { pageErrors } from "./mainRoutes";

const step = (page: Page) => page.locator("[data-optimize-step]").getAttribute("data-optimize-step").then(Number);

async function toStep(page: Page, n: number): Promise<void> {
  await page.getByRole("button", { name: "Continue", exact: true }).click();
  await expect.poll(() => step(page)).toBe(n);
}

describe("optimize wizard, simulated back-end", () => {
  for (const theme of ["dark", "light"] as const)
    test(`Standard from the recommended preset to Finish, with the info buttons (${theme})`, async ({
      browser,
      exportServer,
    }) => {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: theme });
      try {
        const page = await context.newPage();
        await page.addInitScript((t) => {
          localStorage.setItem("data-theme", t);
          localStorage.setItem("vexa-store:release_notes", JSON.stringify({ lastSeenVersion: "0.0.0-simulated" }));
        }, theme);
        const errors = pageErrors(page);
        await page.goto(`${exportServer.url}/optimize`);
        await page.getByRole("radio", { name: /Standard/ }).waitFor({ timeout: 20000 });
        await page.screenshot({ path: join(resultsDir, `optimize-step1-${theme}.png`) });

        // The step buttons show their numbers; the label is the button's name and its hover card.
        const first = page.getByRole("listitem", { name: "1 Mode" });
        expect(await first.textContent()).toBe("1");
        await first.hover();
        await page.locator(".mantine-HoverCard-dropdown").filter({ hasText: "Mode" }).waitFor();

        await page.getByRole("radio", { name: /Standard/ }).click();
        await expect.poll(() => step(page)).toBe(2);
        await page.getByRole("radio", { name: /VEXA Recommended/ }).click();
        await page.getByRole("button", { name: "Configure" }).click();
        await expect.poll(() => step(page)).toBe(3);
        await page.getByRole("button", { name: "Gaming Performance" }).click();
        await page.getByRole("button", { name: "About Game Bar & DVR" }).click();
        const info = page
          .getByRole("dialog")
          .filter({ hasText: "Windows' built-in overlay for screenshots and clips." });
        await info.getByText("Removes Game Bar completely and frees up 200-400MB RAM.", { exact: false }).waitFor();
        await expect.poll(() => info.evaluate((e) => getComputedStyle(e).opacity)).toBe("1");
        await page.screenshot({ path: join(resultsDir, `optimize-step3-${theme}.png`) });
        await page.keyboard.press("Escape");
        await info.waitFor({ state: "detached" });
        await page.getByRole("button", { name: "System Performance" }).click();
        await page.getByRole("button", { name: "About priority separation" }).click();
        await page
          .getByRole("dialog")
          .getByText("Different systems respond differently to priority separation.", { exact: false })
          .waitFor();
        await page.keyboard.press("Escape");

        await toStep(page, 4);
        await toStep(page, 5);
        await page.screenshot({ path: join(resultsDir, `optimize-step5-${theme}.png`) });
        await toStep(page, 6);
        await page.getByRole("button", { name: "Run optimizer" }).waitFor();
        await page.screenshot({ path: join(resultsDir, `optimize-step6-${theme}.png`) });

        if (theme === "dark") {
          // From a step button's click to the painted step, Services and Tweaks (its first group
          // open) in turn, ten switches back from Finish.
          const paints: number[] = [];
          for (let i = 0; i < 10; i++) {
            const target = i % 2 === 0 ? 5 : 3;
            await page.evaluate((n) => {
              const w = globalThis as { __painted?: number | null; __clicked?: number };
              w.__painted = null;
              const button = document.querySelectorAll<HTMLButtonElement>('[role="listitem"]')[n - 1]!;
              new MutationObserver((_, observer) => {
                if (document.querySelector(`[data-optimize-step="${n}"]`)) {
                  observer.disconnect();
                  requestAnimationFrame(() => (w.__painted = performance.now()));
                }
              }).observe(document.body, { subtree: true, childList: true, attributes: true });
              w.__clicked = performance.now();
              button.click();
            }, target);
            await expect
              .poll(() => page.evaluate(() => (globalThis as { __painted?: number | null }).__painted ?? null))
              .not.toBeNull();
            paints.push(
              await page.evaluate(
                () =>
                  (globalThis as { __painted?: number }).__painted! - (globalThis as { __clicked?: number }).__clicked!,
              ),
            );
            // On to Finish again: later steps are clickable only once reached.
            for (let n = target + 1; n <= 6; n++) await toStep(page, n);
          }
          const median = (values: number[]) =>
            Math.round([...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]! * 10) / 10;
          recordFigure("optimize_step_switch_to_paint_median", median(paints), "ms");
          recordFigure("optimize_step_switch_to_services_median", median(paints.filter((_, i) => i % 2 === 0)), "ms");
          recordFigure("optimize_step_switch_to_tweaks_median", median(paints.filter((_, i) => i % 2 === 1)), "ms");
        }
        expect(errors).toEqual([]);
      } finally {
        await context.close();
      }
    });
});
