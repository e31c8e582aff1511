// The static export against the simulated back-end.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";

const loadFailure = "Failed to load options, falling back to defaults. Please contact support for more information.";

describe("static export", () => {
  test("home at 1600x972 renders and is saved as a screenshot", async ({ context, exportServer }) => {
    const page = await context.newPage();
    const started = Date.now();
    await page.goto(`${exportServer.url}/`);
    await page.getByRole("heading", { name: "Home" }).waitFor();
    recordFigure("home_first_heading_ms", Date.now() - started, "ms");
    expect(await page.title()).toBe("VEXA");
    expect(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe("dark");
    mkdirSync(resultsDir, { recursive: true });
    await page.screenshot({ path: join(resultsDir, "home-1600x972.png") });
  });

  test("a failing load_options emits error_event with the text and keeps the defaults", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.addInitScript(() => {
      localStorage.setItem("vexa-simulated-backend:option:captureSound", JSON.stringify("nessuno"));
    });
    // error_event reaches other windows through the simulated back-end; listen from a second tab.
    const other = await context.newPage();
    await other.goto(`${exportServer.url}/ci-lingui`);
    const seen = other.evaluate(
      () =>
        new Promise<unknown>((resolve) => {
          addEventListener("storage", (e) => {
            if (
              e.key === "vexa-simulated-backend:event" &&
              e.newValue &&
              JSON.parse(e.newValue).event === "error_event"
            )
              resolve(JSON.parse(e.newValue).payload);
          });
        }),
    );
    await page.goto(`${exportServer.url}/?mock_load_options_error=1`);
    expect(await seen).toBe(loadFailure);
    // No language was activated, so the catalogue-dependent content stays unrendered.
    expect(await page.getByRole("heading", { name: "Home" }).count()).toBe(0);
    const log = await page.evaluate(
      () => (globalThis as { __VEXA_SIMULATED__?: { log: string[] } }).__VEXA_SIMULATED__?.log,
    );
    expect(log).toContain("OptionsContext initialization failed: simulated option database failure");
  });

  test("an unknown command rejects naming it", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await page.goto(`${exportServer.url}/`);
    await page.getByRole("heading", { name: "Home" }).waitFor();
    const error = await page.evaluate(async () => {
      const sim = (globalThis as { __VEXA_SIMULATED__?: { invoke(c: string, a: object): Promise<unknown> } })
        .__VEXA_SIMULATED__!;
      return sim.invoke("no_such_command", {}).then(
        () => "resolved",
        (e: Error) => e.message,
      );
    });
    expect(error).toContain("no_such_command");
  });

  test("a language chosen in the main window switches the VPN tray to right to left and back", async ({
    context,
    exportServer,
  }) => {
    const main = await context.newPage();
    await main.goto(`${exportServer.url}/`);
    await main.getByRole("heading", { name: "Home" }).waitFor();
    const tray = await context.newPage();
    await tray.goto(`${exportServer.url}/vpn_tray`);
    // The tray follows option changes once its option store has loaded.
    await tray.getByRole("heading", { name: "VEXA VPN" }).waitFor();
    const write = (language: string) =>
      main.evaluate((value) => {
        const sim = (globalThis as { __VEXA_SIMULATED__?: { invoke(c: string, a: object): Promise<unknown> } })
          .__VEXA_SIMULATED__!;
        return sim.invoke("set_value", { key: "language", value });
      }, language);
    await write("العربية");
    await tray.waitForFunction(() => document.documentElement.lang === "ar" && document.documentElement.dir === "rtl");
    await main.waitForFunction(() => document.documentElement.dir === "rtl");
    await write("English");
    await tray.waitForFunction(() => document.documentElement.lang === "en" && document.documentElement.dir === "ltr");
  });

  test("the main window reveals itself through prepare_main_window then reveal_main_window", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.addInitScript(() => {
      globalThis.__VEXA_MAIN_WINDOW_GENERATION__ = 1;
    });
    await page.goto(`${exportServer.url}/`);
    await page.getByRole("heading", { name: "Home" }).waitFor();
    // Outside the shell the window layer is the simulated main window; the reveal still runs.
    const marks = await page.evaluate(() => (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).map((m) => m.name));
    const prepare = marks.indexOf("prepare_main_window");
    expect(prepare).toBeGreaterThanOrEqual(0);
    expect(marks.indexOf("reveal_main_window")).toBeGreaterThan(prepare);
    // pipTray is off by default: the picture-in-picture tray is stopped once capabilities are ready.
    await expect
      .poll(() => page.evaluate(() => (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).map((m) => m.name)))
      .toContain("stop_tray_app");
  });

  test("a reload keeps the body hidden until the start-up gate opens; small windows are never gated", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.goto(`${exportServer.url}/`);
    await page.getByRole("heading", { name: "Home" }).waitFor();
    expect(await page.evaluate(() => document.documentElement.hasAttribute("data-vexa-startup-pending"))).toBe(false);
    await page.evaluate(() => {
      // Records the marker as the reloaded document's head script leaves it.
      sessionStorage.setItem("probe", "1");
    });
    await page.addInitScript(() => {
      if (sessionStorage.getItem("probe"))
        document.addEventListener("DOMContentLoaded", () => {
          sessionStorage.setItem(
            "markerAtLoad",
            String(document.documentElement.hasAttribute("data-vexa-startup-pending")),
          );
        });
    });
    await page.reload();
    await page.waitForFunction(() => !document.documentElement.hasAttribute("data-vexa-startup-pending"));
    expect(await page.evaluate(() => sessionStorage.getItem("markerAtLoad"))).toBe("true");
    await page.getByRole("heading", { name: "Home" }).waitFor();

    const tray = await context.newPage();
    await tray.goto(`${exportServer.url}/vpn_tray`);
    await tray.reload();
    expect(await tray.evaluate(() => document.documentElement.hasAttribute("data-vexa-startup-pending"))).toBe(false);
  });

  test("thrown errors and unhandled rejections reach the log", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await page.goto(`${exportServer.url}/`);
    await page.getByRole("heading", { name: "Home" }).waitFor();
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error("page fault");
      });
      void Promise.reject({ code: 7 });
    });
    const logged = () =>
      page.evaluate(() =>
        ((globalThis as { __VEXA_SIMULATED__?: { log: string[] } }).__VEXA_SIMULATED__?.log ?? []).join(""),
      );
    await expect.poll(logged).toContain("Runtime Error:\nMessage: Uncaught Error: page fault\n");
    await expect.poll(logged).toContain('Unhandled Promise Rejection:\nReason: {\n  "code": 7\n}\n');
  });

  test("a rendering failure shows the fallback and logs the error", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await page.goto(`${exportServer.url}/?mock_render_error=1`);
    await page.getByRole("heading", { name: "Something went wrong, please contact support" }).waitFor();
    await page.getByText("If this keeps happening, export debug info and send it to support.").waitFor();
    await page.getByRole("button", { name: "Export debug info" }).click();
    const log = await page.evaluate(
      () => (globalThis as { __VEXA_SIMULATED__?: { log: string[] } }).__VEXA_SIMULATED__?.log ?? [],
    );
    expect(
      log.some((l) => l.startsWith("Error: Error - simulated rendering failure\n") && l.includes("Component Stack:")),
    ).toBe(true);
    const menu = await page.evaluate(() =>
      document.body.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })),
    );
    expect(menu).toBe(false);
  });

  test("the head bootstrap applies defaults and stored theme attributes before the page runs", async ({
    browser,
    exportServer,
  }) => {
    const attributes = async (colorScheme: "light" | "dark", stored: Record<string, string>, breakStorage = false) => {
      const context = await browser.newContext({ colorScheme });
      const page = await context.newPage();
      const errors: string[] = [];
      page.on("console", (m) => errors.push(m.text()));
      await page.addInitScript(
        ([items, broken]) => {
          for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
          if (broken)
            Storage.prototype.getItem = () => {
              throw new Error("storage unavailable");
            };
        },
        [stored, breakStorage] as const,
      );
      // The catalogue check page has no theme synchronisation of its own.
      await page.goto(`${exportServer.url}/ci-lingui`);
      const got = await page.evaluate(() =>
        Object.fromEntries(
          ["theme", "border", "scaling", "viz-style"].map((k) => [
            k,
            document.documentElement.getAttribute(`data-${k}`),
          ]),
        ),
      );
      await context.close();
      return { got, errors };
    };
    expect((await attributes("dark", {})).got).toEqual({
      theme: "dark",
      border: "playful",
      scaling: "100",
      "viz-style": "gradient",
    });
    expect(
      (await attributes("light", { "data-theme": "system", "data-border": "rounded", "data-scaling": "" })).got,
    ).toEqual({
      theme: "light",
      border: "rounded",
      scaling: "100",
      "viz-style": "gradient",
    });
    const broken = await attributes("light", { "data-theme": "light" }, true);
    expect(broken.got.theme).toBe("dark");
    expect(broken.errors.some((e) => e.startsWith("Failed to initialize theme:"))).toBe(true);
  });

  test("the page's first service connection shows no toast; a reconnection shows one", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.goto(`${exportServer.url}/`);
    await page.getByRole("heading", { name: "Home" }).waitFor();
    const banner = page.getByText("Service Disconnected - Reconnecting...");
    expect(await banner.count()).toBe(0);
    const toasts = page.getByText("Service connected", { exact: true });
    expect(await toasts.count()).toBe(0);
    const connection = (connected: boolean) =>
      page.evaluate((c) => {
        const sim = (globalThis as { __VEXA_SIMULATED__?: { emit(e: string, p: unknown, t: null): void } })
          .__VEXA_SIMULATED__!;
        sim.emit("service_connection_changed", { connected: c }, null);
      }, connected);
    await connection(false);
    await banner.waitFor();
    await connection(true);
    await connection(false);
    await connection(true);
    await toasts.first().waitFor();
    expect(await toasts.count()).toBe(1);
  });

  test("another window's theme choice reaches this one through local storage", async ({ context, exportServer }) => {
    const main = await context.newPage();
    await main.goto(`${exportServer.url}/`);
    await main.getByRole("heading", { name: "Home" }).waitFor();
    const other = await context.newPage();
    await other.goto(`${exportServer.url}/ci-lingui`);
    await other.evaluate(() => localStorage.setItem("data-theme", "light"));
    await main.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "light");
    await other.evaluate(() => localStorage.removeItem("data-theme"));
    // Removed: back to "system", which is dark in this browser.
    await main.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
  });
});
