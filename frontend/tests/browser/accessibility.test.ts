// Accessibility of every route of the static export against the simulated back-end, in both
// themes: axe-core finds no critical or serious violation and no content outside the landmarks on
// any page, in the first-visit dialogs (the release notes, the disk-usage first scan) or in the
// main dialogs a click away; and the
// keyboard reaches the frame's controls in the order they are laid out. The counts of every
// severity go to test-results/accessibility.json and the figures.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { describe, expect } from "vitest";
import { mainRoutes } from "./mainRoutes";
import { chromiumPath, exportDir, recordFigure, resultsDir, serveExport, test } from "./harness";

const axeSource = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

type Theme = "dark" | "light";
type Impact = "critical" | "serious" | "moderate" | "minor";
interface Violation {
  id: string;
  impact: Impact | null;
  help: string;
  nodes: { target: unknown[]; failureSummary?: string }[];
}

// Each route with what shows it is ready: the frame's routes their heading, the small windows
// their own root element.
const routes: [path: string, ready: string][] = [
  ...mainRoutes.map(([path, name]): [string, string] => [path, `h1[aria-current="page"]:text-is("${name}")`]),
  ["/settings/vpn", `h1[aria-current="page"]:text-is("Software")`],
  ["/404", ':is(h1, h2):text-is("Page Not Found")'],
  ["/vpn_tray", 'h1:text-is("VEXA VPN")'],
  ["/pip_controls", '[data-page="pip-controls"]'],
  ["/graph_overlay", "[data-graph-overlay]"],
];

async function themed(browser: Browser, theme: Theme, releaseNotesSeen = true): Promise<BrowserContext> {
  const context = await browser.newContext({ viewport: { width: 1600, height: 972 }, colorScheme: theme });
  await context.addInitScript(
    ([t, seen]) => {
      if (sessionStorage.getItem("a11y-seeded")) return;
      sessionStorage.setItem("a11y-seeded", "1");
      localStorage.setItem("data-theme", t as string);
      if (seen)
        localStorage.setItem("vexa-store:release_notes", JSON.stringify({ lastSeenVersion: "0.0.0-simulated" }));
      else localStorage.removeItem("vexa-store:release_notes");
    },
    [theme, releaseNotesSeen] as const,
  );
  return context;
}

// Fonts loaded and every finite animation or transition ended (an element fading in is measured
// at its final colours, not half way).
async function settled(page: Page): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity),
  );
  await page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
}

async function audit(page: Page): Promise<Violation[]> {
  await settled(page);
  if (!(await page.evaluate(() => "axe" in globalThis))) await page.addScriptTag({ path: axeSource });
  return page.evaluate(async () => {
    const axe = (
      globalThis as unknown as { axe: { run(c: unknown, o: unknown): Promise<{ violations: Violation[] }> } }
    ).axe;
    const result = await axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => ({ target: n.target, failureSummary: n.failureSummary })),
    }));
  });
}

interface Finding {
  where: string;
  theme: Theme;
  violations: Violation[];
}
const findings: Finding[] = [];

// Beside every critical and serious violation, content outside the landmarks fails too.
const landmarkRules = ["region", "landmark-one-main"];

function blocking(list: Finding[]): string[] {
  return list.flatMap((f) =>
    f.violations
      .filter((v) => v.impact === "critical" || v.impact === "serious" || landmarkRules.includes(v.id))
      .flatMap((v) =>
        v.nodes.map(
          (n) =>
            `${f.theme} ${f.where}: ${v.impact} ${v.id} at ${JSON.stringify(n.target)}: ${n.failureSummary ?? v.help}`,
        ),
      ),
  );
}

function report(): void {
  const counts: Record<Impact, number> = { critical: 0, serious: 0, moderate: 0, minor: 0 };
  for (const f of findings) for (const v of f.violations) if (v.impact) counts[v.impact] += v.nodes.length;
  for (const [impact, n] of Object.entries(counts)) recordFigure(`axe_${impact}_nodes`, n, "nodes");
  mkdirSync(resultsDir, { recursive: true });
  writeFileSync(join(resultsDir, "accessibility.json"), `${JSON.stringify({ counts, findings }, null, 2)}\n`);
}

// One chromium and one server of the export for the whole file: each test opens its own context.
const axeTest = test.extend<{ shared: { browser: Browser; url: string } }>({
  shared: [
    async ({}, use) => {
      if (!existsSync(join(exportDir, "index.html"))) throw new Error("no static export: run `npm run build` first");
      const server = await serveExport();
      const browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox", "--disable-gpu"] });
      try {
        await use({ browser, url: server.url });
      } finally {
        await browser.close();
        await server.close();
      }
    },
    { scope: "file" },
  ],
});

async function inContext<T>(
  browser: Browser,
  theme: Theme,
  releaseNotesSeen: boolean,
  run: (context: BrowserContext) => Promise<T>,
): Promise<T> {
  const context = await themed(browser, theme, releaseNotesSeen);
  try {
    return await run(context);
  } finally {
    await context.close();
  }
}

function record(finding: Finding): void {
  findings.push(finding);
  report();
}

describe("accessibility", () => {
  describe.for(["dark", "light"] as const)("in the %s theme", (theme) => {
    // A loaded machine may take long to show a page: each waits up to a minute.
    axeTest.for(routes)(
      "%s has no critical or serious violation",
      { timeout: 120000 },
      async ([path, ready], { shared }) => {
        const finding = await inContext(shared.browser, theme, true, async (context) => {
          const page = await context.newPage();
          await page.goto(`${shared.url}${path}`);
          await page.locator(ready).first().waitFor({ timeout: 60000 });
          expect(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe(theme);
          return { where: path, theme, violations: await audit(page) };
        });
        record(finding);
        expect(blocking([finding])).toEqual([]);
      },
    );

    axeTest(
      "the first-visit dialogs have no critical or serious violation",
      { timeout: 120000 },
      async ({ shared }) => {
        const mine = await inContext(shared.browser, theme, false, async (context) => {
          const list: Finding[] = [];
          const page = await context.newPage();
          await page.goto(`${shared.url}/`);
          await page.getByRole("dialog", { name: "What’s new in VEXA" }).waitFor();
          list.push({ where: "release notes dialog", theme, violations: await audit(page) });
          await page.getByRole("button", { name: "Got it" }).click();
          await page.getByRole("dialog").waitFor({ state: "hidden" });

          await page.goto(`${shared.url}/health/disk-usage`);
          await page.getByRole("dialog", { name: /^See what/ }).waitFor();
          list.push({ where: "disk-usage first scan dialog", theme, violations: await audit(page) });
          return list;
        });
        mine.forEach(record);
        expect(blocking(mine)).toEqual([]);
      },
    );
  });

  // The main dialogs a click or two away: route, the steps that open it, the dialog's name.
  const dialogs: [path: string, open: (page: Page) => Promise<void>, name: string][] = [
    [
      "/health",
      (page) => page.getByRole("button", { name: /, Health Score .*View breakdown$/ }).click(),
      "Health Score breakdown",
    ],
    [
      "/health/utilities",
      (page) => page.getByRole("button", { name: /^Redistributable Installer/ }).click(),
      "Install Redistributables",
    ],
    [
      "/health/utilities",
      (page) => page.getByRole("button", { name: /^OS Installer Walkthrough/ }).click(),
      "OS Installer Walkthrough",
    ],
    [
      "/optimize",
      async (page) => {
        await page.getByRole("radio", { name: /One-Click/ }).click();
        await page.getByRole("button", { name: "Run VEXA Recommended" }).click();
      },
      "Run optimizer now?",
    ],
  ];
  describe.for(["dark", "light"] as const)("in the %s theme", (theme) => {
    axeTest.for(dialogs)(
      "the dialog of %s has no critical or serious violation",
      { timeout: 120000 },
      async ([path, open, name], { shared }) => {
        const finding = await inContext(shared.browser, theme, true, async (context) => {
          const page = await context.newPage();
          await page.goto(`${shared.url}${path}`);
          await page.locator('h1[aria-current="page"]').waitFor({ timeout: 60000 });
          await open(page);
          await page.getByRole("dialog", { name }).waitFor();
          return { where: `${name} dialog`, theme, violations: await audit(page) };
        });
        record(finding);
        expect(blocking([finding])).toEqual([]);
      },
    );
  });

  // Each Tab stop of a page from the top: the frame's area it is in, and its box in the
  // coordinates of the content (the scroll of its containers added back).
  interface Stop {
    area: number;
    name: string;
    top: number;
    bottom: number;
    left: number;
    right: number;
    shown: boolean;
  }
  const areas = ["title bar", "sidebar", "header", "page"];
  async function tabStops(page: Page): Promise<Stop[]> {
    const stops: Stop[] = [];
    let first: string | null = null;
    for (let i = 0; i < 150; i++) {
      await page.keyboard.press("Tab");
      const stop = await page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null;
        if (!el || el === document.body) return null;
        let dx = 0;
        let dy = 0;
        for (let p = el.parentElement; p; p = p.parentElement) {
          dx += p.scrollLeft;
          dy += p.scrollTop;
        }
        const r = el.getBoundingClientRect();
        const area = el.closest('nav[aria-label="VEXA"]')
          ? 1
          : el.closest("main > header")
            ? 2
            : el.closest("main")
              ? 3
              : 0;
        if (!el.dataset.tabStop) el.dataset.tabStop = String(document.querySelectorAll("[data-tab-stop]").length);
        return {
          key: el.dataset.tabStop,
          area,
          name: `${el.tagName.toLowerCase()} "${(el.getAttribute("aria-label") ?? el.textContent ?? "").trim().slice(0, 40)}"`,
          top: r.top + dy,
          bottom: r.bottom + dy,
          left: r.left + dx,
          right: r.right + dx,
          // A switch, check box or radio draws itself over its transparent input.
          shown: (() => {
            const box = el.matches('input[type="checkbox"], input[type="radio"]') ? el.parentElement! : el;
            const b = box.getBoundingClientRect();
            return (
              b.width > 0 &&
              b.height > 0 &&
              box.checkVisibility({ opacityProperty: true, visibilityProperty: true }) &&
              !el.closest('[aria-hidden="true"]')
            );
          })(),
        };
      });
      if (!stop) continue;
      if (stop.key === first) break;
      first ??= stop.key;
      stops.push(stop);
    }
    return stops;
  }

  const walked = mainRoutes.filter(([p]) =>
    ["/", "/health", "/my-pc/cpu", "/optimize", "/live-boost", "/settings/customization"].includes(p),
  );
  axeTest.for(walked)(
    "the keyboard walks %s in the order it is laid out",
    { timeout: 120000 },
    async ([path, name], { shared }) => {
      const faults: string[] = [];
      await inContext(shared.browser, "dark", true, async (context) => {
        const page = await context.newPage();
        await page.goto(`${shared.url}${path}`);
        await page.locator(`h1[aria-current="page"]:text-is("${name}")`).waitFor();
        await settled(page);
        const stops = await tabStops(page);
        expect(stops.filter((s) => s.area === 1).length, `${path}: stops in the sidebar`).toBeGreaterThan(5);
        expect(stops.filter((s) => s.area === 3).length, `${path}: stops in the page`).toBeGreaterThan(0);
        stops.forEach((s, i) => {
          if (!s.shown) faults.push(`${path}: focus on ${s.name}, which is not shown`);
          const before = stops[i - 1];
          if (!before) return;
          if (s.area < before.area)
            faults.push(`${path}: ${areas[before.area]} ${before.name} then back to ${areas[s.area]} ${s.name}`);
          // Within an area the next stop is never wholly above the one before unless it starts a
          // column to its right.
          else if (s.area === before.area && s.bottom <= before.top && s.left < before.right)
            faults.push(`${path}: ${before.name} then ${s.name} above it`);
        });
      });
      expect(faults).toEqual([]);
    },
  );
});
