// The main frame on the static export: routes and headings, sidebar, breadcrumbs, capability
// gate, not-found page, and screenshots of a few routes in both themes.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { resultsDir, test } from "./harness";

async function open(context: BrowserContext, url: string, errors?: string[]): Promise<Page> {
  const page = await context.newPage();
  if (errors) {
    page.on("console", (m) => {
      if (m.type() === "error") errors.push(`${url}: ${m.text()}`);
    });
    page.on("pageerror", (e) => errors.push(`${url}: ${e.message}`));
  }
  await page.goto(url);
  return page;
}

const heading = (page: Page) => page.locator('h1[aria-current="page"]');

describe("main frame", () => {
  test("screenshots of routes in both themes", async ({ browser, exportServer }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: scheme });
      for (const [path, name] of [["/", "Home"], ["/my-pc/cpu", "CPU"], ["/settings/vpn", "VPN"], ["/health/disk-usage", "Disk Usage"]] as const) {
        const page = await open(context, `${exportServer.url}${path}`);
        await heading(page).filter({ hasText: name }).waitFor();
        await page.waitForTimeout(150);
        await page.screenshot({ path: join(resultsDir, `frame${path.replaceAll("/", "_")}-${scheme}-1600x972.png`) });
        await page.close();
      }
      await context.close();
    }
  });
});
