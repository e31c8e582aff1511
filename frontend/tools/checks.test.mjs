// The build checks: route sizes against their budgets, and catalogue completeness.
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { catalogueFaults, compileCatalogue } from "./catalogues.mjs";
import { check, measure } from "./route-size.mjs";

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
