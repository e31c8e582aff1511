// The disk usage page on the static export against the simulated back-end (C: and D:, neither
// scanned yet).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { resultsDir, test } from "./harness";

const skeletons = "[aria-busy=true], .mantine-Skeleton-root";

describe("disk usage page", () => {
  test("dismissing the first-scan prompt leaves the drive's no-scan card, whose button scans it", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.goto(`${exportServer.url}/health/disk-usage`);
    const dialog = page.getByRole("dialog", { name: "See what's using space on C:" });
    await dialog.waitFor({ timeout: 20000 });
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    const card = page.locator("[data-no-scan]");
    await card.waitFor();
    expect(await card.getByRole("heading").textContent()).toBe("See what's using space on C:");
    expect(await card.textContent()).toContain("There's no scan of C: yet.");
    expect(await page.locator(skeletons).count()).toBe(0);
    mkdirSync(resultsDir, { recursive: true });
    await page.screenshot({ path: join(resultsDir, "disk-usage-no-scan-after-dismiss.png") });

    await card.getByRole("button", { name: "Scan C:" }).click();
    await page.getByText(/^Last scanned /).waitFor({ timeout: 20000 });
    expect(await page.locator("[data-no-scan]").count()).toBe(0);
    // The prompt stays dismissed for C: after the scan.
    expect(await page.getByRole("dialog").count()).toBe(0);
  });

  test("another drive without a scan asks again, and its card follows the chosen drive", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.goto(`${exportServer.url}/health/disk-usage`);
    await page.getByRole("dialog", { name: "See what's using space on C:" }).waitFor({ timeout: 20000 });
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: /^Drive: C:/ }).click();
    await page.getByRole("menuitem", { name: /^D: · Data · / }).click();
    const dialog = page.getByRole("dialog", { name: "See what's using space on D:" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();
    await expect.poll(() => page.locator("[data-no-scan] h2").textContent()).toBe("See what's using space on D:");
    expect(await page.locator(skeletons).count()).toBe(0);
  });
});
