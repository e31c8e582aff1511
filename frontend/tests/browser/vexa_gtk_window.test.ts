// The users' main roads in the real VEXA.exe's own WebKitGTK window (WebKit's WebDriver on a
// private X server), where the pages come from the program's custom scheme rather than from a
// loopback host over HTTP: the start lands on Home, every sidebar route is reached inside the one
// document, One-Click and Standard optimizer runs reach the service and finish, and a language
// chosen on the settings turns the window's texts; a window whose web process died shows its page
// again. The tray as a user meets it at a desktop panel (a status-notifier host on a session bus
// of the run's own): "Open VEXA" of the main icon brings back the main window closed to the tray,
// and the VPN icon of a signed-in user opens the VPN tray window.
import { existsSync, readdirSync, readFileSync, statfsSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, test } from "vitest";
import {
  closeDialog,
  dialogEntranceOver,
  gtkMissing,
  gtkReady,
  startGtkApp,
  statusNotifierHost,
  webProcesses,
  windowFocus,
  type GtkApp,
  type WebElement,
} from "./gtkWindow";
import { ids } from "../../src/i18n/ids";
import { frontendDir, repoDir, requirePrograms, resultsDir } from "./harness";
import {
  fakeServices,
  followAuthorize,
  openedUrls,
  secondStart,
  startAccountServices,
  type AccountServices,
} from "./signIn";

const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";
// The release notes of this version count as seen: their dialog would cover the pages.
const stores = { release_notes: { lastSeenVersion: version } };
const slow = 180000;

const serviceLog = (root: string) => {
  const file = join(root, "drives/C/ProgramData/VEXA/service.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};

type Catalogue = Record<string, { message: string }>;
const catalogue = (code: string) =>
  JSON.parse(readFileSync(join(frontendDir, "src/locales", `${code}.json`), "utf8")) as Catalogue;

// The document the window shows: a mark set once, read after each step (a reload loses it).
const markDocument = (app: GtkApp) =>
  app.run<string>("window.__vexaDocument = `doc-${Math.random()}`; return window.__vexaDocument;");
const documentMark = (app: GtkApp) => app.run<string | null>("return window.__vexaDocument ?? null;");
const location = (app: GtkApp) => app.run<string>("return location.pathname;");
const heading = (app: GtkApp) =>
  app.run<string | null>(`return document.querySelector('h1[aria-current="page"]')?.textContent?.trim() ?? null;`);

// The route shown, with its heading, and the view transition into it over: while one runs, its
// snapshot takes the pointer (a click then lands on no control).
async function waitForPath(app: GtkApp, path: string): Promise<void> {
  await app
    .waitFor(
      `the window at ${path}`,
      `return location.pathname.replace(/\\/$/, "") === ${JSON.stringify(path.replace(/\/$/, ""))} && document.querySelector('h1[aria-current="page"]') !== null &&
       !document.getAnimations().some((a) => String(a.effect?.pseudoElement ?? "").startsWith("::view-transition"));`,
    )
    .catch(async (e: unknown) => {
      await app.screenshot(join(resultsDir, "gtk-window-failed-wait.png"));
      throw new Error(`${String(e)}; at ${await location(app)}, heading ${await heading(app)}`);
    });
}

// Polls `read` (on this side) until it is true.
async function until(what: string, read: () => boolean | Promise<boolean>, app: GtkApp, ms = 30000): Promise<void> {
  const deadline = Date.now() + ms;
  while (!(await read())) {
    if (Date.now() > deadline)
      throw new Error(`timed out after ${ms} ms waiting for ${what}\n${app.log().slice(-4000)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The window handle that is not one of `known`, once there is exactly one.
async function newWindow(app: GtkApp, known: string[], what: string): Promise<string> {
  let fresh: string[] = [];
  await until(what, async () => (fresh = (await app.handles()).filter((h) => !known.includes(h))).length === 1, app);
  return fresh[0]!;
}

const waitForHome = (app: GtkApp, ms = 60000) =>
  app.waitFor(
    "Home",
    `return document.querySelector('h1[aria-current="page"]')?.textContent?.trim() ?? null;`,
    (v) => v === "Home",
    ms,
  );

async function toOptimize(app: GtkApp): Promise<void> {
  await app.click(await app.find('nav[aria-label="VEXA"] a[href="/optimize"]'));
  await waitForPath(app, "/optimize");
}

// The run reaches the service, the page shows 100 % and "Finished optimizing", in the document
// the run was committed in.
async function runToTheEnd(app: GtkApp, mark: string, screenshot?: string): Promise<void> {
  await waitForPath(app, "/optimizing");
  expect(await documentMark(app)).toBe(mark);
  await app.waitFor(
    "the run at 100 %",
    "return document.querySelector('[data-progress]')?.getAttribute('data-progress') ?? null;",
    (v) => Number(v) === 100,
    slow,
  );
  await app.findText("*", "Finished optimizing", slow);
  await app.waitFor(
    "100 % drawn",
    "return document.querySelector('[data-progress]')?.textContent.trim() ?? null;",
    (v) => typeof v === "string" && /^100\D*$/.test(v),
    slow,
  );
  if (screenshot) await app.screenshot(join(resultsDir, screenshot));
  expect(serviceLog(app.root)).toContain("entering optimizer runner");
  expect(await documentMark(app)).toBe(mark);
}

// The One-Click road from the Optimize page to a run committed in the service's hands.
async function startOneClickRun(app: GtkApp): Promise<void> {
  await toOptimize(app);
  await app.click(await app.findText('[role="radio"]', /One-Click/));
  const recommended = await app.findText("button", "Run VEXA Recommended");
  await app.waitFor(
    "the service connected",
    "return !document.evaluate(\"//button[normalize-space(.)='Run VEXA Recommended']\", document, null, 9, null).singleNodeValue?.disabled;",
    (v) => v === true,
    60000,
  );
  await app.click(recommended);
  const run = await app.findText('[role="dialog"] button', "Run");
  await dialogEntranceOver(app);
  await app.click(run);
}

// The next-steps dialog at the given step, with its entrance over.
async function nextStep(app: GtkApp, step: number): Promise<void> {
  await app.findText('[role="dialog"] *', `Step ${step} of 3`, slow);
  await dialogEntranceOver(app);
}

const storedScheduler = (
  root: string,
): { enabled?: boolean; metadata?: { nextDueAt?: string | null; pendingDrift?: boolean } } | undefined => {
  const file = join(
    root,
    "drives/C/Users",
    userInfo().username,
    "AppData/Local/com.vexa-digital-llc.vexa/stores/optimizer_reports.json",
  );
  return existsSync(file) ? (JSON.parse(readFileSync(file, "utf8")).state?.scheduler ?? undefined) : undefined;
};

const trayReady = gtkReady && requirePrograms(statusNotifierHost, windowFocus, fakeServices);

describe.skipIf(!gtkReady)(
  `the real VEXA.exe in its WebKitGTK window${gtkReady ? "" : ` (skipped: ${gtkMissing})`}`,
  { timeout: 300000 },
  () => {
    let app: GtkApp | null = null;
    afterEach(async () => {
      const ending = app;
      app = null;
      await ending?.close();
    });

    test("the start lands on Home; every sidebar route and My PC's CPU are reached in the one document; a language switch", async () => {
      app = await startGtkApp({ stores });
      await app.waitFor(
        "Home",
        `return document.querySelector('h1[aria-current="page"]')?.textContent?.trim() ?? null;`,
        (v) => v === "Home",
        60000,
      );
      expect(await location(app)).toBe("/");
      await app.findText("h1, h2, h3", /./);
      await app.screenshot(join(resultsDir, "gtk-window-home-at-start.png"));
      const mark = await markDocument(app);
      // The page's tasks are queued in its own window, in order, and a cleared one does not run;
      // from here on no update of the page posts to a MessageChannel (WebKit carries each such
      // message through its network process).
      await app.run(`
      window.__vexaPorts = 0;
      const post = MessagePort.prototype.postMessage;
      MessagePort.prototype.postMessage = function (...args) { window.__vexaPorts += 1; return post.apply(this, args); };
      window.__vexaImmediates = [];
      for (const n of [1, 2, 3]) window["__vexaImmediate" + n] = setImmediate((v) => window.__vexaImmediates.push(v), n);
      clearImmediate(window.__vexaImmediate2);
      setImmediate(() => window.__vexaImmediates.push("done"));
      return null;`);
      expect(
        await app.waitFor<unknown[]>("the queued tasks", "return window.__vexaImmediates;", (v) => v.includes("done")),
      ).toEqual([1, 3, "done"]);

      // Every link of the sidebar, its groups (My PC, Health Center, More) opened one by one.
      const links = () =>
        app!.run<string[]>(
          `return [...document.querySelectorAll('nav[aria-label="VEXA"] a[href]')].filter((a) => a.checkVisibility() && a.getBoundingClientRect().height > 0).map((a) => a.getAttribute("href"));`,
        );
      const visited: string[] = [];
      const visitShownLinks = async () => {
        for (const href of await links()) {
          if (visited.includes(href)) continue;
          visited.push(href);
          await app!.click(await app!.find(`nav[aria-label="VEXA"] a[href="${href}"]`));
          await waitForPath(app!, href);
          // On a fresh root Disk Usage offers the drive's first scan once its (empty) history came
          // from the service, after the route is shown: the dialog is waited for, not raced.
          if (href === "/health/disk-usage") await app!.find(".mantine-Modal-content .mantine-Modal-close");
          await closeDialog(app!);
          expect(await heading(app!), `the heading of ${href}`).not.toBe("404");
          expect(await documentMark(app!), `the document after ${href}`).toBe(mark);
        }
      };
      await visitShownLinks();
      // The groups, each opened by its button (My PC and Health Center open their first page).
      for (const [group, route] of [
        ["My PC", "/my-pc"],
        ["Health Center", "/health"],
        ["More", null],
      ] as const) {
        const before = await location(app);
        await app.click(await app.findText('nav[aria-label="VEXA"] button[aria-expanded="false"]', group));
        await app.waitFor(
          `${group} open`,
          `return [...document.querySelectorAll('nav[aria-label="VEXA"] button[aria-expanded="true"]')].some((b) => b.textContent.trim() === ${JSON.stringify(group)});`,
        );
        await waitForPath(app, route ?? before);
        if (route) visited.push(route);
        await visitShownLinks();
      }
      expect(visited).toEqual(
        expect.arrayContaining([
          "/",
          "/vpn",
          "/analyze",
          "/optimize",
          "/live-boost",
          "/personalize",
          "/get-help",
          "/settings",
          "/my-pc/cpu",
          "/health",
        ]),
      );

      await app.click(await app.findText('nav[aria-label="VEXA"] button', "My PC"));
      await waitForPath(app, "/my-pc");
      await app.click(await app.find('nav[aria-label="VEXA"] a[href="/my-pc/cpu"]'));
      await waitForPath(app, "/my-pc/cpu");
      await app.findText("*", /^L3/);
      await app.screenshot(join(resultsDir, "gtk-window-my-pc-cpu.png"));
      expect(await documentMark(app)).toBe(mark);

      // German chosen on the software settings: the sidebar's texts follow, in the same document.
      await app.click(await app.find('nav[aria-label="VEXA"] a[href="/settings"]'));
      await waitForPath(app, "/settings");
      const label = catalogue("en")[ids.settingsLanguage]!.message;
      // The language button is named by its row's title (aria-labelledby).
      const chooser = await app.waitFor<WebElement | null>(
        "the language button",
        `return [...document.querySelectorAll("button[aria-labelledby]")].find((b) => b.getAttribute("aria-labelledby").split(" ").some((id) => document.getElementById(id)?.textContent.trim() === ${JSON.stringify(label)})) ?? null;`,
        (v) => v !== null,
      );
      await app.click(chooser!);
      await app.click(await app.findText('[role="menuitem"]', "Deutsch"));
      await app.waitFor("German", "return document.documentElement.lang;", (v) => v === "de");
      // The document's language turns first, the sidebar's texts with the next render.
      const german = await app.waitFor<string[]>(
        "the sidebar in German",
        `return [...document.querySelectorAll('nav[aria-label="VEXA"] a')].map((a) => a.textContent.trim());`,
        (texts) => !texts.includes("Settings"),
      );
      expect(german).not.toContain("Settings");
      expect(await documentMark(app)).toBe(mark);
      expect(
        await app.run<number>("return window.__vexaPorts;"),
        "messages posted to a MessageChannel while the routes were visited",
      ).toBe(0);
    });

    // What My PC and Home read of this computer in the window the user sees: the adapter's state and
    // totals, the processor's model name and one health verdict on both pages.
    test("My PC and Home read this computer: its adapter active with its totals, its processor's name, one verdict", async () => {
      app = await startGtkApp({ stores });
      await waitForHome(app);
      const model = /^model name\s*:\s*(.+)$/m.exec(readFileSync("/proc/cpuinfo", "utf8"))?.[1]?.trim() ?? "";
      const hasAdapter = readdirSync("/sys/class/net").some(
        (n) =>
          n !== "lo" &&
          existsSync(join("/sys/class/net", n, "device")) &&
          readFileSync(join("/sys/class/net", n, "operstate"), "utf8").trim() === "up",
      );
      await app.click(await app.findText('nav[aria-label="VEXA"] button[aria-expanded="false"]', "My PC"));
      await waitForPath(app, "/my-pc");
      const cpuCard = await app.waitFor<string | null>(
        "the CPU card's name",
        `return document.querySelector('[data-component="cpu"]')?.getAttribute("aria-label") ?? null;`,
        (v) => v === `CPU: ${model}`,
        60000,
      );
      expect(cpuCard).not.toContain("[#");
      const verdict = await app.waitFor<string | null>(
        "My PC's verdict",
        `return document.querySelector('[data-strip="Overall health"]')?.getAttribute("data-health") ?? null;`,
        (v) => v !== null,
        60000,
      );
      await app.screenshot(join(resultsDir, "gtk-window-my-pc-this-computer.png"));
      if (hasAdapter) {
        await app.click(await app.find('nav[aria-label="VEXA"] a[href="/my-pc/network"]'));
        await waitForPath(app, "/my-pc/network");
        await app.waitFor(
          "the connection",
          `return document.querySelector('[data-status-card="Connection"]')?.textContent ?? null;`,
          (v) => typeof v === "string" && v.includes("Active"),
          60000,
        );
        const downloaded = await app.waitFor<string | null>(
          "the total downloaded",
          `return document.querySelector('[data-fact="Total Downloaded"] dd')?.textContent ?? null;`,
          (v) => typeof v === "string" && !/^0\.0 MB$/.test(v) && v !== "N/A",
          60000,
        );
        expect(downloaded).toMatch(/^[0-9.]+ (MB|GB)$/);
        await app.screenshot(join(resultsDir, "gtk-window-my-pc-network-this-computer.png"));
      }
      await app.click(await app.find('nav[aria-label="VEXA"] a[href="/"]'));
      await waitForHome(app);
      await app.waitFor(
        "Home's verdict",
        `return document.querySelector("[data-health-status]")?.getAttribute("data-health-status") ?? null;`,
        (v) => v === verdict,
        60000,
      );
      await app.waitFor(
        "the score counted up",
        `const bar = document.querySelector('[role="progressbar"]'); const score = document.querySelector("[data-score]"); return !!bar && !!score && score.textContent.startsWith(bar.getAttribute("aria-valuenow"));`,
        (v) => v === true,
      );
      await app.screenshot(join(resultsDir, "gtk-window-home-this-computer.png"));
    });

    // One disk, one size: My PC's storage page and Disk Usage's drive give C:'s disk (the one
    // volume of this machine's disk) the same total; Disk Usage's free space is what the user can
    // write, and where used and free fall short of the total the page names what the file system
    // keeps back.
    test("My PC and Disk Usage give this computer's disk one size, and Disk Usage names the space the file system keeps back", async () => {
      app = await startGtkApp({ stores });
      await waitForHome(app);
      await app.click(await app.findText('nav[aria-label="VEXA"] button[aria-expanded="false"]', "My PC"));
      await waitForPath(app, "/my-pc");
      await app.click(await app.find('nav[aria-label="VEXA"] a[href="/my-pc/storage"]'));
      await waitForPath(app, "/my-pc/storage");
      const myPcTotal = await app.waitFor<string | null>(
        "the disk's total capacity",
        `return document.querySelector('[data-fact="Total Capacity"] dd')?.textContent ?? null;`,
        (v) => typeof v === "string" && /^[0-9.]+ (GB|TB)$/.test(v),
        60000,
      );
      await app.screenshot(join(resultsDir, "gtk-window-my-pc-storage-total.png"));

      await app.click(await app.findText('nav[aria-label="VEXA"] button[aria-expanded="false"]', "Health Center"));
      await waitForPath(app, "/health");
      await app.click(await app.find('nav[aria-label="VEXA"] a[href="/health/disk-usage"]'));
      await waitForPath(app, "/health/disk-usage");
      const scan = await app.findText(".mantine-Modal-content button", "Scan C:", 60000);
      await dialogEntranceOver(app);
      await app.click(scan);
      await app.findText("*", /^Last scanned /, 120000);
      const used = await app.waitFor<string | null>(
        "the drive's used of total",
        `return document.querySelector("#du-used")?.textContent ?? null;`,
        (v) => typeof v === "string" && v.endsWith(" used"),
      );
      // The same figure in each page's own form ("256.0 GB" on My PC, "256 GB" on Disk Usage).
      const figure = (text: string) => {
        const [, value, unit] = /([0-9.]+) (MB|GB|TB)/.exec(text) ?? [];
        return [Number(value), unit];
      };
      const diskUsageTotal = /of (.+) used$/.exec(used!)?.[1] ?? "";
      expect(figure(diskUsageTotal)).toEqual(figure(myPcTotal!));
      const picker = await app.run<string | null>(
        `return document.querySelector("[data-drive-picker]")?.textContent ?? null;`,
      );
      expect(picker).toContain(`of ${diskUsageTotal} used`);

      // The legend: Free, and the part kept back when the file system keeps blocks from the user.
      const legend = await app.run<[string, string][]>(
        `return [...document.querySelectorAll("[data-category-bar] li")].map((li) => [li.children[1].textContent, li.children[2].textContent]);`,
      );
      const names = legend.map(([name]) => name);
      const drive = statfsSync(join(app.root, "drives/C"));
      expect(names.includes("Free"), JSON.stringify(legend)).toBe(drive.bavail > 0);
      expect(names.includes("Reserved by the file system"), JSON.stringify(legend)).toBe(drive.bfree > drive.bavail);
      await app.screenshot(join(resultsDir, "gtk-window-disk-usage-reserved.png"));
    });

    // Arabic and Chinese in the window the user sees: their letters come from the interface face
    // the product ships (its faces for those scripts are loaded once the page shows them), never
    // from whatever fonts the computer has.
    test("Arabic and Chinese texts are drawn in the interface face the program ships", async () => {
      app = await startGtkApp({ stores });
      await waitForHome(app);
      await app.click(await app.find('nav[aria-label="VEXA"] a[href="/settings"]'));
      await waitForPath(app, "/settings");
      let shown = "en";
      // Each language with a letter of its script (Arabic beh, Chinese zhong).
      for (const [code, letter] of [
        ["ar", 0x628],
        ["zh", 0x4e2d],
      ] as const) {
        const label = catalogue(shown)[ids.settingsLanguage]!.message;
        const chooser = await app.waitFor<WebElement | null>(
          "the language button",
          `return [...document.querySelectorAll("button[aria-labelledby]")].find((b) => b.getAttribute("aria-labelledby").split(" ").some((id) => document.getElementById(id)?.textContent.trim() === ${JSON.stringify(label)})) ?? null;`,
          (v) => v !== null,
        );
        await app.click(chooser!);
        const name = code === "ar" ? "العربية" : "简体中文";
        await app.click(await app.findText('[role="menuitem"]', name));
        await app.waitFor(name, "return document.documentElement.lang;", (v) => v === code);
        shown = code;
        // The interface face's part for the script: loaded because the page draws its letters.
        const face = await app.waitFor<string | null>(
          `the interface face for ${name}`,
          `return [...document.fonts].find((f) => f.family.replaceAll('"', "") === "VEXA Interface" && f.unicodeRange.split(",").some((r) => { const m = /U\\+([0-9A-F]+)(?:-([0-9A-F]+))?/i.exec(r.trim()); return m !== null && parseInt(m[1], 16) <= ${letter} && ${letter} <= parseInt(m[2] ?? m[1], 16); }))?.status ?? null;`,
          (v) => v === "loaded",
        );
        expect(face).toBe("loaded");
        await app.screenshot(join(resultsDir, `gtk-window-settings-${code}.png`));
      }
    });

    test("a One-Click run and a Standard run reach the service and finish, each in the document it was committed in", async () => {
      app = await startGtkApp({ stores });
      await app.waitFor(
        "Home",
        `return document.querySelector('h1[aria-current="page"]')?.textContent?.trim() ?? null;`,
        (v) => v === "Home",
        60000,
      );
      const mark = await markDocument(app);

      await startOneClickRun(app);
      await runToTheEnd(app, mark, "gtk-window-optimizing-100.png");
      const runs = () => serviceLog(app!.root).split("entering optimizer runner").length - 1;
      expect(runs()).toBe(1);

      // The next-steps dialog of the finished run is closed; the Standard road from the start.
      await app.find(".mantine-Modal-content .mantine-Modal-close");
      await closeDialog(app);
      await toOptimize(app);
      await app.click(await app.findText('[role="radio"]', /^Standard/));
      await app.click(await app.findText('[role="radio"]', /VEXA Recommended/));
      await app.click(await app.findText("button", "Configure optimizer"));
      for (const step of [4, 5, 6]) {
        await app.click(await app.findText("button", "Continue"));
        await app.waitFor(
          `step ${step}`,
          "return document.querySelector('[data-optimize-step]')?.getAttribute('data-optimize-step');",
          (v) => v === String(step),
        );
      }
      await app.click(await app.findText("button", "Run optimizer"));
      await waitForPath(app, "/optimizing");
      await app.waitFor("a second run in the service", `return true;`, () => runs() === 2, slow);
      await runToTheEnd(app, mark);
    });

    // A run switches the optimizer checks off, even ones the user turned on after an earlier run:
    // the next steps of the second run offer to turn them on again, and doing so turns them on.
    test("a second One-Click run leaves the optimizer checks off and its next steps offer to enable them", async () => {
      app = await startGtkApp({ stores });
      await waitForHome(app);
      await waitForPath(app, "/");
      const mark = await markDocument(app);
      await startOneClickRun(app);
      await runToTheEnd(app, mark);
      await nextStep(app, 1);
      await app.click(await app.findText('[role="dialog"] button', "Skip"));
      await nextStep(app, 2);
      await app.click(await app.findText('[role="dialog"] button', "Enable optimizer checks"));
      await nextStep(app, 3);
      await until("the checks on", () => storedScheduler(app!.root)?.enabled === true, app);
      await app.click(await app.findText('[role="dialog"] button', "Back to home"));
      await waitForPath(app, "/");
      await app.waitFor("the dialog closed", "return document.querySelector('.mantine-Modal-overlay') === null;");

      await startOneClickRun(app);
      await app.waitFor(
        "the second run in the service",
        "return true;",
        () => serviceLog(app!.root).split("entering optimizer runner").length - 1 === 2,
        slow,
      );
      await until("the checks off for the run", () => storedScheduler(app!.root)?.enabled === false, app);
      await runToTheEnd(app, mark);
      await nextStep(app, 1);
      await app.click(await app.findText('[role="dialog"] button', "Skip"));
      await nextStep(app, 2);
      await app.findText('[role="dialog"] button', "Enable optimizer checks", slow);
      await app.screenshot(join(resultsDir, "gtk-window-second-run-checks-off.png"));
      expect(
        await app.run<string[]>(
          `return [...document.querySelectorAll('[role="dialog"] button')].map((b) => b.textContent.trim()).filter((t) => t !== "");`,
        ),
      ).toEqual(["Skip", "Enable optimizer checks"]);
      expect(
        await app.run<boolean>(
          `return [...document.querySelectorAll('[role="dialog"] *')].some((e) => e.textContent.trim() === "Optimizer checks are on");`,
        ),
      ).toBe(false);
      const stored = storedScheduler(app.root);
      expect([stored?.enabled, stored?.metadata?.nextDueAt ?? null, stored?.metadata?.pendingDrift]).toEqual([
        false,
        null,
        false,
      ]);

      await app.click(await app.findText('[role="dialog"] button', "Enable optimizer checks"));
      await nextStep(app, 3);
      await until("the checks on again", () => storedScheduler(app!.root)?.enabled === true, app);
    });

    // WebKit ends the WebDriver session when a page under automation loses its web process, so
    // what follows the kill is read from the program's log: the reload, the page loaded again, and
    // the page at work (the Optimize page asks the program for its programs' updates every 5 s).
    test("a window whose web process is killed shows the route it showed again", async () => {
      app = await startGtkApp({ stores });
      await app.waitFor(
        "Home",
        `return document.querySelector('h1[aria-current="page"]')?.textContent?.trim() ?? null;`,
        (v) => v === "Home",
        60000,
      );
      await toOptimize(app);
      const before = webProcesses(app.root);
      expect(before.length).toBeGreaterThan(0);
      for (const pid of before) process.kill(pid, "SIGKILL");

      const route = "vexa-app://localhost/optimize";
      const reloaded = `ERROR [VEXA::shell::gtk] the web process of window main crashed; reloading ${route}`;
      const shown = `INFO [VEXA::shell::gtk] window main shows ${route} again`;
      const asked = "optimizer_action requested: action=update_programs";
      const deadline = Date.now() + 60000;
      for (;;) {
        const log = app.log();
        const at = log.indexOf(shown);
        if (log.includes(reloaded) && at >= 0 && log.indexOf(asked, at) >= 0) break;
        if (Date.now() > deadline) throw new Error(`the window did not show ${route} again:\n${log.slice(-4000)}`);
        await new Promise((r) => setTimeout(r, 100));
      }
      expect(webProcesses(app.root).some((pid) => !before.includes(pid))).toBe(true);
    });
  },
);

describe.skipIf(!trayReady)(
  `the tray of the real VEXA.exe at a desktop panel${trayReady ? "" : ` (skipped: ${gtkMissing}, or status_notifier_host.exe, window_focus.exe or fake_services.exe)`}`,
  { timeout: 300000 },
  () => {
    let app: GtkApp | null = null;
    let stopFake: (() => Promise<void>) | null = null;
    afterEach(async () => {
      const ending = app;
      const fake = stopFake;
      app = null;
      stopFake = null;
      await ending?.close();
      await fake?.();
    });

    test("the main window closed to the tray comes back at Home from the main icon's Open VEXA, and works", async () => {
      app = await startGtkApp({ stores, tray: true });
      await waitForHome(app);
      const panel = app.tray!;
      const commands = (labels: string[]) => labels.includes("Open VEXA") && labels.includes("Quit VEXA");
      await panel.waitForMenu("main_tray_app", commands);

      // "Minimize to tray" on in the settings: the title bar's Minimize then closes the window to the tray.
      await app.click(await app.find('nav[aria-label="VEXA"] a[href="/settings"]'));
      await waitForPath(app, "/settings");
      const toTray = catalogue("en")[ids.settingsMinimizeToTray]!.message;
      const switchOf = `[...document.querySelectorAll('input[role="switch"][aria-labelledby]')].find((i) => document.getElementById(i.getAttribute("aria-labelledby"))?.textContent.trim() === ${JSON.stringify(toTray)})`;
      const track = await app.waitFor<WebElement | null>(
        "the Minimize to tray switch",
        `return ${switchOf}?.closest(".mantine-Switch-root")?.querySelector(".mantine-Switch-track") ?? null;`,
        (v) => v !== null,
      );
      await app.click(track!);
      await app.waitFor("Minimize to tray on", `return ${switchOf}?.checked ?? null;`, (v) => v === true);
      const main = await app.handles();
      expect(main).toHaveLength(1);
      await app.click(await app.find(`button[aria-label="${catalogue("en")[ids.minimize]!.message}"]`));
      await until("the main window closed", async () => (await app!.handles()).length === 0, app);
      await panel.waitForMenu("main_tray_app", commands);

      await panel.choose("main_tray_app", "Open VEXA");
      await app.switchTo(await newWindow(app, main, "the main window again"));
      await waitForHome(app);
      expect(await location(app)).toBe("/");
      await app.screenshot(join(resultsDir, "gtk-window-reopened-from-tray.png"));
      await toOptimize(app);
    });

    test("a panel started after the program takes its tray icons, kept as records until then; their menus answer", async () => {
      app = await startGtkApp({ stores, tray: "later" });
      await waitForHome(app);
      const record = join(app.root, "desktop/trays/main_tray_app.json");
      await until("the main icon kept as a record", () => existsSync(record), app);
      const panel = await app.openPanel();
      await panel.waitForMenu(
        "main_tray_app",
        (labels) => labels.includes("Open VEXA") && labels.includes("Not signed in"),
      );
      expect(existsSync(record)).toBe(false);
      await panel.choose("main_tray_app", "Open VEXA");
      await until("the choice handled", () => app!.log().includes("tray: menu event received: id=open_vexa"), app);
    });

    test("signed in, a left click on the VPN icon shows its menu, whose Open VPN opens the VPN tray window with its page, which closes on its second loss of focus", async () => {
      const fake = await startAccountServices({});
      stopFake = fake.stop;
      const services: AccountServices = fake.services;
      app = await startGtkApp({ stores, tray: true, env: services.env });
      await waitForHome(app);
      const panel = app.tray!;
      // Signed out there is no VPN icon; the sign-in as the browser completes it.
      await panel.waitForMenu("main_tray_app", (labels) => labels.includes("Not signed in"));
      expect((await panel.send<{ items: { id: string }[] }>("items")).items.map((i) => i.id)).not.toContain(
        "vpn_tray_app",
      );
      const opened = openedUrls(app.root).length;
      await app.click(await app.findText('nav[aria-label="VEXA"] button', "Sign in"));
      await until("the sign-in address opened", () => openedUrls(app!.root).length > opened, app);
      await secondStart(app.root, services.env, [
        await followAuthorize(openedUrls(app.root).at(-1)!, services.certificate),
      ]);
      await app.find('[data-account-control="account"]');
      await panel.waitForMenu("vpn_tray_app", (labels) => labels.join("|") === "Open VEXA|Open VPN|Quit VEXA");
      // The sign-in changed the main menu's rows, not its image: one image file per icon.
      await panel.waitForMenu("main_tray_app", (labels) => labels.includes("Open VPN"));
      expect(readdirSync(join(app.root, "desktop/tray-icons")).sort()).toEqual([
        "main_tray_app-1.png",
        "vpn_tray_app-1.png",
      ]);

      // The indicator has no primary action of its own: the panel shows the icon's menu on a left click.
      const click = await panel.send<{ activated: boolean; error?: string }>("activate vpn_tray_app 1880 1050");
      expect(click).toEqual({ activated: false, error: "org.freedesktop.DBus.Error.UnknownMethod" });
      const main = await app.handles();
      await panel.choose("vpn_tray_app", "Open VPN");
      const tray = await newWindow(app, main, "the VPN tray window");
      await app.switchTo(tray);
      await app.findText("h1", catalogue("en")[ids.vpnTrayTitle]!.message);
      expect(await location(app)).toBe("/vpn_tray");
      await app.findText("*", new RegExp(`^${catalogue("en")[ids.vpnTrayChooseServer]!.message}`));
      await app.screenshot(join(resultsDir, "gtk-window-vpn-tray.png"));

      // A click elsewhere (here on the main window) takes the focus from the tray window: the first
      // loss of focus leaves it open, the second closes it.
      const focused = (handle: string) => async () => {
        await app!.switchTo(handle);
        return app!.run<boolean>("return document.hasFocus();");
      };
      const centre = async (handle: string) => {
        await app!.switchTo(handle);
        return app!.run<[number, number]>("return [screenX + outerWidth / 2, screenY + outerHeight / 2];");
      };
      const [mainWindow] = main;
      const atMain = await centre(mainWindow!);
      const atTray = await centre(tray);
      await until("the tray window focused", focused(tray), app);
      await app.focusAt(...atMain);
      await until("the main window focused", focused(mainWindow!), app);
      await app.focusAt(...atTray);
      await until("the tray window focused again", focused(tray), app);
      expect(await app.handles()).toContain(tray);
      await app.focusAt(...atMain);
      await until("the tray window closed", async () => !(await app!.handles()).includes(tray), app);
      expect(await app.handles()).toEqual(main);
    });
  },
);
