// The build checks: route sizes against their budgets, and catalogue completeness.
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, test } from "vitest";
import { catalogueFaults, compileCatalogue, literalCountFaults } from "./catalogues.mjs";
import { circles, directionFaults, folderLayers, importGraph, layerFaults } from "./import-circles.mjs";
import { check, measure, pageScripts } from "./route-size.mjs";

// Every export made here is removed when the file's tests end.
const exportsMade = [];
afterAll(() => exportsMade.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

function exportWith(files) {
  const dir = mkdtempSync(join(tmpdir(), "route-size-"));
  exportsMade.push(dir);
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(dir, path, ".."), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

describe("route-size check", () => {
  // Random text so brotli cannot shrink it much.
  const noise = (n) => Array.from({ length: n }, (_, i) => ((i * 7919) % 9973).toString(36)).join(";");
  const out = exportWith({
    "index.html": '<script src="/_next/a.js"></script>',
    "vpn.html": '<script src="/_next/a.js"></script><script src="/_next/b.js"></script>',
    "my-pc/cpu.html": '<script src="/_next/a.js"></script>',
    "_next/a.js": noise(2000),
    "_next/b.js": noise(3000),
    "_next/lazy.js": noise(100),
  });
  const sizes = measure(out);

  test("a route counts only what it loads beyond the home page; unloaded chunks are lazy", () => {
    expect(sizes.routes.get("/my-pc/cpu")).toBe(0);
    expect(sizes.routes.get("/vpn")).toBeGreaterThan(0);
    expect([...sizes.lazy.keys()]).toEqual(["/_next/lazy.js"]);
  });

  test("a budget line below its route's size fails, naming the route", () => {
    const vpn = sizes.routes.get("/vpn");
    const { faults } = check(sizes, { "/": 1e9, "*": 1e9, lazy: 1e9, "/vpn": vpn - 1 });
    expect(faults).toEqual([`route /vpn: ${vpn} brotli bytes of JavaScript over its budget of ${vpn - 1}`]);
    expect(check(sizes, { "/": 1e9, "*": 1e9, lazy: 1e9, "/vpn": vpn }).faults).toEqual([]);
  });
});

test("an own-chunks line counts only what no other route loads", () => {
  const dir = exportWith({
    "index.html": '<script src="/_next/a.js"></script><script src="/_next/home.js"></script>',
    "vpn.html": '<script src="/_next/a.js"></script>',
    "_next/a.js": "a".repeat(10),
    "_next/home.js": Array.from({ length: 500 }, (_, i) => ((i * 7919) % 9973).toString(36)).join(";"),
  });
  const sizes = measure(dir);
  const home = sizes.own.get("/");
  expect(home).toBeGreaterThan(0);
  expect(sizes.own.get("/vpn")).toBe(0);
  expect(check(sizes, { "own:/": home - 1 }).faults).toEqual([
    `own:/: ${home} brotli bytes of the route's own chunks over its budget of ${home - 1}`,
  ]);
});

test("a page loads its scripts and script preloads, never a nomodule script", () => {
  const html = [
    '<script src="/_next/a.js" async=""></script>',
    '<script src="/_next/polyfills.js" noModule=""></script>',
    '<link rel="preload" as="script" fetchPriority="low" href="/_next/split.js"/>',
    '<link rel="preload" href="/_next/other.js" as="script" fetchPriority="low"/>',
    '<link rel="preload" href="/fonts/a.woff2" as="font"/>',
    '<link rel="stylesheet" href="/_next/a.css"/>',
    "<script>inline()</script>",
  ].join("");
  expect([...pageScripts(html)]).toEqual(["/_next/a.js", "/_next/split.js", "/_next/other.js"]);
});

test("a total line counts everything the route loads, the home page's share included", () => {
  const dir = exportWith({
    "index.html": '<script src="/_next/a.js"></script>',
    "graph.html": '<script src="/_next/a.js"></script><link rel="preload" as="script" href="/_next/g.js"/>',
    "_next/a.js": Array.from({ length: 500 }, (_, i) => ((i * 7919) % 9973).toString(36)).join(";"),
    "_next/g.js": Array.from({ length: 300 }, (_, i) => ((i * 104729) % 9973).toString(36)).join(";"),
  });
  const sizes = measure(dir);
  const total = sizes.total.get("/graph");
  expect(total).toBe(sizes.total.get("/") + sizes.routes.get("/graph"));
  expect(sizes.lazy.size).toBe(0);
  expect(check(sizes, { "total:/graph": total - 1 }).faults).toEqual([
    `total:/graph: ${total} brotli bytes of everything the route loads over its budget of ${total - 1}`,
  ]);
  expect(check(sizes, { "total:/graph": total }).faults).toEqual([]);
});

describe("catalogue check", () => {
  const plural = "{count, plural, one {# game} other {# games}}";
  const english = new Map([
    ["name", "VEXA"],
    ["greet", "Hello {user}, <0>open</0> the <1/> page"],
    ["games", plural],
    ["every", "{hours, plural, =1 {Every hour} one {Every # hour} other {Every # hours}}"],
    ["plain", "Restore point"],
  ]);
  const translated = (entries) =>
    Object.fromEntries([...english].map(([id, text]) => [id, { message: entries[id] ?? text, copied: false }]));
  const de = {
    name: "VEXA",
    greet: "Hallo {user}, <0>öffne</0> die Seite <1/>",
    games: "{count, plural, one {# Spiel} other {# Spiele}}",
    every: "{hours, plural, =1 {Stündlich} one {Alle # Stunde} other {Alle # Stunden}}",
    plain: "Wiederherstellungspunkt",
  };
  const identical = { name: { english: "VEXA", reason: "product name" } };

  test("a catalogue lacking an id fails naming it", () => {
    expect(catalogueFaults("fr", {}, new Map([["abc123", "Home"]])).faults).toEqual(["fr: missing id abc123"]);
  });

  test("a complete, faithful translation passes", () => {
    expect(catalogueFaults("de", translated(de), english, identical)).toEqual({ faults: [], copies: 0, stale: [] });
  });

  test.each([
    [
      "a placeholder renamed",
      "greet",
      "Hallo {name}, <0>öffne</0> die Seite <1/>",
      "de: id greet has the placeholders name, English user",
    ],
    [
      "a placeholder dropped",
      "greet",
      "Hallo, <0>öffne</0> die Seite <1/>",
      "de: id greet has the placeholders none, English user",
    ],
    [
      "a tag dropped",
      "greet",
      "Hallo {user}, öffne die Seite <1/>",
      "de: id greet has the element tags <1/>, English </0> <0> <1/>",
    ],
    [
      "a tag renumbered",
      "greet",
      "Hallo {user}, <0>öffne</0> die Seite <2/>",
      "de: id greet has the element tags </0> <0> <2/>, English </0> <0> <1/>",
    ],
    [
      "the plural argument renamed",
      "games",
      "{n, plural, one {# Spiel} other {# Spiele}}",
      "de: id games has the placeholders n (plural), English count (plural)",
    ],
    [
      "the plural turned into text",
      "games",
      "{count} Spiele",
      "de: id games has the placeholders count, English count (plural)",
    ],
    [
      "an exact form dropped",
      "every",
      "{hours, plural, one {Alle # Stunde} other {Alle # Stunden}}",
      "de: id every has the exact plural values none for hours, English =1",
    ],
    [
      "an exact form added",
      "games",
      "{count, plural, =0 {Keine Spiele} one {# Spiel} other {# Spiele}}",
      "de: id games has the exact plural values =0 for count, English none",
    ],
    [
      "a category the language lacks",
      "games",
      "{count, plural, one {# Spiel} few {# Spiele} other {# Spiele}}",
      'de: id games has the plural category "few", which de does not use',
    ],
    ["a broken message", "plain", "Wiederherstellungs{punkt", "de: id plain does not parse"],
  ])("%s fails", (_, id, message, fault) => {
    const { faults } = catalogueFaults("de", translated({ ...de, [id]: message }), english, identical);
    expect(faults).toHaveLength(1);
    expect(faults[0]).toContain(fault);
  });

  test("a select needs English's values", () => {
    const en = new Map([["s", "{kind, select, cpu {Processor} other {Device}}"]]);
    const bad = { s: { message: "{kind, select, gpu {Grafik} other {Gerät}}", copied: false } };
    expect(catalogueFaults("de", bad, en).faults).toEqual([
      "de: id s has the select values gpu other for kind, English cpu other",
    ]);
  });

  test("a translated plural needs every category of its language; a marked copy is filled", () => {
    const cs = { p: { message: "{count, plural, one {# hra} other {# her}}", copied: false } };
    expect(catalogueFaults("cs", cs, new Map([["p", plural]])).faults).toEqual([
      'cs: id p lacks the plural category "few"',
      'cs: id p lacks the plural category "many"',
    ]);
    const copied = compileCatalogue("ar", { p: { message: plural, copied: true } });
    expect(Object.keys(copied.p[0][2]).sort()).toEqual(["few", "many", "offset", "one", "other", "two", "zero"]);
    expect(catalogueFaults("ar", { p: { message: plural, copied: true } }, new Map([["p", plural]])).faults).toEqual(
      [],
    );
  });

  test("a translated message still marked copied fails: writing the catalogues would put the English back", () => {
    const catalogue = { ...translated(de), plain: { message: "Wiederherstellungspunkt", copied: true } };
    expect(catalogueFaults("de", catalogue, english, identical).faults).toEqual([
      "de: id plain is translated but still marked copied",
    ]);
  });

  test("while copies are left the language is incomplete and English-identical messages do not fail", () => {
    const catalogue = { ...translated({ ...de, name: "VEXA" }), plain: { message: "Restore point", copied: true } };
    expect(catalogueFaults("de", catalogue, english, {})).toEqual({ faults: [], copies: 1, stale: [] });
  });

  test("an id on the list of identical messages that no text has any more is reported, not a fault", () => {
    const listed = { ...identical, gone: { english: "Old text", reason: "kept" } };
    expect(catalogueFaults("de", translated(de), english, listed)).toEqual({ faults: [], copies: 0, stale: ["gone"] });
  });

  test("once no copy is left, a message identical to English fails unless the list gives it with a reason", () => {
    const catalogue = translated({ ...de, plain: "Restore point" });
    expect(catalogueFaults("de", catalogue, english, identical).faults).toEqual([
      'de: id plain is identical to English and not on the list of identical messages: "Restore point"',
    ]);
    const listed = { ...identical, plain: { english: "Restore point", reason: "" } };
    expect(catalogueFaults("de", catalogue, english, listed).faults).toEqual([
      "de: identical id plain gives no reason",
    ]);
    const wrongText = { ...identical, plain: { english: "Restore Point", reason: "kept" } };
    expect(catalogueFaults("de", catalogue, english, wrongText).faults).toEqual([
      'de: identical id plain names the English text "Restore Point", which is "Restore point"',
    ]);
  });

  // A category form covers several numbers in some languages (Ukrainian "one": 1, 21, 31, …).
  test.each([
    [
      "uk",
      "{n, plural, one {запущено 1} few {запущено #} many {запущено #} other {запущено #}}",
      ['uk: id m writes the number 1 in its "one" form of n where the count belongs (write #)'],
    ],
    [
      "en",
      "{n, plural, =0 {none started} one {1 started} other {# started}}",
      ['en: id m writes the number 1 in its "one" form of n where the count belongs (write #)'],
    ],
    [
      "ar",
      "{n, plural, zero {٠} one {بدأت ١} two {#} few {#} many {#} other {#}}",
      [
        'ar: id m writes the number ٠ in its "zero" form of n where the count belongs (write #)',
        'ar: id m writes the number ١ in its "one" form of n where the count belongs (write #)',
      ],
    ],
    [
      "de",
      "{a, plural, one {{b, plural, one {1 Datei} other {# Dateien}} in # Ordner} other {# Ordner}}",
      ['de: id m writes the number 1 in its "one" form of b where the count belongs (write #)'],
    ],
    ["uk", "{n, plural, =1 {запущено 1} one {запущено #} other {запущено #}}", []],
    ["en", "{n, plural, one {# file in 5 folders} other {# files in 5 folders}}", []],
    ["en", "{n, plural, one {{n} file} other {{n} files}}", []],
    ["en", "{n, plural, one {a file} other {files}} in the last 5 minutes", []],
  ])("%s %s", (code, message, faults) => {
    expect(literalCountFaults(code, "m", message)).toEqual(faults);
  });

  test("the check runs in every language, English and copied forms included", () => {
    const message = "{n, plural, one {1 started} other {# started}}";
    expect(catalogueFaults("en", { m: { message, copied: false } }, new Map([["m", message]])).faults).toEqual([
      'en: id m writes the number 1 in its "one" form of n where the count belongs (write #)',
    ]);
    const uk = "{n, plural, one {запущено 1} few {запущено #} many {запущено #} other {запущено #}}";
    expect(
      catalogueFaults(
        "uk",
        { m: { message: uk, copied: false } },
        new Map([["m", "{n, plural, one {# started} other {# started}}"]]),
      ).faults,
    ).toEqual(['uk: id m writes the number 1 in its "one" form of n where the count belongs (write #)']);
  });
});

describe("import-circle check", () => {
  const made = [];
  afterAll(() => made.forEach((dir) => rmSync(dir, { recursive: true, force: true })));
  const circlesOf = (files) => {
    const dir = exportWith(files);
    made.push(dir);
    return circles(importGraph(dir));
  };

  test.each([
    ["a static import back", { "a.ts": 'import { b } from "./b";', "b.ts": 'import { a } from "./a";' }],
    ["a type-only import back", { "a.ts": 'import { b } from "./b";', "b.ts": 'import type { A } from "./a";' }],
    [
      "a dynamic import back",
      { "a.ts": 'export const load = () => import("./b");', "b.ts": 'import { a } from "./a";' },
    ],
    ["a re-export back", { "a.ts": 'import { b } from "./b";', "b.ts": 'export { a } from "./a";' }],
    ["an import by the src alias", { "a.ts": 'import { b } from "./b";', "b.ts": 'import { a } from "@/a";' }],
    [
      "an import of a folder's index",
      { "a.ts": 'import { b } from "./b";', "b/index.tsx": 'import { a } from "../a";' },
    ],
  ])("%s closes a circle", (_name, files) => {
    expect(circlesOf(files)).toHaveLength(1);
  });

  test("each circle is named once, by a path through it; imports outside the circle are left out", () => {
    const found = circlesOf({
      "p/view.tsx": 'import "./view.module.css";\nimport { Row } from "./row";\nimport { useStore } from "zustand";',
      "p/row.tsx": 'import { Cell } from "./cell";\nimport { util } from "../util";',
      "p/cell.tsx": 'import { View } from "./view";',
      "util.ts": "export const util = 1;",
      "x.ts": 'import { y } from "./y";',
      "y.ts": 'import { x } from "./x";',
    });
    expect(found).toEqual([
      ["p/cell.tsx", "p/view.tsx", "p/row.tsx", "p/cell.tsx"],
      ["x.ts", "y.ts", "x.ts"],
    ]);
  });

  test("a chain that never comes back, and a file importing itself", () => {
    expect(circlesOf({ "a.ts": 'import "./b";', "b.ts": 'import "./c";', "c.ts": "" })).toEqual([]);
    expect(circlesOf({ "a.ts": 'import "./a";' })).toEqual([["a.ts", "a.ts"]]);
  });
});

describe("folder-layer check", () => {
  const made = [];
  afterAll(() => made.forEach((dir) => rmSync(dir, { recursive: true, force: true })));
  const tree = (files) => {
    const dir = exportWith(files);
    made.push(dir);
    return dir;
  };
  const layers = {
    base: ["contract", "shell"],
    areas: { account: [], vpn: ["account"], settings: ["account", "vpn"], support: [] },
    composition: ["app", "frame"],
  };
  // A small src/: the base, three areas and the frame, each with a module and a style sheet.
  const sound = {
    "shell/bridge.ts": 'import type { Auth } from "../contract/auth";',
    "shell/kit/icons.tsx": 'import { invoke } from "../bridge";\nimport css from "./icons.module.css";',
    "shell/kit/icons.module.css": ".icon {}",
    "contract/auth.ts": 'import fixture from "./fixtures/auth.json";',
    "contract/fixtures/auth.json": "{}",
    "account/profile.ts": 'import { Icon } from "@/shell/kit/icons";',
    "account/card.module.css": ".card {}",
    "vpn/page.tsx": 'import { profile } from "../account/profile";\nimport "../account/card.module.css";',
    "settings/index.tsx": 'import { page } from "../vpn/page";\nimport { profile } from "@/account/profile";',
    "frame/MainFrame.tsx": 'import { Settings } from "../settings/index";\nimport { page } from "../vpn/page";',
    "app/page.tsx": 'import { MainFrame } from "../frame/MainFrame";',
  };
  const faultsWith = (planted) => directionFaults(importGraph(tree({ ...sound, ...planted })), layers);

  test("imports in the layers' direction pass", () => {
    expect(faultsWith({})).toEqual([]);
  });

  test.each([
    [
      "the base importing an area",
      { "shell/kit/badge.tsx": 'import { profile } from "../../account/profile";' },
      "shell/kit/badge.tsx imports account/profile.ts (the base imports no area)",
    ],
    [
      "a base folder importing one listed after it",
      { "contract/guard.ts": 'import { invoke } from "../shell/bridge";' },
      "contract/guard.ts imports shell/bridge.ts (shell comes after contract in the base, so contract may not import shell)",
    ],
    [
      "a base folder's test importing one listed after it, for a type",
      { "contract/auth.test.ts": 'import type { Icon } from "@/shell/kit/icons";' },
      "contract/auth.test.ts imports shell/kit/icons.tsx (shell comes after contract in the base, so contract may not import shell)",
    ],
    [
      "the base importing the frame, by the src alias",
      { "contract/guard.ts": 'export { MainFrame } from "@/frame/MainFrame";' },
      "contract/guard.ts imports frame/MainFrame.tsx (the base imports no composition layer)",
    ],
    [
      "an area importing back the area that names it, by a dynamic import",
      { "account/link.ts": 'export const load = () => import("../vpn/page");' },
      "account/link.ts imports vpn/page.tsx (vpn imports account, so account may not import vpn)",
    ],
    [
      "an area importing an area it does not name",
      { "support/tabs.ts": 'import type { Tab } from "../settings/index";' },
      "support/tabs.ts imports settings/index.tsx (area support does not name settings)",
    ],
    [
      "an area importing another area's style sheet",
      {
        "vpn/vpn.module.css": ".row {}",
        "support/rows.tsx": 'import css from "../vpn/vpn.module.css";',
      },
      "support/rows.tsx imports vpn/vpn.module.css (area support does not name vpn)",
    ],
    [
      "an area importing the frame",
      { "vpn/tray.tsx": 'import { MainFrame } from "../frame/MainFrame";' },
      "vpn/tray.tsx imports frame/MainFrame.tsx (an area imports no composition layer)",
    ],
    [
      "a folder of no layer",
      { "extras/a.ts": 'import { profile } from "../account/profile";' },
      "folder extras/ is in no layer",
    ],
    ["a module of no folder", { "loose.ts": "export const a = 1;" }, "src/ holds modules of no folder"],
  ])("%s is a fault", (_name, planted, fault) => {
    expect(faultsWith(planted)).toEqual([fault]);
  });

  test.each([
    [
      "an area named after the area naming it",
      { account: ["vpn"], vpn: [] },
      "area account names vpn, which is named after it: an area names only areas before it",
    ],
    ["an area naming a base folder", { vpn: ["shell"] }, "area vpn names shell, which is no area"],
    [
      "an area naming itself",
      { vpn: ["vpn"] },
      "area vpn names vpn, which is named after it: an area names only areas before it",
    ],
  ])("a table with %s is a fault", (_name, areas, fault) => {
    expect(layerFaults({ base: ["shell"], areas, composition: ["app"] })).toEqual([fault]);
  });

  test("a folder in two layers is a fault", () => {
    expect(layerFaults({ base: ["shell"], areas: { shell: [] }, composition: ["app", "shell"] })).toEqual([
      "folder shell/ is in two layers: the base and the areas",
      "folder shell/ is in two layers: the base and the composition layer",
    ]);
  });

  test("the front-end's own table has no faults", () => {
    expect(layerFaults(folderLayers)).toEqual([]);
  });

  // The program as the build runs it, on a src/ of the front-end's folders. Three runs of it, each
  // a Node start that takes seconds on a busy machine: the limit is for a run that hangs.
  test("a planted wrong import fails the check, naming the import", { timeout: 60000 }, () => {
    const tool = join(dirname(fileURLToPath(import.meta.url)), "import-circles.mjs");
    const files = {
      "shell/kit/icons.tsx": "export const Icon = 1;",
      "health/cards.ts": 'import { Icon } from "../shell/kit/icons";',
      "home/home.ts": 'import { cards } from "../health/cards";',
    };
    const run = (src) => spawnSync(process.execPath, [tool, "--src", src], { encoding: "utf8" });
    expect(run(tree(files)).status).toBe(0);
    const planted = run(tree({ ...files, "shell/kit/badge.tsx": 'import { cards } from "../../health/cards";' }));
    expect(planted.status).toBe(1);
    expect(planted.stderr).toContain(
      "wrong import: shell/kit/badge.tsx imports health/cards.ts (the base imports no area)",
    );
    const backwards = run(
      tree({
        ...files,
        "look/tokens.ts": "export const t = 1;",
        "shell/kit/kit.tsx": 'import { t } from "../../look/tokens";',
      }),
    );
    expect(backwards.status).toBe(1);
    expect(backwards.stderr).toContain(
      "wrong import: shell/kit/kit.tsx imports look/tokens.ts (look comes after shell in the base, so shell may not import look)",
    );
  });
});
