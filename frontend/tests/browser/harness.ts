// Browser tests: Debian's chromium driven by playwright-core (never a downloaded browser).
// Fixtures:
//   exportServer  the static export (out/) on 127.0.0.1, resolving routes as the program's asset
//                 table does, so pages run against the simulated back-end
//   browser       one chromium per test file
//   vexaApp       the real build/bin/VEXA.exe on a fresh host root with VEXA_TEST_BRIDGE=1,
//                 opening pages as windows of a label; skipped while the program is not built or
//                 embeds the placeholder front-end (a failure under VEXA_REQUIRE_PROGRAMS=1)
//   bridgeRoute   Playwright's routing of a page's bridge socket: inject events, replace or fail a
//                 command's reply
// Figures (reported, never asserted) go to test-results/figures.json (gathered from figures.jsonl).
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import {
  appendFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { createServer, type Server } from "node:http";
import { cpus, tmpdir, userInfo } from "node:os";
import { extname, join, resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page, type WebSocketRoute } from "playwright-core";
import { test as base } from "vitest";

export const frontendDir = resolve(__dirname, "../..");
export const repoDir = resolve(frontendDir, "..");

// The command that starts `file` with every processor of the machine, as Windows starts a program
// a user opens. A test run under taskset would otherwise hand its own narrower affinity to the
// games it starts, which the service keeps as the game's own choice. `taskset` runs the program
// in its own place, so the child's pid is the program's.
export function withEveryProcessor(file: string, args: string[]): [string, string[]] {
  return ["taskset", ["-c", `0-${cpus().length - 1}`, file, ...args]];
}
export const exportDir = join(frontendDir, "out");
export const resultsDir = join(frontendDir, "test-results");
export const vexaExe = join(repoDir, "build/bin/VEXA.exe");
export const chromiumPath = process.env.VEXA_CHROMIUM ?? "/usr/bin/chromium";

const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".txt": "text/plain",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".webp": "image/webp",
};

// The asset table's route resolution: the key, key.html, key/index.html, else /index.html.
export function resolveExportPath(root: string, requestPath: string): string {
  let p = decodeURIComponent(requestPath.split("?")[0]!);
  if (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  const key = p === "" || p === "/" ? "/index.html" : p;
  for (const candidate of [key, `${key}.html`, `${key}/index.html`]) {
    const file = join(root, candidate);
    if (file.startsWith(root) && existsSync(file) && statSync(file).isFile()) return file;
  }
  return join(root, "index.html");
}

export async function serveExport(root = exportDir): Promise<{ url: string; close(): Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const file = resolveExportPath(root, req.url ?? "/");
    res.writeHead(200, {
      "content-type": contentTypes[extname(file)] ?? "application/octet-stream",
      "cache-control": "no-store",
    });
    res.end(readFileSync(file));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const address = server.address() as { port: number };
  return { url: `http://127.0.0.1:${address.port}`, close: () => new Promise((r) => server.close(() => r())) };
}

// Figures of the run, gathered and printed at its end by the global teardown. Test files run side by
// side, so each figure is one appended line (an append of one short line is atomic); the last value
// of a name wins, as it did in the single document.
export function recordFigure(name: string, value: number, unit: string): void {
  mkdirSync(resultsDir, { recursive: true });
  appendFileSync(join(resultsDir, "figures.jsonl"), `${JSON.stringify({ name, value, unit })}\n`);
}

export interface VexaApp {
  root: string;
  // Opens `path` as a page of window `label` through the loopback host.
  open(path: string, label: string, page?: Page): Promise<Page>;
  // The program's standard output and error (of every start), then its log file.
  log(): string;
  // The running program (another one after a restart).
  readonly process: ChildProcess;
  // Ends the program (waiting for its exit), runs `whileStopped`, and starts it again on the same
  // root, as a start of Windows would; the service it started keeps running. Pages opened before
  // are left without a program.
  restart(whileStopped?: () => void): Promise<void>;
}

// The program's own log file in the per-user data folder of the root (empty before it exists).
export function programLog(root: string): string {
  const users = join(root, "drives/C/Users");
  if (!existsSync(users)) return "";
  return readdirSync(users)
    .map((user) => join(users, user, "AppData/Local/VexaDigital/vexa.log"))
    .filter((file) => existsSync(file))
    .map((file) => readFileSync(file, "utf8"))
    .join("");
}

async function waitForFile(file: string, child: ChildProcess, ms: number): Promise<void> {
  const end = Date.now() + ms;
  while (!existsSync(file)) {
    if (child.exitCode !== null)
      throw new Error(`VEXA.exe exited with ${child.exitCode} before its loopback host started`);
    if (Date.now() > end) throw new Error(`no ${file} after ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const test = base.extend<{
  browser: Browser;
  context: BrowserContext;
  exportServer: { url: string };
  // Extra environment of the program (a test file replaces this fixture to point it at fakes).
  vexaEnv: Record<string, string>;
  // Front-end store documents in place before the program starts (store id -> state).
  vexaStores: Record<string, Record<string, unknown>>;
  // Writes into the fresh host root before the program starts (sensor and WMI files).
  vexaPrepare: (root: string) => void;
  vexaApp: VexaApp;
}>({
  vexaEnv: async ({}, use) => use({}),
  vexaStores: async ({}, use) => use({}),
  vexaPrepare: async ({}, use) => use(() => {}),
  browser: async ({}, use) => {
    const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--disable-gpu"] });
    await use(browser);
    await browser.close();
  },
  context: async ({ browser }, use) => {
    const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: "dark" });
    await context.addInitScript(() => {
      (globalThis as { __VEXA_BRIDGE_MARKS__?: unknown[] }).__VEXA_BRIDGE_MARKS__ = [];
      // The release notes of the simulated build count as seen unless a test says otherwise.
      if (localStorage.getItem("vexa-store:release_notes") === null)
        localStorage.setItem("vexa-store:release_notes", JSON.stringify({ lastSeenVersion: "0.0.0-simulated" }));
    });
    await use(context);
    await context.close();
  },
  exportServer: async ({}, use) => {
    if (!existsSync(join(exportDir, "index.html"))) throw new Error("no static export: run `npm run build` first");
    const server = await serveExport();
    await use(server);
    await server.close();
  },
  vexaApp: async ({ context, skip, task, vexaEnv, vexaStores, vexaPrepare }, use) => {
    const root = mkdtempSync(join(tmpdir(), "vexa-frontend-"));
    const env = { ...process.env, ...vexaEnv, VEXA_HOST_ROOT: root, VEXA_TEST_BRIDGE: "1" };
    const hostTool = join(repoDir, "build/bin/vexa_host.exe");
    if (existsSync(hostTool)) {
      const install = spawn(hostTool, ["install", "--service-binary", join(repoDir, "build/bin/vexa_service.exe")], {
        env,
        stdio: "ignore",
      });
      await new Promise((r) => install.on("exit", r));
    }
    const stores = join(root, "drives/C/Users", userInfo().username, "AppData/Local/com.vexa-digital-llc.vexa/stores");
    for (const [id, state] of Object.entries(vexaStores)) {
      mkdirSync(stores, { recursive: true });
      writeFileSync(join(stores, `${id}.json`), JSON.stringify({ state, migrations: [] }));
    }
    vexaPrepare(root);
    let output = "";
    const bridgeFile = join(root, "desktop/bridge.json");
    let child: ChildProcess | null = null;
    const launch = async (): Promise<{ url: string; token: string }> => {
      const started = spawn(vexaExe, [], { env, stdio: ["ignore", "pipe", "pipe"] });
      child = started;
      started.stdout?.on("data", (d) => (output += d));
      started.stderr?.on("data", (d) => (output += d));
      await waitForFile(bridgeFile, started, 20000);
      return JSON.parse(readFileSync(bridgeFile, "utf8")) as { url: string; token: string };
    };
    // Asks the program to end; one still running after `ms` is killed, and false is returned.
    const stop = async (ms: number): Promise<boolean> => {
      const ending = child;
      if (!ending || ending.exitCode !== null || ending.signalCode !== null) return true;
      const exited = new Promise((r) => ending.on("exit", r));
      ending.kill("SIGTERM");
      let timer: NodeJS.Timeout | undefined;
      const ended = await Promise.race([
        exited.then(() => true),
        new Promise<boolean>((r) => (timer = setTimeout(() => r(false), ms))),
      ]);
      clearTimeout(timer);
      if (!ended) {
        ending.kill("SIGKILL");
        await exited;
      }
      return ended;
    };
    try {
      let { url, token } = await launch();
      const home = await fetch(`${url}?token=${encodeURIComponent(token)}&label=main`).then((r) => r.text());
      if (!home.includes("/_next/")) {
        const why =
          "VEXA.exe serves the placeholder front-end, not frontend_assets() (build the front-end before the program)";
        if (process.env.VEXA_REQUIRE_PROGRAMS === "1") throw new Error(why);
        skip(why);
      }
      await use({
        root,
        get process() {
          return child!;
        },
        log: () => output + programLog(root),
        open: async (path, label, given) => {
          const page = given ?? (await context.newPage());
          const target = new URL(path, url);
          target.searchParams.set("token", token);
          target.searchParams.set("label", label);
          await page.goto(target.toString());
          return page;
        },
        restart: async (whileStopped) => {
          if (!(await stop(60000))) throw new Error(`VEXA.exe (pid ${child?.pid}) did not end within 60 s of SIGTERM`);
          // An ended program takes its loopback host's file with it; the next start writes its own.
          rmSync(bridgeFile, { force: true });
          whileStopped?.();
          ({ url, token } = await launch());
        },
      });
      if (task.result?.state === "fail") console.error(await failureReport(context, output + programLog(root)));
    } finally {
      if (!(await stop(60000))) console.warn(`VEXA.exe did not end within 60 s of SIGTERM; killed`);
      endService(env);
      await endLeftovers(root);
      // The ended service may still be closing its files under the root for a moment.
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    }
  },
});

// What a failed test left on screen and in the program's log: each page's address (without the
// host's token), whether its body is still held back, its open dialogs and its first text, then
// the log's last lines. A page that does not answer within 5 s is named as such.
async function failureReport(context: BrowserContext, log: string): Promise<string> {
  const lines = ["the program's pages when the test failed:"];
  for (const page of context.pages()) {
    let timer: NodeJS.Timeout | undefined;
    const seen = await Promise.race([
      page.evaluate(() => ({
        held: document.documentElement.hasAttribute("data-vexa-startup-pending"),
        lang: document.documentElement.lang,
        dialogs: [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')].map((d) =>
          (d.textContent ?? "").slice(0, 200),
        ),
        text: (document.body?.innerText ?? "").replace(/\s+/g, " ").slice(0, 400),
        // The page's own content past the navigation: what a step failed to find on it.
        main: (document.querySelector("main")?.innerText ?? "").replace(/\s+/g, " ").slice(0, 3000),
      })),
      new Promise<{ error: string }>((r) => (timer = setTimeout(() => r({ error: "no answer within 5 s" }), 5000))),
    ])
      .catch((error: unknown) => ({ error: String(error) }))
      .finally(() => clearTimeout(timer));
    const address = new URL(page.url());
    address.searchParams.delete("token");
    lines.push(`  ${address.toString()} ${JSON.stringify(seen)}`);
  }
  lines.push("the program's log, last lines:", ...log.trimEnd().split("\n").slice(-60));
  return lines.join("\n");
}

// The process id of the root's VEXAService (0 when it is not running).
export function servicePid(env: NodeJS.ProcessEnv): number {
  try {
    const out = execFileSync(join(repoDir, "build/bin/sc.exe"), ["queryex", "VEXAService"], { env, encoding: "utf8" });
    return Number(/PID\s*:\s*(\d+)/.exec(out)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// Kills a process a test is done with. One that has ended by itself since its id was read (the
// service manager still named it a moment ago) is what the caller wants: only that is no error.
export function endProcess(pid: number): void {
  try {
    process.kill(pid, "SIGKILL");
  } catch (e) {
    if ((e as NodeJS.ErrnoException).code !== "ESRCH") throw e;
  }
}

// The service VEXA.exe started outlives it (its sensor worker ends with it): no test leaves a
// service behind on a deleted root.
export function endService(env: NodeJS.ProcessEnv): void {
  const pid = servicePid(env);
  if (pid !== 0) endProcess(pid);
}

// The processes still running on a root (their environment names it).
export function processesOn(root: string): number[] {
  const pids: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "latin1").split("\0").includes(`VEXA_HOST_ROOT=${root}`))
        pids.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return pids;
}

// Waits for what the program and its service started on the root (the sensor worker, a tool) to
// end after them, so the root can go; what is still running after `ms` is named and ended.
export async function endLeftovers(root: string, ms = 10000): Promise<void> {
  const deadline = Date.now() + ms;
  let left = processesOn(root);
  while (left.length > 0 && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    left = processesOn(root);
  }
  for (const pid of left) {
    let command = "";
    try {
      command = readFileSync(`/proc/${pid}/cmdline`, "latin1").replaceAll("\0", " ").trim();
    } catch {
      continue;
    }
    console.warn(
      `still running on ${root} ${ms / 1000} s after the program and its service ended, killed: ${pid} ${command}`,
    );
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // ended meanwhile
    }
  }
}

// The real-program tests are skipped only while the programs are not built (a front-end-only
// run); scripts/test builds them first and sets VEXA_REQUIRE_PROGRAMS=1, so there a missing
// program fails the run instead of skipping its tests.
export function requirePrograms(...programs: string[]): boolean {
  const missing = programs.filter((p) => !existsSync(p));
  if (missing.length > 0 && process.env.VEXA_REQUIRE_PROGRAMS === "1") {
    throw new Error(`not built, and this run requires the programs: ${missing.join(", ")}`);
  }
  return missing.length === 0;
}
export const hasVexaExe = requirePrograms(vexaExe);
export const noVexaReason = `${vexaExe} is not built yet`;

// A page's bridge message: JSON text, or a binary invocation (the header's length as 4 bytes
// little-endian, the header as JSON, then its byte members, left null in `args` here).
function pageMessage(data: string | Buffer): { t: string; id?: number; cmd?: string; args?: Record<string, unknown> } {
  const text = typeof data === "string" ? data : data.subarray(4, 4 + data.readUInt32LE(0)).toString("utf8");
  return JSON.parse(text) as { t: string; id?: number; cmd?: string; args?: Record<string, unknown> };
}

// Routes the page's bridge socket through the test: every message passes both ways, and the
// test can inject events, replace the reply of a command, and hold back the program's events of
// a name, or the replies to a command (the program's or its replacement), until it releases them
// (in their order).
export async function routeBridge(page: Page) {
  const replies = new Map<string, unknown>();
  // command -> the error text it answers with instead
  const failures = new Map<string, string>();
  const held = new Map<string, (string | Buffer)[]>();
  // command -> its replies held back
  const heldReplies = new Map<string, (string | Buffer)[]>();
  // command -> how often the page invoked it
  const sent = new Map<string, number>();
  // every invocation of the page, in order
  const invocations: { cmd: string; args: Record<string, unknown> }[] = [];
  // invocation id -> its command
  const commandOf = new Map<number, string>();
  // the program's replies, in order
  const answered: { cmd: string; ok: boolean; value: unknown }[] = [];
  let pageSide: WebSocketRoute | null = null;
  await page.routeWebSocket(/\/bridge\?/, (ws) => {
    pageSide = ws;
    const server = ws.connectToServer();
    server.onMessage((text) => {
      const message = JSON.parse(String(text)) as { t: string; event?: string; id?: number };
      const command = message.t === "reply" && message.id !== undefined ? commandOf.get(message.id) : undefined;
      if (command !== undefined) {
        const reply = message as { ok?: boolean; value?: unknown };
        answered.push({ cmd: command, ok: reply.ok === true, value: reply.value });
      }
      const queue =
        message.t === "event" && message.event !== undefined
          ? held.get(message.event)
          : command !== undefined
            ? heldReplies.get(command)
            : undefined;
      if (queue) queue.push(text);
      else ws.send(text);
    });
    ws.onMessage((text) => {
      const message = pageMessage(text);
      if (message.t === "invoke" && message.cmd) sent.set(message.cmd, (sent.get(message.cmd) ?? 0) + 1);
      if (message.t === "invoke" && message.cmd) invocations.push({ cmd: message.cmd, args: message.args ?? {} });
      if (message.t === "invoke" && message.cmd && message.id !== undefined) commandOf.set(message.id, message.cmd);
      if (message.t === "invoke" && message.cmd && failures.has(message.cmd)) {
        ws.send(JSON.stringify({ t: "reply", id: message.id, ok: false, value: failures.get(message.cmd) }));
        return;
      }
      if (message.t === "invoke" && message.cmd && replies.has(message.cmd)) {
        const reply = JSON.stringify({ t: "reply", id: message.id, ok: true, value: replies.get(message.cmd) });
        const queue = heldReplies.get(message.cmd);
        if (queue) queue.push(reply);
        else ws.send(reply);
        return;
      }
      server.send(text);
    });
  });
  return {
    replyTo: (cmd: string, value: unknown) => replies.set(cmd, value),
    // The command fails with `text` until `passOn` lets it through again.
    failTo: (cmd: string, text: string) => void failures.set(cmd, text),
    passOn: (cmd: string) => void (failures.delete(cmd), replies.delete(cmd)),
    sent: (cmd: string): number => sent.get(cmd) ?? 0,
    // The page's invocations of the given commands, with their arguments, in order.
    invocations: (...cmds: string[]) => invocations.filter((i) => cmds.includes(i.cmd)),
    // The program's replies to the given commands (replacements left out), in order.
    answers: (...cmds: string[]) => answered.filter((a) => cmds.includes(a.cmd)),
    inject: (event: string, payload: unknown) => pageSide?.send(JSON.stringify({ t: "event", event, payload })),
    hold: (event: string) => void held.set(event, held.get(event) ?? []),
    // The number of events released.
    release: (event: string): number => {
      const queue = held.get(event) ?? [];
      held.delete(event);
      for (const text of queue) pageSide?.send(text);
      return queue.length;
    },
    holdReplies: (cmd: string) => void heldReplies.set(cmd, heldReplies.get(cmd) ?? []),
    // The number of replies held back so far.
    heldReplies: (cmd: string): number => heldReplies.get(cmd)?.length ?? 0,
    // The number of replies released.
    releaseReplies: (cmd: string): number => {
      const queue = heldReplies.get(cmd) ?? [];
      heldReplies.delete(cmd);
      for (const text of queue) pageSide?.send(text);
      return queue.length;
    },
  };
}
