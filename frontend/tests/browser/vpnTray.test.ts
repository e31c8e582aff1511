// The VPN tray window on the static export against the simulated back-end, at its own 300x460:
// the automatic choice, connecting and disconnecting with the switch, the list with Escape and a
// city chosen, the traffic bars, the tools, a failing list load, screenshots in both themes, and
// the paint figures of the list and of a bar tick.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { seededPage } from "./liveBoostSteps";

const option = (key: string) => `vexa-simulated-backend:option:${key}`;
const settled = (page: Page) =>
  page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(null)))));
const field = (page: Page, name: string) => page.locator(`[data-field="${name}"]`).first();
const groupsSent = (page: Page, command: string) =>
  page.evaluate(
    (k) => (JSON.parse(localStorage.getItem(k) ?? "[]") as { id: number }[]).map((g) => g.id),
    `vexa-simulated-backend:vpn:${command}`,
  );

const tallestBar = (page: Page) => () =>
  page
    .locator("[data-bars] > div")
    .evaluateAll((els) => Math.max(...els.map((e) => parseFloat((e as HTMLElement).style.height))));

async function openTray(
  browser: Browser,
  url: string,
  search: string,
  seed: Record<string, unknown> = {},
  colorScheme: "dark" | "light" = "dark",
) {
  const context = await browser.newContext({ viewport: { width: 300, height: 460 }, colorScheme });
  const page = await seededPage(context, `${url}/vpn_tray?${search}`, {
    "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
    ...seed,
  });
  await page.getByRole("heading", { name: "VEXA VPN" }).waitFor();
  return { context, page };
}

describe("VPN tray window", () => {
  test("automatic choice, the switch connects and disconnects, Escape closes the list, a city chosen switches once", async ({
    browser,
    exportServer,
  }) => {
    const { context, page } = await openTray(browser, exportServer.url, "mock_auth=signed_in&mock_vpn=pinged", {
      [option("vpnSelectAutomatic")]: true,
    });
    try {
      await expect.poll(() => field(page, "chooser-ping").textContent()).toBe("11ms");
      expect(await field(page, "chooser-title").textContent()).toBe("Automatic");
      expect(await field(page, "chooser-subtitle").textContent()).toBe("Best latency");
      expect(await page.getByRole("button", { name: "Auto", exact: true }).getAttribute("aria-pressed")).toBe("true");
      // The window never scrolls.
      expect(await page.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight)).toBe(true);

      const toggle = page.getByRole("switch", { name: "Toggle VPN connection" });
      await toggle.click({ force: true });
      await expect.poll(() => field(page, "second-line").textContent()).toBe("Protected");
      expect(await toggle.isChecked()).toBe(true);
      expect(await groupsSent(page, "enable_vpn")).toEqual([21]);

      const chooser = page.getByRole("button", { name: "Choose server" });
      await chooser.click();
      const list = page.locator("[data-tray-list]");
      await list.getByRole("button", { name: "Favorite Paris" }).waitFor();
      expect(await page.locator("[data-field=downloaded]").count()).toBe(0);
      await page.keyboard.press("Escape");
      await expect.poll(() => list.count()).toBe(0);
      expect(await chooser.evaluate((el) => el === document.activeElement)).toBe(true);

      await chooser.press("Enter");
      await list.locator("[data-group='12'] button").last().click();
      await expect.poll(() => groupsSent(page, "switch_vpn")).toEqual([12]);
      await expect.poll(() => field(page, "chooser-title").textContent()).toBe("Dallas");

      await expect.poll(() => field(page, "status").textContent()).toBe("Connected");
      await toggle.click({ force: true });
      await expect.poll(() => field(page, "second-line").textContent()).toBe("Not protected");
    } finally {
      await context.close();
    }
  });

  test("traffic: bars rise while connected and outlive the list; the address strip masks and copies", async ({
    browser,
    exportServer,
  }) => {
    const { context, page } = await openTray(
      browser,
      exportServer.url,
      "mock_auth=signed_in&mock_vpn=connected,pinged",
    );
    try {
      await expect.poll(() => field(page, "downloaded").textContent(), { timeout: 15000 }).toMatch(/ MB$/);
      await expect.poll(tallestBar(page), { timeout: 15000 }).toBe(100);
      // The bars outlive the list opened over them.
      await page.getByRole("button", { name: "Choose server" }).click();
      await page.locator("[data-tray-list] [data-group]").first().waitFor();
      await page.keyboard.press("Escape");
      expect(await tallestBar(page)()).toBe(100);
      expect(await field(page, "address").textContent()).toBe("203.0.113.25");
      await page.getByRole("button", { name: "Hide IP" }).click();
      expect(await field(page, "address").textContent()).toBe("••••••••");
    } finally {
      await context.close();
    }
  });

  test("a failing list load shows its text with Retry; Settings opens the main window on the VPN settings", async ({
    browser,
    exportServer,
  }) => {
    const { context, page } = await openTray(browser, exportServer.url, "mock_auth=signed_in&mock_vpn=remote_failure");
    try {
      const alert = page.getByRole("alert").filter({ hasText: "Retry" });
      await alert.getByRole("button", { name: "Retry" }).waitFor();
      expect(await alert.textContent()).toContain("Failed to connect to VPN servers");
      await page.getByRole("button", { name: "Settings" }).click();
      await page.waitForURL(/\/settings\/vpn/);
    } finally {
      await context.close();
    }
  });

  test("screenshots at 300x460 in both themes: connected, list open", async ({ browser, exportServer }) => {
    mkdirSync(resultsDir, { recursive: true });
    for (const scheme of ["dark", "light"] as const) {
      const theme = scheme === "light" ? { "data-theme": "light" } : {};
      const seed = { ...theme, [option("selectedVpnServer")]: 21 };
      const { context, page } = await openTray(
        browser,
        exportServer.url,
        "mock_auth=signed_in&mock_vpn=connected,pinged",
        seed,
        scheme,
      );
      try {
        await expect.poll(tallestBar(page), { timeout: 15000 }).toBe(100);
        await settled(page);
        await page.screenshot({ path: join(resultsDir, `vpn-tray-connected-${scheme}-300x460.png`) });
        await page.getByRole("button", { name: "Choose server" }).click();
        await page.locator("[data-tray-list] [data-group]").first().waitFor();
        await settled(page);
        await page.screenshot({ path: join(resultsDir, `vpn-tray-list-${scheme}-300x460.png`) });
      } finally {
        await context.close();
      }
    }
  });
  test("figures: the list of 60 countries painted after the list answer; one bar tick painted", async ({
    browser,
    exportServer,
  }) => {
    const context = await browser.newContext({ viewport: { width: 300, height: 460 } });
    // Every change of the bars, from the start of the work that made it to the end of the frame
    // that paints it. A change made inside a frame callback is painted by that frame (a message
    // posted from there arrives once it is painted) and is timed from that callback's start; a
    // change made in any other task waits for the next frame, and is timed from the change.
    await context.addInitScript(() => {
      globalThis.__VEXA_BRIDGE_MARKS__ = [];
      const w = window as unknown as { __tickPaints: number[]; __tickWork: number[] };
      w.__tickPaints = [];
      w.__tickWork = [];
      const painted = new MessageChannel();
      const started: number[] = [];
      painted.port1.onmessage = () => w.__tickPaints.push(performance.now() - started.shift()!);
      const original = window.requestAnimationFrame.bind(window);
      const barsChanged = (records: MutationRecord[]) =>
        records.some((r) => (r.target as Element).parentElement?.hasAttribute("data-bars"));
      const observer = new MutationObserver((records) => {
        if (!barsChanged(records)) return;
        started.push(performance.now());
        w.__tickWork.push(0);
        original(() => painted.port2.postMessage(null));
      });
      observer.observe(document, { subtree: true, attributes: true, attributeFilter: ["style"] });
      window.requestAnimationFrame = (callback) =>
        original((time) => {
          const start = performance.now();
          try {
            callback(time);
          } finally {
            if (barsChanged(observer.takeRecords())) {
              started.push(start);
              w.__tickWork.push(performance.now() - start);
              painted.port2.postMessage(null);
            }
          }
        });
    });
    const fail = "vexa-simulated-backend:fail:load_server_list";
    const page = await seededPage(
      context,
      `${exportServer.url}/vpn_tray?mock_auth=signed_in&mock_vpn_servers=60&mock_vpn=connected`,
      {
        "vexa-store:release_notes": { lastSeenVersion: "0.0.0-simulated" },
        [fail]: "remote_failure",
        [option("vpnServerRefreshInterval")]: 0,
      },
    );
    try {
      // The list opened over a failed load; Retry answers with 60 countries.
      await page.getByRole("alert").getByRole("button", { name: "Retry" }).waitFor();
      await page.getByRole("button", { name: "Choose server" }).click();
      await page.locator("[data-tray-list]").waitFor();
      await page.evaluate((key) => localStorage.removeItem(key), fail);
      const listPaint = await page.evaluate(async () => {
        const retry = [...document.querySelectorAll("button")].find((b) => b.textContent === "Retry")!;
        retry.click();
        const painted = await new Promise<number>((r) => {
          const check = () =>
            document.querySelector("[data-tray-list] [data-group]")
              ? r(performance.now())
              : requestAnimationFrame(check);
          requestAnimationFrame(check);
        });
        const answer = (globalThis.__VEXA_BRIDGE_MARKS__ ?? [])
          .filter((m) => m.kind === "reply" && m.name === "load_server_list")
          .at(-1)!;
        return painted - answer.at;
      });
      expect(await page.locator("[data-tray-list] [data-group]").count()).toBe(120);
      recordFigure(
        "vpn tray: list of 60 countries painted after load_server_list",
        Math.round(listPaint),
        "ms (goal <= 100)",
      );

      // Closed list: the traffic strip ticks; the median of ten ticks after the first.
      await page.keyboard.press("Escape");
      await page.locator("[data-bars]").waitFor();
      const paints = () => page.evaluate(() => (window as unknown as { __tickPaints: number[] }).__tickPaints.length);
      const from = await paints();
      await expect.poll(paints, { timeout: 30000 }).toBeGreaterThanOrEqual(from + 11);
      const ticks = await page.evaluate((n) => {
        const w = window as unknown as { __tickPaints: number[]; __tickWork: number[] };
        return { paints: w.__tickPaints.slice(n + 1), work: w.__tickWork.slice(n + 1) };
      }, from);
      const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
      recordFigure(
        "vpn tray: one bar tick painted (median of ten)",
        Math.round(median(ticks.paints) * 10) / 10,
        "ms (goal <= 8)",
      );
      recordFigure(
        "vpn tray: one bar tick, its own work to its rendered bars (median of ten)",
        Math.round(median(ticks.work) * 10) / 10,
        "ms",
      );
    } finally {
      await context.close();
    }
  });
});
