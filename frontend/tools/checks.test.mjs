// The build checks: route sizes against their budgets, and catalogue completeness.
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { catalogueFaults, compileCatalogue } from "./catalogues.mjs";
import { check, measure, pageScripts } from "./route-size.mjs";

function exportWith(files) {
  const dir = mkdtempSync(join(tmpdir(), "route-size-"));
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
  expect(check(sizes, { "own:/": home - 1 }).faults).toEqual([`own:/: ${home} brotli bytes of the route's own chunks over its budget of ${home - 1}`]);
});

test("a page loads its scripts and script preloads, never a nomodule script", () => {
  const html = [
    '<script src="/_next/a.js" async=""></script>',
    '<script src="/_next/polyfills.js" noModule=""></script>',
    '<link rel="preload" as="script" fetchPriority="low" href="/_next/split.js"/>',
    '<link rel="preload" href="/_next/other.js" as="script" fetchPriority="low"/>',
    '<link rel="preload" href="/fonts/a.woff2" as="font"/>',
    '<link rel="stylesheet" href="/_next/a.css"/>',
    '<script>inline()</script>',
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
  expect(check(sizes, { "total:/graph": total - 1 }).faults).toEqual([`total:/graph: ${total} brotli bytes of everything the route loads over its budget of ${total - 1}`]);
  expect(check(sizes, { "total:/graph": total }).faults).toEqual([]);
});

describe("catalogue check", () => {
  const plural = "{count, plural, one {# game} other {# games}}";

  test("a catalogue lacking an id fails naming it", () => {
    expect(catalogueFaults("fr", compileCatalogue("fr", {}), ["abc123"])).toEqual(["fr: missing id abc123"]);
  });

  test("a translated plural lacking a category of the language fails; a marked copy is filled", () => {
    const translated = compileCatalogue("cs", { p: { message: plural, copied: false } });
    expect(catalogueFaults("cs", translated, ["p"])).toEqual([
      'cs: id p lacks the plural category "few"',
      'cs: id p lacks the plural category "many"',
    ]);
    const copied = compileCatalogue("ar", { p: { message: plural, copied: true } });
    expect(catalogueFaults("ar", copied, ["p"])).toEqual([]);
  });
});
