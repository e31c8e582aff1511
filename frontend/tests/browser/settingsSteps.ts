// Steps shared by the settings page tests on the static export and on the real program.
import type { Page } from "playwright-core";
import { recordFigure } from "./harness";

export const footer = (page: Page) => page.locator("footer[data-build-footer]");

// Marks, from the next document of `page` on, the first time the footer shows a version.
export const watchFooter = (page: Page) =>
  page.addInitScript(() => {
    new MutationObserver((_, observer) => {
      const text = document.querySelector("footer[data-build-footer]")?.textContent ?? "";
      if (/Version [^—]/.test(text)) {
        (globalThis as { __footerShown?: number }).__footerShown = performance.now();
        observer.disconnect();
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });

// Records the figure `name`: from the bridge's arrival of the last get_build_info reply before
// the footer showed a version (watchFooter) to that showing.
export async function recordFooterDelay(page: Page, name: string): Promise<void> {
  const delay = await page.evaluate(() => {
    const shown = (globalThis as { __footerShown?: number }).__footerShown!;
    const replies = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
      (m) => m.name === "get_build_info" && m.at <= shown,
    );
    return shown - Math.max(...replies.map((m) => m.at));
  });
  recordFigure(name, Math.round(delay * 10) / 10, "ms");
}
