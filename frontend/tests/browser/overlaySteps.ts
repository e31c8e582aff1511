// What the overlay pages' browser checks share.
import { execFileSync } from "node:child_process";
import { existsSync, readlinkSync } from "node:fs";
import { basename, join } from "node:path";
import type { Page } from "playwright-core";
import { repoDir } from "./harness";

export const desktopTool = join(repoDir, "build/bin/desktop_tool.exe");
export const hasDesktopTool = existsSync(desktopTool);

export interface HeldHotkey {
  modifiers: number;
  virtualKey: number;
  id: number;
}

// The global hotkeys of the root's table that a running vexa_overlay.exe holds.
export function heldByOverlayProgram(root: string): HeldHotkey[] {
  const out = execFileSync(desktopTool, ["hotkeys"], { env: { ...process.env, VEXA_HOST_ROOT: root }, encoding: "utf8" });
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
