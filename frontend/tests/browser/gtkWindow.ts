// The real VEXA.exe in its own WebKitGTK windows, driven by WebKit's WebDriver (WebKitWebDriver of
// Debian's webkit2gtk-driver) on a private X server (Xvfb): the program starts here with
// "--automation" and an inspector port of its own, the driver connects to it there, its main window
// is the session's first browsing context and every later window (the VPN tray, a reopened main
// window) one of its window handles. A tiny W3C WebDriver client over fetch; everything started
// here is ended by `close()`, also when a step failed.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir, userInfo } from "node:os";
import { join } from "node:path";
import { endLeftovers, endService, processesOn, programLog, repoDir, requirePrograms, vexaExe } from "./harness";

export const webDriverPath = process.env.VEXA_WEBKIT_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";
export const xvfbPath = "/usr/bin/Xvfb";
// Skipped only while the program is not built; a built program without the driver or the X
// server fails (scripts/setup installs both).
export const gtkReady = requirePrograms(vexaExe);
export const gtkMissing = `${vexaExe} is not built yet`;

const element = "element-6066-11e4-a52e-4f735466cecf";

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const port = (server.address() as { port: number }).port;
  await new Promise((r) => server.close(r));
  return port;
}

// The port of the inspector server of a program started here: one below the machine's ephemeral
// range (which no listener on port 0 and no outgoing connection is ever given) and not bound, held
// by a lock file of its own while the program runs, so that no other run of this machine takes
// it. WebKitWebDriver's own choice, a port 0 socket it closes again, could be taken by another
// listener in the moments before the program bound it: the driver's first connection then
// reached that listener and, once that closed it, the driver neither connected again nor failed.
async function reserveInspectorPort(): Promise<{ port: number; release(): void }> {
  const [first = 32768, last = 60999] = readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8")
    .trim()
    .split(/\s+/)
    .map(Number);
  const [low, high] = first > 11024 ? [10000, first - 1] : [last + 1, 65535];
  for (let attempt = 0; attempt < 500; attempt++) {
    const port = low + Math.floor(Math.random() * (high - low + 1));
    const lock = join(tmpdir(), `vexa-inspector-port-${port}.lock`);
    try {
      writeFileSync(lock, String(process.pid), { flag: "wx" });
    } catch {
      // Taken by a run of this machine, or left by one that ended without removing it.
      const owner = Number(readFileSync(lock, { encoding: "utf8", flag: "a+" }));
      if (owner > 0 && !processGone(owner)) continue;
      rmSync(lock, { force: true });
      continue;
    }
    const free = await new Promise<boolean>((resolve) => {
      const probe = createServer();
      probe.once("error", () => resolve(false));
      probe.listen(port, "127.0.0.1", () => probe.close(() => resolve(true)));
    });
    if (free) return { port, release: () => rmSync(lock, { force: true }) };
    rmSync(lock, { force: true });
  }
  throw new Error(`no free inspector port in ${low}-${high}`);
}

function processGone(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return false;
  } catch (e) {
    return (e as NodeJS.ErrnoException).code === "ESRCH";
  }
}

// Resolves once `child` listens on 127.0.0.1:`port` (its socket in /proc/net/tcp); rejects if it
// ends first or after `ms`.
async function listening(child: ChildProcess, port: number, ms: number, output: () => string): Promise<void> {
  const local = `0100007F:${port.toString(16).toUpperCase().padStart(4, "0")}`;
  const deadline = Date.now() + ms;
  for (;;) {
    const rows = readFileSync("/proc/net/tcp", "utf8").split("\n");
    // A row: its number, the local address, the remote one, the state ("0A": listening), ...
    if (
      rows.some((row) => {
        const [, address, , state] = row.trim().split(/\s+/);
        return address === local && state === "0A";
      })
    )
      return;
    if (child.exitCode !== null || child.signalCode !== null)
      throw new Error(
        `the program ended (${child.exitCode ?? child.signalCode}) before it listened for WebDriver: ${output()}`,
      );
    if (Date.now() > deadline)
      throw new Error(`the program did not listen for WebDriver within ${ms / 1000} s: ${output()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function exited(child: ChildProcess): Promise<void> {
  return child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((r) => child.once("exit", () => r()));
}

// Ends `child`: SIGTERM, then SIGKILL after `ms`.
async function end(child: ChildProcess | null, ms = 10000): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = exited(child);
  child.kill("SIGTERM");
  let timer: NodeJS.Timeout | undefined;
  const ended = await Promise.race([
    gone.then(() => true),
    new Promise<boolean>((r) => (timer = setTimeout(() => r(false), ms))),
  ]);
  clearTimeout(timer);
  if (!ended) {
    child.kill("SIGKILL");
    await gone;
  }
}

// A private X server; resolves with its display once it accepts clients (-displayfd).
async function startXvfb(screen = { width: 1920, height: 1080 }): Promise<{ display: string; child: ChildProcess }> {
  const size = `${screen.width}x${screen.height}x24`;
  const child = spawn(xvfbPath, ["-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let errors = "";
  child.stderr?.on("data", (d) => (errors += d));
  const display = await new Promise<string>((resolve, reject) => {
    let text = "";
    (child.stdio[3] as NodeJS.ReadableStream).on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    child.once("exit", (code) => reject(new Error(`Xvfb ended (${code}) before it took clients: ${errors}`)));
  });
  return { display, child };
}

export interface WebElement {
  [element]: string;
}

export class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
  }
}

export interface GtkApp {
  root: string;
  // The program's standard output and error, then its log file.
  log(): string;
  // A W3C WebDriver command of this session (`path` after /session/<id>).
  command<T = unknown>(method: "GET" | "POST" | "DELETE", path: string, body?: unknown): Promise<T>;
  run<T = unknown>(script: string, ...args: unknown[]): Promise<T>;
  // Polls `script` (a function body returning a value) until `accept` takes its value.
  waitFor<T = unknown>(what: string, script: string, accept?: (value: T) => boolean, ms?: number): Promise<T>;
  find(css: string): Promise<WebElement>;
  // The first element matching `css` whose trimmed text (or accessible label) is `text` or matches it.
  findText(css: string, text: string | RegExp, ms?: number): Promise<WebElement>;
  click(target: WebElement): Promise<void>;
  // Types `text` into `target` as keystrokes (WebDriver's element send keys).
  type(target: WebElement, text: string): Promise<void>;
  screenshot(file: string): Promise<void>;
  // The panel's view of the tray icons (only with `GtkAppOptions.tray`).
  tray: TrayPanel | null;
  // Starts the panel of `GtkAppOptions.tray` "later" on the run's bus.
  openPanel(): Promise<TrayPanel>;
  // The input focus to the top-most window at screen point (x, y), as a window manager gives
  // it to a clicked window (the private X server runs none); build/bin/window_focus.exe.
  focusAt(x: number, y: number): Promise<void>;
  handles(): Promise<string[]>;
  switchTo(handle: string): Promise<void>;
  close(): Promise<void>;
}

export interface GtkAppOptions {
  // Front-end store documents in place before the program starts (store id -> state).
  stores?: Record<string, Record<string, unknown>>;
  env?: Record<string, string>;
  // Another program of WebKitGTK windows in place of VEXA.exe (build/bin/web_window.exe), started
  // with `args`; no installation step on its root.
  program?: { binary: string; args: string[] };
  // Started on the fresh root after the installation step with the program's environment so far
  // (its display, its root), before the program: what it returns joins the program's
  // environment; `stop` runs once the program has ended.
  services?: (root: string, env: NodeJS.ProcessEnv) => Promise<{ env: Record<string, string>; stop(): Promise<void> }>;
  // A desktop panel for the tray icons: a session bus of the run's own with the status-notifier
  // watcher and host of build/bin/status_notifier_host.exe on it, started before the program;
  // "later": the bus only, the panel started by `openPanel` (a panel that comes after the program).
  tray?: boolean | "later";
  // The private X server's screen (1920x1080 unless given): the program sizes its main window by
  // the screen it opens on, so a small one gives the window's minimum size.
  screen?: { width: number; height: number };
}

// A row of a tray icon's menu as the panel reads it (dbusmenu).
export interface TrayMenuRow {
  id: number;
  label: string;
  enabled: boolean;
  visible: boolean;
  separator: boolean;
}

// The panel of `GtkAppOptions.tray`: the program's indicators by their tray icon id.
export interface TrayPanel {
  // One command of status_notifier_host.exe (the list at the head of its source); its answer.
  send<T = Record<string, unknown>>(line: string): Promise<T>;
  // The shown rows of the icon's menu, separators as "-", once `accept` takes them.
  waitForMenu(id: string, accept: (labels: string[]) => boolean, ms?: number): Promise<string[]>;
  // Chooses the menu item `label` of icon `id`, as a click on it in the panel's menu.
  choose(id: string, label: string): Promise<void>;
}

export const statusNotifierHost = join(repoDir, "build/bin/status_notifier_host.exe");
export const dbusDaemonPath = "/usr/bin/dbus-daemon";
export const windowFocus = join(repoDir, "build/bin/window_focus.exe");

// A session bus on a socket in `folder` with no activatable services (nothing starts behind the
// test's back); resolves with its address once it takes clients.
async function startSessionBus(
  folder: string,
  env: NodeJS.ProcessEnv,
): Promise<{ address: string; child: ChildProcess }> {
  const config = join(folder, "session-bus.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=${join(folder, "session-bus")}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n`,
  );
  const child = spawn(dbusDaemonPath, [`--config-file=${config}`, "--nofork", "--nopidfile", "--print-address=3"], {
    env,
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let errors = "";
  child.stderr?.on("data", (d) => (errors += d));
  const address = await new Promise<string>((resolve, reject) => {
    let text = "";
    (child.stdio[3] as NodeJS.ReadableStream).on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(text.trim());
    });
    child.once("exit", (code) => reject(new Error(`dbus-daemon ended (${code}) before it took clients: ${errors}`)));
  });
  return { address, child };
}

// status_notifier_host.exe on the bus of `env`: commands answered in order, one JSON line each.
async function startTrayPanel(
  env: NodeJS.ProcessEnv,
  diagnostics: () => string,
): Promise<{ panel: TrayPanel; child: ChildProcess }> {
  const child = spawn(statusNotifierHost, [], { env, stdio: ["pipe", "pipe", "pipe"] });
  let errors = "";
  child.stderr?.on("data", (d) => (errors += d));
  const waiting: ((line: string) => void)[] = [];
  let text = "";
  child.stdout?.on("data", (d) => {
    text += d;
    for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n")) {
      const line = text.slice(0, at);
      text = text.slice(at + 1);
      waiting.shift()?.(line);
    }
  });
  const next = () =>
    new Promise<Record<string, unknown>>((resolve, reject) => {
      const ended = () => reject(new Error(`status_notifier_host.exe ended: ${errors}`));
      child.once("exit", ended);
      waiting.push((line) => {
        child.off("exit", ended);
        resolve(JSON.parse(line) as Record<string, unknown>);
      });
    });
  const ready: Record<string, unknown> = await next().catch((e: unknown) => ({ error: String(e) }));
  if (ready.ready !== true) {
    await end(child);
    throw new Error(`status_notifier_host.exe did not start: ${JSON.stringify(ready)} ${errors}`);
  }
  // One command at a time: each answer belongs to the command before it.
  let queue: Promise<unknown> = Promise.resolve();
  const send = <T>(line: string): Promise<T> => {
    const answer = queue.then(() => {
      const got = next();
      child.stdin?.write(`${line}\n`);
      return got;
    });
    queue = answer.catch(() => undefined);
    return answer as Promise<T>;
  };
  const shown = (rows: TrayMenuRow[]) => rows.filter((r) => r.visible).map((r) => (r.separator ? "-" : r.label));
  const panel: TrayPanel = {
    send,
    waitForMenu: async (id, accept, ms = 30000) => {
      const deadline = Date.now() + ms;
      for (;;) {
        const answer = await send<{ menu?: TrayMenuRow[]; error?: string }>(`menu ${id}`);
        const labels = answer.menu ? shown(answer.menu) : null;
        if (labels && accept(labels)) return labels;
        if (Date.now() > deadline)
          throw new Error(
            `timed out after ${ms} ms waiting for the menu of tray icon ${id}; last ${JSON.stringify(answer)}; items ${JSON.stringify(await send("items"))}\n${diagnostics()}`,
          );
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    choose: async (id, label) => {
      const answer = await send<{ clicked?: number; error?: string }>(`click ${id} ${label}`);
      if (answer.clicked === undefined)
        throw new Error(`"${label}" of tray icon ${id} not chosen: ${answer.error}\n${diagnostics()}`);
    },
  };
  return { panel, child };
}

// The web processes WebKit started for the program on `root`.
export function webProcesses(root: string): number[] {
  return processesOn(root).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0")[0]!.endsWith("/WebKitWebProcess");
    } catch {
      return false;
    }
  });
}

// What a web process's end leaves to read: its peak memory and the machine's lowest available
// memory while it ran, to tell the kernel's out-of-memory kill (a sudden end near no available
// memory, its line in the kernel log) from a crash of its own.
class WebProcessWatch {
  private readonly peaks = new Map<number, number>();
  private readonly gone = new Set<number>();
  private lowestAvailable = Number.POSITIVE_INFINITY;
  private ticks = 0;
  private readonly timer: NodeJS.Timeout;

  constructor(private readonly root: string) {
    this.timer = setInterval(() => this.sample(), 1000);
    this.timer.unref();
  }

  private sample(): void {
    // New processes are looked for every 5 s (a walk of /proc); the known ones are read each second.
    if (this.ticks++ % 5 === 0)
      for (const pid of webProcesses(this.root)) if (!this.peaks.has(pid)) this.peaks.set(pid, 0);
    for (const pid of this.peaks.keys()) {
      if (this.gone.has(pid)) continue;
      try {
        const peak = /VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "latin1"))?.[1];
        if (peak) this.peaks.set(pid, Number(peak));
      } catch {
        this.gone.add(pid);
      }
    }
    const available = /MemAvailable:\s+(\d+)/.exec(readFileSync("/proc/meminfo", "latin1"))?.[1];
    if (available) this.lowestAvailable = Math.min(this.lowestAvailable, Number(available));
  }

  report(): string {
    this.sample();
    const mb = (kb: number) => `${Math.round(kb / 1024)} MB`;
    const processes = [...this.peaks]
      .map(([pid, peak]) => `${pid} (peak ${mb(peak)}${this.gone.has(pid) ? ", ended" : ""})`)
      .join(", ");
    let kernel = "";
    try {
      kernel = execFileSync("dmesg", [], { encoding: "latin1", stdio: ["ignore", "pipe", "ignore"] })
        .split("\n")
        .filter(
          (line) =>
            /Killed process \d+ \(WebKitWebProces/.test(line) &&
            [...this.gone].some((pid) => line.includes(`process ${pid} `)),
        )
        .join("\n");
    } catch {
      kernel = "(the kernel log is not readable here)";
    }
    return `web processes: ${processes || "none seen"}; lowest available memory ${mb(this.lowestAvailable)}${kernel ? `\n${kernel}` : ""}`;
  }

  stop(): void {
    clearInterval(this.timer);
  }
}

// The root's processes as `ps` would show them: pid, state, what the kernel waits in, command line.
function processTable(root: string, program: string): string {
  const ports = new Set<string>();
  const read = (file: string) => {
    try {
      return readFileSync(file, "latin1");
    } catch {
      return "";
    }
  };
  const state = (stat: string) => stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0] ?? "?";
  const rows = processesOn(root).map((pid) => {
    const dir = `/proc/${pid}`;
    // Where the program was told to listen for the driver.
    const inspector = read(`${dir}/environ`)
      .split("\0")
      .find((entry) => entry.startsWith("WEBKIT_INSPECTOR_SERVER="));
    if (inspector) ports.add(inspector.slice(inspector.lastIndexOf(":") + 1));
    const args = read(`${dir}/cmdline`).split("\0");
    const row = `${pid} ${state(read(`${dir}/stat`))} ${read(`${dir}/wchan`) || "-"} ${args.join(" ").trim()}${inspector ? ` (${inspector})` : ""}`;
    if (args[0] !== program) return row;
    // The program's every thread: which one waits where (its UI thread answers the driver).
    let tids: string[] = [];
    try {
      tids = readdirSync(`${dir}/task`);
    } catch {
      // The process has ended since it was listed.
    }
    const threads = tids.map((tid) => {
      const task = `${dir}/task/${tid}`;
      return `  thread ${tid} ${read(`${task}/comm`).trim()} ${state(read(`${task}/stat`))} ${read(`${task}/wchan`) || "-"}`;
    });
    return [row, ...threads].join("\n");
  });
  // Who listens there (another program may hold the port it was told), and who is connected to it
  // (the driver connects once the program listens).
  const ss = (args: string[]) => {
    try {
      return execFileSync("ss", args, { encoding: "latin1" }).trim() || "nobody";
    } catch {
      return "(ss failed)";
    }
  };
  const listening = [...ports].map(
    (port) =>
      `listening on ${port}: ${ss(["-Htlnp", `sport = :${port}`])}\n` +
      `connected to ${port}: ${ss(["-Htnp", "state", "established", `( sport = :${port} or dport = :${port} )`])}`,
  );
  return `processes of the root:\n${rows.join("\n") || "none"}\n${listening.join("\n")}`;
}

// What the program logged of WebDriver (that it answers it, each session it started), wherever in
// its log that is.
const webDriverLines = (log: string): string =>
  log
    .split("\n")
    .filter((line) => line.includes("WebDriver"))
    .join("\n") || "none";

const commandLimitMs = 60000;
// A session starts the program and waits for its first window (a few seconds, tens under load).
const sessionLimitMs = 120000;

// A dialog's buttons move while it slides in, and a click then lands where a button was: waits
// until the open dialog's overlay and content run no animation.
export const dialogEntranceOver = (app: GtkApp): Promise<unknown> =>
  app.waitFor(
    "the dialog's entrance over",
    `return [...document.querySelectorAll('.mantine-Modal-overlay, .mantine-Modal-content')].every((e) => e.getAnimations().length === 0);`,
  );

// An open dialog (a page's first-visit introduction, the next steps of a run) closed by its close
// button once its entrance is over; none open, nothing is done.
export async function closeDialog(app: GtkApp): Promise<void> {
  if (
    !(await app.run<boolean>(`return document.querySelector('.mantine-Modal-content .mantine-Modal-close') !== null;`))
  )
    return;
  await dialogEntranceOver(app);
  await app.click(await app.find(".mantine-Modal-content .mantine-Modal-close"));
  await app.waitFor("the dialog closed", "return document.querySelector('.mantine-Modal-overlay') === null;");
}

export async function startGtkApp(options: GtkAppOptions = {}): Promise<GtkApp> {
  const root = mkdtempSync(join(tmpdir(), "vexa-gtk-"));
  let xvfb: ChildProcess | null = null;
  let driver: ChildProcess | null = null;
  let program: ChildProcess | null = null;
  let releaseInspectorPort = () => {};
  let bus: ChildProcess | null = null;
  let panelProcess: ChildProcess | null = null;
  let tray: TrayPanel | null = null;
  let output = "";
  let base = "";
  let session = "";
  const watch = new WebProcessWatch(root);
  const binary = options.program?.binary ?? vexaExe;
  let stopServices: (() => Promise<void>) | null = null;
  const env: NodeJS.ProcessEnv = { ...process.env, ...options.env, VEXA_HOST_ROOT: root, VEXA_SHELL: "gtk" };
  delete env.VEXA_TEST_BRIDGE;
  delete env.WAYLAND_DISPLAY;

  // The program itself ends as at a logoff (SIGTERM), before the driver would kill it.
  const endProgram = async () => {
    const programs = processesOn(root).filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "latin1").split("\0")[0] === binary;
      } catch {
        return false;
      }
    });
    for (const pid of programs) process.kill(pid, "SIGTERM");
    const deadline = Date.now() + 20000;
    // A process gone before its stat is read has ended.
    const running = (pid: number) => {
      try {
        return !readFileSync(`/proc/${pid}/stat`, "latin1").includes(") Z ");
      } catch {
        return false;
      }
    };
    while (programs.some(running) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  };

  const close = async () => {
    watch.stop();
    await endProgram();
    if (session) {
      // The program has ended, and the driver's session with it; what is left is ended below.
      await fetch(`${base}/session/${session}`, { method: "DELETE", signal: AbortSignal.timeout(20000) }).catch(
        () => undefined,
      );
      session = "";
    }
    await end(driver);
    await end(program);
    releaseInspectorPort();
    panelProcess?.stdin?.end();
    await end(panelProcess);
    await end(bus);
    if (stopServices) await stopServices();
    stopServices = null;
    // The service runs on after the program, as a service does: it is ended here, then whatever
    // VEXA.exe (a child of the driver) and the service started on the root.
    endService(env);
    await endLeftovers(root, 20000);
    await end(xvfb);
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  };

  try {
    for (const tool of [webDriverPath, xvfbPath])
      if (!existsSync(tool))
        throw new Error(`no ${tool}: scripts/setup installs it (Debian's webkit2gtk-driver, xvfb)`);
    const hostTool = join(repoDir, "build/bin/vexa_host.exe");
    if (existsSync(hostTool) && !options.program) {
      const install = spawn(hostTool, ["install", "--service-binary", join(repoDir, "build/bin/vexa_service.exe")], {
        env,
        stdio: "ignore",
      });
      await exited(install);
      // The service's test setting (read when it starts, debug builds only): the optimizer's pauses
      // between its steps, a second or more each, take a hundredth of that.
      const setting = spawn(
        join(repoDir, "build/bin/reg.exe"),
        ["add", "HKLM\\SOFTWARE\\VEXA\\Service", "/v", "ShortTestDurations", "/t", "REG_DWORD", "/d", "1", "/f"],
        { env, stdio: "ignore" },
      );
      await exited(setting);
      if (setting.exitCode !== 0)
        throw new Error(`reg.exe could not set the service's test durations (exit ${setting.exitCode})`);
    }
    const stores = join(root, "drives/C/Users", userInfo().username, "AppData/Local/com.vexa-digital-llc.vexa/stores");
    for (const [id, state] of Object.entries(options.stores ?? {})) {
      mkdirSync(stores, { recursive: true });
      writeFileSync(join(stores, `${id}.json`), JSON.stringify({ state, migrations: [] }));
    }
    const x = await startXvfb(options.screen);
    xvfb = x.child;
    env.DISPLAY = x.display;
    if (options.services) {
      const started = await options.services(root, { ...env });
      stopServices = started.stop;
      Object.assign(env, started.env);
    }
    if (options.tray) {
      const sessionBus = await startSessionBus(root, env);
      bus = sessionBus.child;
      env.DBUS_SESSION_BUS_ADDRESS = sessionBus.address;
    }
    if (options.tray === true) {
      const started = await startTrayPanel(env, () => output.slice(-3000) + programLog(root).slice(-3000));
      panelProcess = started.child;
      tray = started.panel;
    }
    // The program listens for the driver on a port chosen here; the driver connects to it as to a
    // running browser. Its environment is what the driver would give a program it started.
    const inspector = await reserveInspectorPort();
    releaseInspectorPort = inspector.release;
    program = spawn(binary, options.program?.args ?? ["--automation"], {
      env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector.port}`, GTK_OVERLAY_SCROLLING: "1" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    program.stdout?.on("data", (d) => (output += d));
    program.stderr?.on("data", (d) => (output += d));
    await listening(program, inspector.port, sessionLimitMs, () => output.slice(-4000) + programLog(root).slice(-4000));
    const port = await freePort();
    base = `http://127.0.0.1:${port}`;
    driver = spawn(webDriverPath, [`--port=${port}`, "--host=127.0.0.1", `--target=127.0.0.1:${inspector.port}`], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    driver.stdout?.on("data", (d) => (output += d));
    driver.stderr?.on("data", (d) => (output += d));
    const deadline = Date.now() + 20000;
    for (;;) {
      if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended (${driver.exitCode}): ${output}`);
      const ready = await fetch(`${base}/status`)
        .then((r) => r.json() as Promise<{ value?: { ready?: boolean } }>)
        .then((s) => s.value?.ready === true)
        .catch(() => false);
      if (ready) break;
      if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer on ${base} within 20 s: ${output}`);
      await new Promise((r) => setTimeout(r, 50));
    }
    const created = await fetch(`${base}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        capabilities: {},
      }),
      signal: AbortSignal.timeout(sessionLimitMs),
    })
      .then((r) => r.json() as Promise<{ value: { sessionId?: string; error?: string; message?: string } }>)
      .catch((e: unknown) => {
        const log = programLog(root);
        throw new Error(
          `WebKitWebDriver started no session of ${binary} within ${sessionLimitMs / 1000} s: ${String(e)}\n` +
            `${watch.report()}\n${processTable(root, binary)}\n${output.slice(-4000)}\n` +
            `the program's WebDriver lines:\n${webDriverLines(log)}\n${log.slice(-4000)}`,
        );
      });
    if (!created.value.sessionId)
      throw new WebDriverError(
        created.value.error ?? "no session",
        `${created.value.message ?? ""}\n${output}\n${programLog(root).slice(-4000)}`,
      );
    session = created.value.sessionId;
  } catch (error) {
    await close();
    throw error;
  }

  // What a failed command's message ends with: the web process's state, the driver's and the
  // program's last output.
  const logged = (programChars = 3000) =>
    `${watch.report()}\n${output.slice(-3000)}\n${programLog(root).slice(-programChars)}`;
  // Every command the driver answers within a minute (scripts here are short reads): one that does
  // not, as when the window's web process stops answering, fails with what the program logged.
  const command = async <T>(method: "GET" | "POST" | "DELETE", path: string, body?: unknown): Promise<T> => {
    const response = await fetch(`${base}/session/${session}${path}`, {
      method,
      headers: body === undefined ? undefined : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(commandLimitMs),
    }).catch((e: unknown) => {
      throw new Error(`${method} ${path}: ${String(e)}\n${logged(6000)}`);
    });
    const answer = (await response.json()) as { value: T & { error?: string; message?: string } };
    if (!response.ok)
      throw new WebDriverError(answer.value?.error ?? String(response.status), answer.value?.message ?? "");
    return answer.value;
  };
  const failed = async (e: unknown, script: string): Promise<never> => {
    const where = await command<unknown>("POST", "/execute/sync", {
      script: "return [location.href, window.__vexaDocument ?? null, document.readyState];",
      args: [],
    }).catch((again: unknown) => String(again));
    throw new Error(`${String(e)} (script ${script.slice(0, 120)}; window ${JSON.stringify(where)})\n${logged()}`);
  };
  const run = <T>(script: string, ...args: unknown[]) =>
    command<T>("POST", "/execute/sync", { script, args }).catch((e: unknown) => failed(e, script));
  // A read the page changed under: a script the driver ran in a document that was being replaced
  // (a navigation under way, as at a window's first load) comes back as "no such frame ...
  // unload", and an element the script found but the page re-rendered before the driver took it
  // as "stale element reference". The next poll reads the page as it is then.
  const changedUnderTheRead = (e: unknown) =>
    e instanceof WebDriverError &&
    ((e.code === "no such frame" && /unload/i.test(e.message)) || e.code === "stale element reference");
  const waitFor = async <T>(
    what: string,
    script: string,
    accept: (value: T) => boolean = (v) => Boolean(v),
    ms = 30000,
  ): Promise<T> => {
    const deadline = Date.now() + ms;
    let last: T | undefined;
    for (;;) {
      let read = true;
      last = await command<T>("POST", "/execute/sync", { script, args: [] }).catch((e: unknown) => {
        if (!changedUnderTheRead(e)) return failed(e, script);
        read = false;
        return last as T;
      });
      if (read && accept(last)) return last;
      if (Date.now() > deadline)
        throw new Error(`timed out after ${ms} ms waiting for ${what}; last ${JSON.stringify(last)}\n${logged()}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const findText = async (css: string, text: string | RegExp, ms = 30000): Promise<WebElement> => {
    const pattern =
      typeof text === "string" ? { source: `^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`, flags: "" } : text;
    return waitFor<WebElement | null>(
      `${css} "${String(text)}"`,
      `const re = new RegExp(arguments[1], arguments[2]);
       return [...document.querySelectorAll(arguments[0])].find((e) => {
         const label = (e.getAttribute("aria-label") ?? "").trim();
         const own = (e.textContent ?? "").trim();
         const box = e.getBoundingClientRect();
         return box.width > 0 && box.height > 0 && (re.test(own) || (label !== "" && re.test(label)));
       }) ?? null;`
        .replace("arguments[1], arguments[2]", JSON.stringify(pattern.source) + ", " + JSON.stringify(pattern.flags))
        .replace("arguments[0]", JSON.stringify(css)),
      (v) => v !== null,
      ms,
    ) as Promise<WebElement>;
  };

  return {
    root,
    log: () => output + programLog(root),
    command,
    run,
    waitFor,
    // The first shown element matching `css` (waiting for one).
    find: (css) =>
      waitFor<WebElement | null>(
        css,
        `return [...document.querySelectorAll(${JSON.stringify(css)})].find((e) => e.checkVisibility() && e.getBoundingClientRect().height > 0) ?? null;`,
        (v) => v !== null,
      ) as Promise<WebElement>,
    findText,
    // A click another element took names that element and the animations then running.
    click: async (target) => {
      await command("POST", `/element/${target[element]}/click`, {}).catch(async (e: unknown) => {
        if (!(e instanceof WebDriverError) || e.code !== "element click intercepted") throw e;
        const seen = await run<string>(
          `const box = arguments[0].getBoundingClientRect();
           const name = (n) => n ? n.outerHTML.slice(0, 300) : "nothing";
           const at = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
           const running = document.getAnimations().map((a) => (a.animationName ?? a.transitionProperty ?? "animation") + " on " + String(a.effect?.target?.tagName ?? "") + String(a.effect?.pseudoElement ?? "")).join(", ");
           return "the target " + name(arguments[0]) + " at " + JSON.stringify(box) + "; at its centre " + name(at) + "; animations: " + (running || "none");`,
          target,
        ).catch((again: unknown) => String(again));
        throw new Error(`${e.message}; ${seen}`);
      });
    },
    type: async (target, text) => {
      await command("POST", `/element/${target[element]}/value`, { text });
    },
    // WebKit paints a page without compositing only where it changed, and its driver takes a
    // screenshot at the next paint: a page at rest (a finished run's) would never be taken. While
    // the driver waits, one pixel in the corner changes with every frame, by a shade no eye sees.
    screenshot: async (file) => {
      await run(
        `const dot = document.createElement("div");
         dot.id = "vexa-screenshot-repaint";
         dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
         document.documentElement.append(dot);
         let shade = false;
         const next = () => {
           if (!dot.isConnected) return;
           shade = !shade;
           dot.style.background = shade ? "rgba(128,128,128,0.01)" : "transparent";
           requestAnimationFrame(next);
         };
         requestAnimationFrame(next);
         return true;`,
      );
      const png = await command<string>("GET", "/screenshot").finally(() =>
        run("document.getElementById('vexa-screenshot-repaint')?.remove(); return true;"),
      );
      mkdirSync(join(file, ".."), { recursive: true });
      writeFileSync(file, Buffer.from(png, "base64"));
    },
    tray,
    openPanel: async () => {
      if (options.tray !== "later" || panelProcess) throw new Error('openPanel needs the option tray: "later", once');
      const started = await startTrayPanel(env, () => output.slice(-3000) + programLog(root).slice(-3000));
      panelProcess = started.child;
      return started.panel;
    },
    focusAt: async (x, y) => {
      const child = spawn(windowFocus, [String(Math.round(x)), String(Math.round(y))], {
        env,
        stdio: ["ignore", "ignore", "pipe"],
      });
      let errors = "";
      child.stderr?.on("data", (d) => (errors += d));
      await exited(child);
      if (child.exitCode !== 0) throw new Error(`window_focus.exe ${x} ${y} ended with ${child.exitCode}: ${errors}`);
    },
    handles: () => command<string[]>("GET", "/window/handles"),
    switchTo: async (handle) => {
      await command("POST", "/window", { handle });
    },
    close,
  };
}
