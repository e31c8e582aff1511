// What the live boost tests against the real VEXA.exe and service share: the posed 8-core,
// 16-thread AMD part with two CCDs, copies of /bin/sleep running as games and apps under the host
// root, and test services under Windows service names. `endStarted` ends everything started.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { expect } from "vitest";
import { endProcess, repoDir, routeBridge, withEveryProcessor, type VexaApp } from "./harness";

export const bin = join(repoDir, "build/bin");
export const tool = (root: string, name: string, args: string[]) =>
  execFileSync(join(bin, name), args, { env: { ...process.env, VEXA_HOST_ROOT: root }, encoding: "utf8" });

const children: ChildProcess[] = [];
// The test services started, by root: they are ended with the test.
const services: { root: string; name: string }[] = [];
const servicePidOf = (root: string, name: string): number => {
  try {
    return Number(/PID\s*:\s*(\d+)/.exec(tool(root, "sc.exe", ["queryex", name]))?.[1] ?? 0);
  } catch {
    return 0;
  }
};

// A test service's image is taken away before it is ended: the program's service restores the
// services it paused (also after its own restart), and must not start one again after its test.
export async function endStarted(): Promise<void> {
  for (const { root, name } of services.splice(0)) {
    try {
      tool(root, "sc.exe", ["config", name, "binPath=", `${bin}/missing_service.exe --name ${name}`]);
    } catch {
      // A root already gone has no service to start it again.
    }
    const pid = servicePidOf(root, name);
    if (pid !== 0) endProcess(pid);
  }
  for (const c of children.splice(0)) {
    c.kill("SIGKILL");
    if (c.exitCode === null && c.signalCode === null) await new Promise((r) => c.on("exit", r));
  }
}

// The host reads a mask as a number or a "0x" text.
const mask = (bits: number) => `0x${bits.toString(16)}`;
export function poseCpu(root: string, parked: number[] = []): void {
  const cores = Array.from({ length: 8 }, (_, i) => ({
    group_masks: [{ group: 0, mask: mask(3 << (2 * i)) }],
    smt: true,
    efficiency_class: 0,
  }));
  const cache = (m: number) => ({
    level: 3,
    size: 32 << 20,
    type: "unified",
    associativity: 16,
    line_size: 64,
    group_masks: [{ group: 0, mask: mask(m) }],
  });
  const topology: Record<string, unknown> = { vendor: "AuthenticAMD", cores, caches: [cache(0x00ff), cache(0xff00)] };
  if (parked.length > 0) topology.parked = [{ group: 0, mask: mask(parked.reduce((m, id) => m | (1 << id), 0)) }];
  mkdirSync(root, { recursive: true });
  writeFileSync(join(root, "cpu_topology.json"), JSON.stringify(topology, null, 2));
}

export function run(root: string, windowsPath: string): ChildProcess {
  const [drive, ...rest] = windowsPath.split("\\");
  const file = join(root, "drives", drive!.replace(":", ""), ...rest);
  mkdirSync(join(file, ".."), { recursive: true });
  if (!existsSync(file)) copyFileSync("/bin/sleep", file);
  const child = spawn(...withEveryProcessor(file, ["300"]), {
    env: { ...process.env, VEXA_HOST_ROOT: root },
    stdio: "ignore",
  });
  children.push(child);
  return child;
}

export async function end(child: ChildProcess): Promise<void> {
  child.kill("SIGKILL");
  if (child.exitCode === null && child.signalCode === null) await new Promise((r) => child.on("exit", r));
}

// A fresh installation already has Windows' own services: one of them is pointed at the test
// service; another name is created. Either runs, started unless it already runs.
export function addService(root: string, name: string): void {
  const image = `${bin}/scm_test_service.exe --name ${name}`;
  let registered = true;
  try {
    tool(root, "sc.exe", ["qc", name]);
  } catch {
    registered = false;
  }
  tool(root, "sc.exe", [registered ? "config" : "create", name, "binPath=", image, "start=", "auto"]);
  services.push({ root, name });
  if (servicePidOf(root, name) === 0) tool(root, "sc.exe", ["start", name]);
}

export const invokeIn = (page: Page, cmd: string, args: Record<string, unknown>) =>
  page.evaluate(
    ([c, a]) =>
      (
        globalThis as unknown as { __VEXA_BRIDGE__: { invoke(c: string, a: unknown): Promise<unknown> } }
      ).__VEXA_BRIDGE__.invoke(c, a),
    [cmd, args] as const,
  );

// This build's release notes count as seen, so their dialog stays closed.
export const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

export const installed = [
  { name: "Black Desert", full_path: "C:\\Games\\BlackDesert64.exe", category: "game", icon: null },
  { name: "Quake III", full_path: "C:\\Games\\quake3.exe", category: "game", icon: null },
];

// Waits for a text; a failure says what the live boost page showed instead.
export const text = (page: Page, t: string) =>
  page
    .getByText(t)
    .first()
    .waitFor({ timeout: 30000 })
    .catch(async (error: unknown) => {
      const shown = await page
        .locator("[data-view]")
        .innerText()
        .catch(() => "");
      throw new Error(`${String(error)}\n--- the page showed:\n${shown}`);
    });

// The dashboard with `games` as the installed games, once the service is connected.
export async function openDashboard(context: BrowserContext, vexaApp: VexaApp, games: readonly unknown[] = installed) {
  const page = await context.newPage();
  const bridge = await routeBridge(page);
  bridge.replyTo("get_installed_games", games);
  await vexaApp.open("/live-boost", "main", page);
  await page.locator('[data-view="dashboard"]').waitFor({ timeout: 30000 });
  await expect.poll(() => invokeIn(page, "get_service_connection_status", {}), { timeout: 30000 }).toBe(true);
  return { page, bridge };
}

// WSearch and Spooler running, then the dashboard.
export async function dashboardWithServices(context: BrowserContext, vexaApp: VexaApp) {
  addService(vexaApp.root, "WSearch");
  addService(vexaApp.root, "Spooler");
  return openDashboard(context, vexaApp);
}
