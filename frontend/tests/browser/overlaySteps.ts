// What the overlay pages' browser checks share.
import type { Page } from "playwright-core";

// Holds the keys down in order and lets them go in reverse, as a user presses a combination.
export async function pressCombination(page: Page, ...keys: string[]): Promise<void> {
  for (const key of keys) await page.keyboard.down(key);
  for (const key of [...keys].reverse()) await page.keyboard.up(key);
}
