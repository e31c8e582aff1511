#!/usr/bin/env node
// The route-size check: brotli bytes of the JavaScript each exported route loads beyond "/",
// against route-budgets.json. A route loads its scripts and the scripts its HTML preloads (the
// chunks of code split off but rendered with the page); "nomodule" scripts are left out, as the
// webview never loads them. Chunks no page loads up front (lazy chunks) are reported on their
// own lines against the "lazy" budget. An "own:" + route line holds the chunks that route alone
// loads (its page's own code, shared chunks left out); a "total:" + route line holds everything
// the route loads, "/"'s share included; a line of "sources" holds a group of source
// files, measured as their comment-free transpiled JavaScript (unminified: an upper bound of
// what they add to a bundle). Fails naming every route, chunk or group over its budget.
//   node tools/route-size.mjs [--out DIR] [--budgets FILE]
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

export function routeOf(htmlPath, outDir) {
  const rel = `/${relative(outDir, htmlPath).replace(/\\/g, "/")}`.replace(/\.html$/, "");
  return rel === "/index" ? "/" : rel.replace(/\/index$/, "");
}

const brotliBytes = new Map();
function compressed(file) {
  if (!brotliBytes.has(file))
    brotliBytes.set(
      file,
      brotliCompressSync(readFileSync(file), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
    );
  return brotliBytes.get(file);
}

const attribute = (tag, name) => new RegExp(`\\s${name}(?:="([^"]*)")?(?=[\\s/>])`, "i").exec(tag);

// The scripts a page loads up front: its scripts but "nomodule" ones, and its script preloads.
export function pageScripts(html) {
  const scripts = new Set();
  for (const [tag] of html.matchAll(/<script\b[^>]*>/gi)) {
    const src = attribute(tag, "src")?.[1];
    if (src?.endsWith(".js") && !attribute(tag, "nomodule")) scripts.add(src);
  }
  for (const [tag] of html.matchAll(/<link\b[^>]*>/gi)) {
    const href = attribute(tag, "href")?.[1];
    if (href?.endsWith(".js") && attribute(tag, "rel")?.[1] === "preload" && attribute(tag, "as")?.[1] === "script")
      scripts.add(href);
  }
  return scripts;
}

export function measure(outDir) {
  const files = walk(outDir);
  const scriptsByRoute = new Map();
  for (const html of files.filter((f) => f.endsWith(".html"))) {
    scriptsByRoute.set(routeOf(html, outDir), pageScripts(readFileSync(html, "utf8")));
  }
  const home = scriptsByRoute.get("/") ?? new Set();
  const upfront = new Set([...scriptsByRoute.values()].flatMap((s) => [...s]));
  const sum = (scripts) => [...scripts].reduce((n, src) => n + compressed(join(outDir, src)), 0);
  const routes = new Map();
  for (const [route, scripts] of scriptsByRoute) {
    routes.set(route, route === "/" ? sum(scripts) : sum([...scripts].filter((s) => !home.has(s))));
  }
  const total = new Map([...scriptsByRoute].map(([route, scripts]) => [route, sum(scripts)]));
  const own = new Map();
  for (const [route, scripts] of scriptsByRoute) {
    const elsewhere = new Set([...scriptsByRoute].filter(([r]) => r !== route).flatMap(([, s]) => [...s]));
    own.set(route, sum([...scripts].filter((s) => !elsewhere.has(s))));
  }
  const lazy = new Map();
  for (const file of files.filter((f) => f.endsWith(".js"))) {
    const src = `/${relative(outDir, file).replace(/\\/g, "/")}`;
    if (!upfront.has(src)) lazy.set(src, compressed(file));
  }
  return { routes, own, total, lazy };
}

// Brotli bytes of each group's files transpiled to JavaScript without comments.
export async function measureSources(groups, base = root) {
  const { default: ts } = await import("typescript");
  const sizes = new Map();
  for (const [name, { files }] of Object.entries(groups ?? {})) {
    const js = files
      .map(
        (f) =>
          ts.transpileModule(readFileSync(join(base, f), "utf8"), {
            compilerOptions: {
              removeComments: true,
              target: ts.ScriptTarget.ES2022,
              module: ts.ModuleKind.ESNext,
              jsx: ts.JsxEmit.ReactJSX,
            },
          }).outputText,
      )
      .join("\n");
    sizes.set(name, brotliCompressSync(Buffer.from(js), { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length);
  }
  return sizes;
}

export function check(
  { routes, own = new Map(), total = new Map(), lazy },
  budgets,
  sources = new Map(),
  sourceBudgets = {},
) {
  const lines = [];
  const faults = [];
  for (const [key, budget] of Object.entries(budgets).filter(([k]) => k.startsWith("total:"))) {
    const bytes = total.get(key.slice(6)) ?? 0;
    lines.push(`${key.padEnd(40)} ${String(bytes).padStart(8)} / ${budget}`);
    if (bytes > budget)
      faults.push(`${key}: ${bytes} brotli bytes of everything the route loads over its budget of ${budget}`);
  }
  for (const [key, budget] of Object.entries(budgets).filter(([k]) => k.startsWith("own:"))) {
    const bytes = own.get(key.slice(4)) ?? 0;
    lines.push(`${key.padEnd(40)} ${String(bytes).padStart(8)} / ${budget}`);
    if (bytes > budget)
      faults.push(`${key}: ${bytes} brotli bytes of the route's own chunks over its budget of ${budget}`);
  }
  for (const [name, bytes] of sources) {
    const budget = sourceBudgets[name]?.budget;
    lines.push(`sources ${name.padEnd(32)} ${String(bytes).padStart(8)} / ${budget}`);
    if (budget !== undefined && bytes > budget)
      faults.push(`sources ${name}: ${bytes} brotli bytes over its budget of ${budget}`);
  }
  for (const route of [...routes.keys()].sort()) {
    const bytes = routes.get(route);
    const budget = budgets[route] ?? budgets["*"];
    lines.push(`${route.padEnd(40)} ${String(bytes).padStart(8)} / ${budget}`);
    if (budget !== undefined && bytes > budget)
      faults.push(`route ${route}: ${bytes} brotli bytes of JavaScript over its budget of ${budget}`);
  }
  for (const [chunk, bytes] of [...lazy].sort()) {
    const budget = budgets[chunk] ?? budgets.lazy;
    lines.push(`lazy ${chunk.padEnd(35)} ${String(bytes).padStart(8)} / ${budget}`);
    if (budget !== undefined && bytes > budget)
      faults.push(`lazy chunk ${chunk}: ${bytes} brotli bytes over its budget of ${budget}`);
  }
  return { lines, faults };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const arg = (name, fallback) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? resolve(process.argv[i + 1]) : fallback;
  };
  const outDir = arg("--out", join(root, "out"));
  const file = JSON.parse(readFileSync(arg("--budgets", join(root, "route-budgets.json")), "utf8"));
  const { lines, faults } = check(measure(outDir), file.budgets, await measureSources(file.sources), file.sources);
  console.log(lines.join("\n"));
  if (faults.length > 0) {
    for (const f of faults) console.error(f);
    process.exit(1);
  }
  console.log("route sizes within their budgets");
}
