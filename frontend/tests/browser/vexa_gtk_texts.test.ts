// The texts of the real VEXA.exe's own WebKitGTK window at its minimum size, and at the narrowest
// size of the wide layout (where Home's tiles and links stand four to a row), in each of the nine
// languages: every main route's texts fit their boxes (measured in the window, with the fonts and
// the layout engine the user's window has), and each page shows its figures in one digit form.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { gtkMissing, gtkReady, startGtkApp, type GtkApp } from "./gtkWindow";
import { repoDir, resultsDir } from "./harness";
import { mainRoutes } from "./mainRoutes";
import { findTextOverflows } from "./textOverflow";
import { languages } from "../../src/shell/i18n/catalogue";

const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";
// The release notes of this version count as seen: their dialog would cover the pages.
const stores = { release_notes: { lastSeenVersion: version } };

// The program sizes its main window by the screen: on a 900x700 screen it opens at its minimum
// size (its window entry's 900x700); on a 1000-pixel-wide one at 950, just past the width where
// the pages' narrow layout ends.
const sizes = [
  { name: "minimum", screen: { width: 900, height: 700 }, window: { width: 900, height: 700 } },
  { name: "narrowest wide layout", screen: { width: 1000, height: 700 }, window: { width: 950, height: 700 } },
];

// Digits of other forms than 0-9: Arabic-Indic, Extended Arabic-Indic, Devanagari, full width.
const otherDigits = /[\u0660-\u0669\u06f0-\u06f9\u0966-\u096f\uff10-\uff19]/g;

const bridgeCall = (app: GtkApp, cmd: string, args: object) =>
  app.run(`return globalThis.__VEXA_BRIDGE__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)});`);

// A route loaded anew, settled: its heading shown, the fonts in, no placeholder standing in for
// content still loading (a dialog waiting for a choice may keep the page behind it loading).
async function open(app: GtkApp, path: string, code: string): Promise<void> {
  await app.run(`location.assign(${JSON.stringify(path)});`);
  await app.waitFor(
    `${path} settled in ${code}`,
    `return location.pathname.replace(/\\/$/, "") === ${JSON.stringify(path.replace(/\/$/, ""))} &&
       document.readyState === "complete" && document.documentElement.lang === ${JSON.stringify(code)} &&
       document.querySelector('h1[aria-current="page"]') !== null && document.fonts.status === "loaded" &&
       (document.querySelector('.mantine-Skeleton-root[data-visible="true"], [data-loading]') === null ||
        document.querySelector('[role="dialog"]') !== null);`,
    (v) => v === true,
    60000,
  );
}

// The overflows still there after the page has drawn frames for up to 3 s (none as soon as a
// frame shows none): content arriving after the placeholders may still move.
async function lastingOverflows(app: GtkApp): Promise<string[]> {
  const find = `return (${findTextOverflows.toString()})();`;
  const end = Date.now() + 3000;
  let faults = await app.run<string[]>(find);
  while (faults.length > 0 && Date.now() < end) {
    await app.run("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    faults = await app.run<string[]>(find);
  }
  return faults;
}

describe.skipIf(!gtkReady).for(sizes)(
  `texts in the real VEXA.exe's WebKitGTK window at its $name size${gtkReady ? "" : ` (skipped: ${gtkMissing})`}`,
  { timeout: 600000 },
  ({ name: sizeName, screen, window: size }) => {
    let app: GtkApp | null = null;
    beforeAll(async () => {
      app = await startGtkApp({ stores, screen });
      await app
        .waitFor(
          "Home",
          `return document.querySelector('h1[aria-current="page"]')?.textContent?.trim() ?? null;`,
          (v) => v === "Home",
          180000,
        )
        .catch(async (e: unknown) => {
          await app!.screenshot(join(resultsDir, "gtk-texts-failed-start.png"));
          throw e;
        });
      await app.waitFor(
        `the window at ${size.width}x${size.height}`,
        "return [innerWidth, innerHeight];",
        (v: number[]) => v[0] === size.width && v[1] === size.height,
      );
    }, 300000);
    afterAll(async () => {
      const ending = app;
      app = null;
      await ending?.close();
    }, 120000);

    test.for(languages.map((l) => [l.code, l.name] as const))(
      "%s: every main route, its texts whole and its figures in one digit form",
      async ([code, name]) => {
        const window = app!;
        await bridgeCall(window, "set_value", { key: "language", value: name });
        const cut: string[] = [];
        const digits: string[] = [];
        for (const [path] of mainRoutes) {
          await open(window, path, code);
          expect(await window.run("return [innerWidth, innerHeight];")).toEqual([size.width, size.height]);
          for (const fault of await lastingOverflows(window)) cut.push(`${path}: ${fault}`);
          const text = await window.run<string>("return document.body.innerText;");
          const other = [...new Set(text.match(otherDigits) ?? [])];
          if (other.length > 0) digits.push(`${path}: ${other.join("")} beside 0-9`);
          if (path === "/" || path === "/my-pc")
            await window.screenshot(
              join(resultsDir, `gtk-texts-${size.width}-${code}${path === "/" ? "-home" : "-my-pc"}.png`),
            );
        }
        expect({ size: sizeName, cut, digits }).toEqual({ size: sizeName, cut: [], digits: [] });
      },
    );
  },
);
