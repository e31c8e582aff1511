// What the overlay pages' browser checks share.
import type { Page } from "playwright-core";

// Holds the keys down in order and lets them go in reverse, as a user presses a combination.
export async function pressCombination(page: Page, ...keys: string[]): Promise<void> {
  for (const key of keys) await page.keyboard.down(key);
  for (const key of [...keys].reverse()) await page.keyboard.up(key);
}

// Waits for the fonts and for every running animation to end (before a screenshot).
export async function settled(page: Page): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
}

// An overlay item as the stores and commands hold it.
export interface Item {
  id: number;
  label: string;
  data_source: string;
  index: number;
}
