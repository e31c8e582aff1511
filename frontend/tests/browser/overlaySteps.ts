// What the overlay pages' browser checks share.
import { execFileSync } from "node:child_process";
import { readlinkSync } from "node:fs";
import { basename, join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { expect } from "vitest";
import { repoDir, requirePrograms } from "./harness";

export const desktopTool = join(repoDir, "build/bin/desktop_tool.exe");
export const hasDesktopTool = requirePrograms(desktopTool);

export interface HeldHotkey {
  modifiers: number;
  virtualKey: number;
  id: number;
}

// The global hotkeys of the root's table that a running vexa_overlay.exe holds.
export function heldByOverlayProgram(root: string): HeldHotkey[] {
  const out = execFileSync(desktopTool, ["hotkeys"], {
    env: { ...process.env, VEXA_HOST_ROOT: root },
    encoding: "utf8",
  });
  const program = (pid: number) => {
    try {
      return basename(readlinkSync(`/proc/${pid}/exe`));
    } catch {
      return ""; // ended since
    }
  };
  return out
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line) as HeldHotkey & { pid: number })
    .filter((row) => program(row.pid) === "vexa_overlay.exe")
    .map(({ modifiers, virtualKey, id }) => ({ modifiers, virtualKey, id }));
}

// Holds the keys down in order and lets them go in reverse, as a user presses a combination.
export async function pressCombination(page: Page, ...keys: string[]): Promise<void> {
  for (const key of keys) await page.keyboard.down(key);
  for (const key of [...keys].reverse()) await page.keyboard.up(key);
}

// Lifts the row of the given drag handle by keyboard, moves it up to the top and drops it there,
// as a user does: each arrow key once the page has announced where the row is. The list takes
// arrow keys only a moment after the lift, so a key the page did not answer is pressed again
// (pressing up at the top moves nothing, so a late answer cannot carry the row too far).
export async function keyboardMoveToTop(page: Page, handle: Locator, from: number): Promise<void> {
  const said = async () => (await page.locator('[id^="DndLiveRegion"]').allTextContents()).join(" ");
  const positionNow = async () => Number(/ is over position (\d+)\./.exec(await said())?.[1] ?? from);
  await handle.focus();
  await handle.press("Space");
  await expect
    .poll(said, { timeout: 20000 })
    .toMatch(new RegExp(`^(Picked up item ${from}\\.|Item ${from} is over position ${from}\\.)$`));
  let at = from;
  for (let presses = 0; at > 1; presses++) {
    expect(presses, `row ${from} still at position ${at} after ${presses} presses`).toBeLessThan(3 * from);
    await handle.press("ArrowUp");
    const before = at;
    await expect
      .poll(async () => (at = await positionNow()), { timeout: 3000 })
      .toBeLessThan(before)
      .catch(() => undefined);
  }
  await handle.press("Space");
  await expect.poll(said, { timeout: 20000 }).toBe(`Item ${from} dropped at position 1.`);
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
