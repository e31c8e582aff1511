// The users' whole road in the real VEXA.exe's own WebKitGTK window against the local services
// (build/bin/vexa_local_services.exe started as scripts/run starts it, on a fresh host root): a
// user creates an account on the identity provider's page and signs in, the provider's redirect
// reaches the program as its deep link (a second VEXA.exe start), the user's name shows in the
// sidebar, the VPN connects to a server abroad with a latency and a VPN IP other than "Your IP"
// and switches to another, a support message gets the backend's answer over the chat's wss://
// socket, and "Check for updates" offers the local update. The sign-in address the program opens
// goes through the host opener: here a small opener that records it, and the page is shown in
// web_window.exe (the window the opener of scripts/run shows it in when the machine has no
// browser), driven by a WebDriver session of its own. Every step asserts what the window shows.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpsServer, get as httpsGet } from "node:https";
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Duplex } from "node:stream";
import { afterEach, describe, expect, test } from "vitest";
import {
  closeDialog,
  dialogEntranceOver,
  gtkMissing,
  gtkReady,
  startGtkApp,
  type GtkApp,
  type WebElement,
} from "./gtkWindow";
import { repoDir, requirePrograms, resultsDir } from "./harness";

const bin = join(repoDir, "build/bin");
const localServices = join(bin, "vexa_local_services.exe");
const webWindow = join(bin, "web_window.exe");
const identityPackage = join(repoDir, "services/local/identity");
const ready = gtkReady && requirePrograms(localServices, webWindow, join(identityPackage, "node_modules"));
const missing = gtkReady
  ? "vexa_local_services.exe, web_window.exe or the identity package's node_modules are missing"
  : gtkMissing;

const version = /project\(vexa VERSION (([0-9]+)\.([0-9]+)\.[0-9]+)/.exec(
  readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"),
)!;
const current = version[1]!;
// The local update server offers the next minor version.
const next = `${version[2]}.${Number(version[3]) + 1}.0`;
// The release notes of this version count as seen: their dialog would cover the pages.
const stores = { release_notes: { lastSeenVersion: current } };

// A certificate for 127.0.0.1 that no authority signed: `<name>.key` and `<name>.pem` in `dir`.
function selfSignedFor127(dir: string, name: string): { key: Buffer; cert: Buffer; file: string } {
  const key = join(dir, `${name}.key`);
  const file = join(dir, `${name}.pem`);
  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1"].concat([
      "-addext",
      "subjectAltName=IP:127.0.0.1",
      "-keyout",
      key,
      "-out",
      file,
    ]),
    { stdio: "ignore" },
  );
  return { key: readFileSync(key), cert: readFileSync(file), file };
}
const slow = 120000;

function exited(child: ChildProcess): Promise<void> {
  return child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((r) => child.once("exit", () => r()));
}

// vexa_local_services.exe with scripts/run's arguments (a build of the dev preset: the update key
// of the root) and the program's environment (its display: the deep link's second VEXA.exe start
// is a start of the program like any), its services.env read as scripts/run reads it (SSL_CERT_FILE and VEXA_* only),
// and the test's opener, which records each address in <root>/opened-urls.txt.
async function startLocalServices(
  root: string,
  programEnv: NodeJS.ProcessEnv,
): Promise<{ env: Record<string, string>; stop(): Promise<void> }> {
  const envFile = join(root, "services/services.env");
  const opener = join(root, "record-url");
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(root, "opened-urls.txt")}'\n`);
  chmodSync(opener, 0o755);
  let output = "";
  const child = spawn(
    localServices,
    ["--root", root, "--identity", identityPackage, "--deep-link", join(bin, "VEXA.exe")],
    {
      env: programEnv,
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  child.stdout?.on("data", (d) => (output += d));
  child.stderr?.on("data", (d) => (output += d));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    await exited(child);
  };
  const deadline = Date.now() + 60000;
  while (!existsSync(envFile)) {
    if (child.exitCode !== null || Date.now() > deadline) {
      await stop();
      throw new Error(`the local services wrote no services.env (exit ${child.exitCode}): ${output}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const env: Record<string, string> = { VEXA_HOST_OPENER: opener };
  for (const line of readFileSync(envFile, "utf8").split("\n")) {
    const at = line.indexOf("=");
    const name = line.slice(0, at);
    if (at > 0 && (name === "SSL_CERT_FILE" || name.startsWith("VEXA_"))) env[name] = line.slice(at + 1);
  }
  return { env, stop };
}

const containing = (text: string) => new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
const openedUrls = (root: string) => {
  const file = join(root, "opened-urls.txt");
  return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
};
const text = (app: GtkApp, css: string) =>
  app.run<string | null>(`return document.querySelector(${JSON.stringify(css)})?.textContent?.trim() ?? null;`);
const heading = (app: GtkApp) => text(app, 'h1[aria-current="page"]');

// The route shown with its heading, and no view transition running (its snapshot takes the pointer).
async function waitForPath(app: GtkApp, path: string): Promise<void> {
  await app.waitFor(
    `the window at ${path}`,
    `return location.pathname.replace(/\\/$/, "") === ${JSON.stringify(path.replace(/\/$/, ""))} && document.querySelector('h1[aria-current="page"]') !== null &&
       !document.getAnimations().some((a) => String(a.effect?.pseudoElement ?? "").startsWith("::view-transition"));`,
    undefined,
    60000,
  );
}

async function toRoute(app: GtkApp, href: string): Promise<void> {
  await app.click(await app.find(`nav[aria-label="VEXA"] a[href="${href}"]`));
  await waitForPath(app, href);
}

// Every program window of the test, closed after it (the newest first).
const started: GtkApp[] = [];

describe.skipIf(!ready)(
  `the whole road in the real VEXA.exe against the local services${ready ? "" : ` (skipped: ${missing})`}`,
  { timeout: 600000 },
  () => {
    afterEach(async () => {
      for (const app of started.splice(0).reverse()) await app.close();
    });

    test("create an account and sign in, the name in the sidebar, VPN abroad and a switch, a support answer, the local update", async () => {
      const app = await startGtkApp({ stores, services: startLocalServices });
      started.push(app);
      try {
        await road(app);
      } catch (e) {
        // What the window showed when a step failed: its picture, its address and its text.
        await app.screenshot(join(resultsDir, "gtk-road-failed.png")).catch(() => undefined);
        const shown = await app
          .run<string>("return location.href + '\\n' + (document.body?.innerText?.slice(0, 3000) ?? '');")
          .catch((again: unknown) => String(again));
        throw new Error(`${String(e)}\nthe window showed ${shown}`);
      }
    });

    // The window trusts the system's roots and SSL_CERT_FILE's authority, nothing else: a server
    // whose certificate chains to neither is refused, never shown.
    test("web_window.exe shows a server its SSL_CERT_FILE vouches for and refuses one it does not", async () => {
      const dir = mkdtempSync(join(tmpdir(), "vexa-web-window-"));
      const certificate = (name: string) => selfSignedFor127(dir, name);
      const served = certificate("served");
      const other = certificate("other");
      const server = createHttpsServer({ key: served.key, cert: served.cert }, (_req, res) =>
        res.end('<!doctype html><h1 id="reached">reached</h1>'),
      );
      await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
      const url = `https://127.0.0.1:${(server.address() as { port: number }).port}/`;
      try {
        for (const c of [
          { name: "its authority", ca: served.file, shown: true },
          { name: "another authority", ca: other.file, shown: false },
        ]) {
          const browser = await startGtkApp({
            program: { binary: webWindow, args: ["--automation", url] },
            env: { SSL_CERT_FILE: c.ca },
          });
          started.push(browser);
          if (c.shown) {
            await browser.findText("#reached", "reached", slow);
          } else {
            const refused = `web_window: ${url}: certificate refused by SSL_CERT_FILE's authority too`;
            const deadline = Date.now() + slow;
            while (!browser.log().includes(refused)) {
              if (Date.now() > deadline) throw new Error(`${c.name}: no refusal in ${browser.log().slice(-2000)}`);
              await new Promise((r) => setTimeout(r, 50));
            }
            expect(await browser.run<boolean>("return document.querySelector('#reached') === null;"), c.name).toBe(
              true,
            );
          }
          started.splice(started.indexOf(browser), 1);
          await browser.close();
        }
      } finally {
        await new Promise((r) => server.close(r));
        rmSync(dir, { recursive: true, force: true });
      }
    });

    // A page's WebSocket reads no SSL_CERT_FILE: the program's window takes the chat's certificate
    // (VEXA_LOCAL_TLS_CERT for VEXA_LOCAL_TLS_HOST) only when SSL_CERT_FILE's authority signed it
    // for that host. One it did not sign is refused and logged, and the page's wss:// socket fails.
    test("the program's window trusts the chat's certificate only when SSL_CERT_FILE's authority signed it", async () => {
      const dir = mkdtempSync(join(tmpdir(), "vexa-chat-tls-"));
      const openssl = (...args: string[]) => execFileSync("openssl", args, { stdio: "ignore" });
      const file = (name: string) => join(dir, name);
      openssl(
        "req",
        "-x509",
        "-newkey",
        "rsa:2048",
        "-nodes",
        "-days",
        "1",
        "-subj",
        "/CN=local authority",
        "-addext",
        "basicConstraints=critical,CA:TRUE",
        "-addext",
        "keyUsage=critical,keyCertSign,cRLSign",
        "-keyout",
        file("ca.key"),
        "-out",
        file("ca.pem"),
      );
      writeFileSync(
        file("signed.ext"),
        "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n",
      );
      openssl(
        "req",
        "-newkey",
        "rsa:2048",
        "-nodes",
        "-subj",
        "/CN=127.0.0.1",
        "-keyout",
        file("signed.key"),
        "-out",
        file("signed.csr"),
      );
      openssl(
        "x509",
        "-req",
        "-in",
        file("signed.csr"),
        "-CA",
        file("ca.pem"),
        "-CAkey",
        file("ca.key"),
        "-CAcreateserial",
        "-days",
        "1",
        "-extfile",
        file("signed.ext"),
        "-out",
        file("signed.pem"),
      );
      selfSignedFor127(dir, "unsigned");
      try {
        for (const c of [
          { name: "signed", opens: true },
          { name: "unsigned", opens: false },
        ]) {
          const chat = await startChatSocketServer(
            readFileSync(file(`${c.name}.key`)),
            readFileSync(file(`${c.name}.pem`)),
          );
          try {
            const app = await startGtkApp({
              stores,
              env: {
                SSL_CERT_FILE: file("ca.pem"),
                VEXA_LOCAL_TLS_CERT: file(`${c.name}.pem`),
                VEXA_LOCAL_TLS_HOST: "127.0.0.1",
              },
            });
            started.push(app);
            await app.waitFor(
              "Home",
              `return document.querySelector('h1[aria-current="page"]')?.textContent?.trim() ?? null;`,
              (v) => v === "Home",
              slow,
            );
            const noted = c.opens
              ? `pages trust the certificate ${file("signed.pem")} for 127.0.0.1`
              : `the certificate ${file("unsigned.pem")} is not trusted for 127.0.0.1: not signed by the authority`;
            const deadline = Date.now() + slow;
            while (!app.log().includes(noted)) {
              if (Date.now() > deadline) throw new Error(`${c.name}: no "${noted}" in ${app.log().slice(-3000)}`);
              await new Promise((r) => setTimeout(r, 50));
            }
            await app.run(`window.__chat = "connecting"; const s = new WebSocket(${JSON.stringify(`${chat.url}ws/chat`)});
            s.onopen = () => { window.__chat = "open"; s.close(); }; s.onerror = () => { if (window.__chat === "connecting") window.__chat = "failed"; };`);
            const outcome = await app.waitFor<string>(
              "the socket's outcome",
              "return window.__chat;",
              (v) => v === "open" || v === "failed",
              slow,
            );
            expect(outcome, c.name).toBe(c.opens ? "open" : "failed");
            expect(chat.upgrades(), c.name).toBe(c.opens ? 1 : 0);
            started.splice(started.indexOf(app), 1);
            await app.close();
          } finally {
            await chat.close();
          }
        }
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    });
  },
);

// An HTTPS server on 127.0.0.1 with `cert` that takes every WebSocket upgrade (RFC 6455's
// handshake, nothing after it); `upgrades` counts them.
async function startChatSocketServer(
  key: Buffer,
  cert: Buffer,
): Promise<{ url: string; upgrades(): number; close(): Promise<void> }> {
  let upgrades = 0;
  const sockets = new Set<Duplex>();
  const server = createHttpsServer({ key, cert }, (_req, res) => res.writeHead(404).end());
  server.on("upgrade", (req, socket: Duplex) => {
    upgrades += 1;
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => undefined);
    const accept = createHash("sha1")
      .update(`${req.headers["sec-websocket-key"]}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest("base64");
    socket.write(
      `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `wss://127.0.0.1:${(server.address() as { port: number }).port}/`,
    upgrades: () => upgrades,
    close: async () => {
      for (const s of sockets) s.destroy();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}

async function road(app: GtkApp): Promise<void> {
  await app.waitFor(
    "Home",
    `return document.querySelector('h1[aria-current="page"]')?.textContent?.trim() ?? null;`,
    (v) => v === "Home",
    slow,
  );
  // The start's update check finds the local update server's release: its offer is closed.
  await app.findText(".mantine-Modal-title", `An update is available from ${current} to ${next}`, slow);
  const close = await app.findText(".mantine-Modal-content button", "Close");
  await dialogEntranceOver(app);
  await app.click(close);
  await app.waitFor("the offer closed", "return document.querySelector('.mantine-Modal-overlay') === null;");
  const authUrl = readFileSync(join(app.root, "services/services.env"), "utf8").match(/^VEXA_AUTH_URL=(.*)$/m)![1]!;

  // Sign in: the program opens the provider's /authorize address through the host opener.
  await app.click(await app.findText('nav[aria-label="VEXA"] button', "Sign in"));
  const authorize = await (async () => {
    const deadline = Date.now() + 30000;
    for (;;) {
      const url = openedUrls(app.root).find((u) => u.startsWith(`${authUrl}/authorize?`));
      if (url) return url;
      if (Date.now() > deadline)
        throw new Error(
          `the opener got no sign-in address: ${JSON.stringify(openedUrls(app.root))}\n${app.log().slice(-3000)}`,
        );
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  expect(new URL(authorize).searchParams.get("code_challenge_method")).toBe("S256");

  // The provider's page in the web window: a new account.
  const browser = await startGtkApp({
    program: { binary: webWindow, args: ["--automation", authorize] },
    env: { SSL_CERT_FILE: (await envOf(app)).SSL_CERT_FILE! },
  });
  started.push(browser);
  try {
    await browser.findText("h1", "Sign in to VEXA", slow);
    await browser.click(await browser.find("#to-signup"));
    await browser.findText("h1", "Create your VEXA account");
    await browser.type(await browser.find("#name"), "Ada Player");
    await browser.type(await browser.find("#email"), "ada@example.com");
    await browser.type(await browser.find("#password"), "correct horse battery");
    await browser.click(await browser.find("#create"));
    // The redirect to vexa://auth/callback went to VEXA.exe; the page says so.
    await browser.findText("#done", "You are signed in", slow);
    await browser.screenshot(join(resultsDir, "gtk-road-signed-in-page.png"));
  } finally {
    started.splice(started.indexOf(browser), 1);
    await browser.close();
  }

  // The deep link reached the program: the account control replaces "Sign in".
  await app.find('[data-account-control="account"]');
  expect(await text(app, "[data-account-name]")).toBe("Account");
  // The user shows their name (Settings > Account, "Show my name"): the first name in the sidebar.
  await app.click(await app.find('[data-account-control="account"]'));
  await app.waitFor("the account menu", `return document.querySelector('[role="menuitem"]') !== null;`);
  await app.run("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));");
  // Signed in, the settings open on the account page.
  await toRoute(app, "/settings");
  await app.find("[data-account-page]");
  await app.findText("[data-account-full-name]", "Ada Player");
  // The switch's input is drawn by its track (the input itself has no size).
  const track = await app.waitFor<WebElement | null>(
    "the Show my name switch",
    `return document.querySelector('[role="switch"][aria-label="Show my name"]')?.closest(".mantine-Switch-root")?.querySelector(".mantine-Switch-track") ?? null;`,
    (v) => v !== null,
  );
  await app.click(track!);
  await app.waitFor(
    "the first name in the sidebar",
    `return document.querySelector("[data-account-name]")?.textContent?.trim() ?? null;`,
    (v) => v === "Ada",
  );
  await toRoute(app, "/");
  await app.findText("h1, h2", "Welcome back, Ada");
  await app.screenshot(join(resultsDir, "gtk-road-home-signed-in.png"));

  // The VPN: the servers of the local account API; disconnected, "Your IP" is the echo's answer.
  await toRoute(app, "/vpn");
  await closeDialog(app);
  await app.find("[data-vpn-view=main]");
  await app.waitFor(
    "Your IP",
    `return document.querySelector('[data-field="your-ip"]')?.textContent?.trim() ?? null;`,
    (v) => v === "192.0.2.77",
    slow,
  );
  const yourIp = "192.0.2.77";
  await app.waitFor(
    "the countries",
    `return [...document.querySelectorAll("[data-block]")].map((e) => e.getAttribute("data-block"));`,
    (v: string[]) => ["Germany", "Netherlands", "United States", "Japan"].every((c) => v.includes(c)),
    slow,
  );
  // Tokyo (Japan) chosen, then Connect.
  await app.click(await app.find('[data-group="41"] button:last-of-type'));
  // The button keeps the width of its longest label (hidden copies of each): the shown one follows them.
  const connectLabel = `const b = document.querySelector('button[data-action="connect"]');
    return b && !b.disabled ? (b.querySelector("span[aria-hidden] ~ span:not([aria-hidden])")?.textContent.trim() ?? null) : null;`;
  await app.waitFor("Connect enabled", connectLabel, (v) => v === "Connect", slow);
  await app.click(await app.find('button[data-action="connect"]'));
  const connected = (city: string, ip: string) =>
    app.waitFor(
      `connected to ${city}`,
      `return [document.querySelector('[data-state]')?.getAttribute('data-state'), document.querySelector('[data-field="status"]')?.textContent.trim(),
               document.querySelector('[data-field="server"]')?.textContent.trim(), document.querySelector('[data-field="vpn-ip"]')?.textContent.trim()];`,
      (v: string[]) => v[0] === "connected" && v[1] === "Connected" && v[2] === city && v[3] === ip,
      slow,
    );
  await connected("Tokyo", "203.0.113.41");
  const latency = await app.waitFor<string | null>(
    "a latency",
    `return document.querySelector('[data-field="latency"]')?.textContent.trim() ?? null;`,
    (v: string | null) => v !== null && /^\d+\s*ms$/.test(v),
    slow,
  );
  expect(Number(latency!.replace(/\D/g, ""))).toBeGreaterThanOrEqual(200);
  expect(await text(app, '[data-field="your-ip"]')).toBe(yourIp);
  expect(await text(app, '[data-field="vpn-ip"]')).not.toBe(yourIp);
  await app.screenshot(join(resultsDir, "gtk-road-vpn-connected.png"));

  // A switch to New York: the tunnel moves, the page follows.
  await app.click(await app.find('[data-group="31"] button:last-of-type'));
  await connected("New York", "203.0.113.31");
  await app.waitFor(
    "New York's latency",
    `return document.querySelector('[data-field="latency"]')?.textContent.trim() ?? null;`,
    (v: string | null) => v !== null && /^\d+\s*ms$/.test(v) && Number(v.replace(/\D/g, "")) < 200,
    slow,
  );

  // Support: a message sent, the backend's answer shown.
  await toRoute(app, "/get-help");
  await closeDialog(app);
  await app.find("[data-support-page]");
  const composer = await app.waitFor<WebElement | null>(
    "the composer",
    `return [...document.querySelectorAll('textarea, [role="textbox"], input')].find((e) => e.getAttribute("aria-label") === "Message content" && !e.disabled) ?? null;`,
    (v) => v !== null,
    slow,
  );
  // The page's chat socket is open over TLS (wss://, the local services' certificate): the answer
  // comes as its push, not from the history polled while no socket is up.
  const env = await envOf(app);
  expect(env.VEXA_SUPPORT_URL).toMatch(/^https:\/\/127\.0\.0\.1:\d+$/);
  await expect
    .poll(() => httpsJson(`${env.VEXA_SUPPORT_URL}/control/sockets`, env.SSL_CERT_FILE!), { timeout: slow })
    .toEqual({ open: 1 });
  const question = "My ping to Tokyo is high, can you help?";
  await app.type(composer!, `${question}\uE007`);
  await app.findText("[data-message-id]", containing(question));
  await app.findText("[data-message-id]", containing(`We got: "${question}"`), slow);
  await app.screenshot(join(resultsDir, "gtk-road-support-answer.png"));

  // Check for updates (the account menu): the local update server's release is offered.
  await app.click(await app.find('[data-account-control="account"]'));
  await app.click(await app.findText('[role="menuitem"]', "Check for updates"));
  await app.findText(".mantine-Modal-title", `An update is available from ${current} to ${next}`, slow);
  await app.findText(".mantine-Modal-content button", "Update");
  // The dialog fades in: the picture once it is drawn in full.
  await app.waitFor(
    "the offer drawn",
    `const c = document.querySelector(".mantine-Modal-content");
     return c !== null && getComputedStyle(c).opacity === "1" && !document.getAnimations().some((a) => c.contains(a.effect?.target ?? null));`,
  );
  await app.screenshot(join(resultsDir, "gtk-road-update.png"));
}

// A GET's JSON answer over HTTPS trusting only the authority in the PEM file `ca`.
function httpsJson(url: string, ca: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const req = httpsGet(url, { ca: readFileSync(ca) }, (res) => {
      let body = "";
      res.on("data", (d) => (body += d));
      res.on("end", () =>
        res.statusCode === 200 ? resolve(JSON.parse(body)) : reject(new Error(`${url} answered ${res.statusCode}`)),
      );
    });
    req.on("error", reject);
  });
}

// The environment the services gave the program (services.env of its root).
async function envOf(app: GtkApp): Promise<Record<string, string>> {
  const env: Record<string, string> = {};
  for (const line of readFileSync(join(app.root, "services/services.env"), "utf8").split("\n")) {
    const at = line.indexOf("=");
    if (at > 0) env[line.slice(0, at)] = line.slice(at + 1);
  }
  return env;
}
