// What the frame analyzer's real-program tests share: a copy of /bin/sleep running as
// C:\Games\quake3.exe with present_feed.exe presenting 60 frames a second for its pid, ended after
// each test, and the page opened with the hotkey commands answered by the bridge routing.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach } from "vitest";
import { repoDir, routeBridge, type VexaApp } from "./harness";

export const bin = join(repoDir, "build/bin");
// This build's version: its release notes count as seen.
export const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

const children: ChildProcess[] = [];
afterEach(async () => {
  for (const c of children.splice(0)) {
    c.kill("SIGKILL");
    if (c.exitCode === null && c.signalCode === null) await new Promise((r) => c.on("exit", r));
  }
});

// `exe` is a game of the service's list. A process belongs to the host root its environment names,
// so the game names the test's root. A test that must not meet another game of its own root starts
// one named after quake3 in text order, so that it never becomes the smallest running game.
export function startGame(root: string, exe = "quake3.exe"): ChildProcess {
  const file = join(root, "drives/C/Games", exe);
  mkdirSync(join(file, ".."), { recursive: true });
  copyFileSync("/bin/sleep", file);
  const game = spawn(file, ["300"], { env: { ...process.env, VEXA_HOST_ROOT: root }, stdio: "ignore" });
  children.push(game);
  const feed = spawn(join(bin, "present_feed.exe"), ["--pid", String(game.pid), "--fps", "60", "--seconds", "240"], {
    env: { ...process.env, VEXA_HOST_ROOT: root },
    stdio: "ignore",
  });
  children.push(feed);
  return game;
}

export const bridgeTool = (root: string, args: string[]) =>
  execFileSync(join(bin, "bridge_tool.exe"), args, { env: { ...process.env, VEXA_HOST_ROOT: root }, encoding: "utf8" });

export async function openAnalyzer(vexaApp: VexaApp, page: Page) {
  const bridge = await routeBridge(page);
  for (const cmd of ["register_hotkey", "unregister_hotkey", "validate_hotkey"]) bridge.replyTo(cmd, null);
  await vexaApp.open("/analyze", "main", page);
  await page.getByRole("button", { name: /^Game to capture: / }).waitFor({ timeout: 30000 });
  return bridge;
}

export async function pickQuake(page: Page): Promise<void> {
  await page.getByRole("button", { name: /^Game to capture: / }).click();
  await page.getByRole("option", { name: "Quake III" }).waitFor({ timeout: 60000 });
  await page.getByRole("option", { name: "Quake III" }).click();
  await page.getByRole("button", { name: "Game to capture: Quake III" }).waitFor();
}
