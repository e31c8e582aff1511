#!/usr/bin/env node
// Checks how the modules of src/ import each other. Every import counts: static ones, type-only
// ones, re-exports and dynamic `import()`s, whether by a relative path or by "@/".
//
// Circles: no modules may import each other in a circle. Each circle is printed as one path
// through it, e.g.
//   import circle: personalize/a.tsx -> personalize/b.tsx -> personalize/a.tsx
//
// Direction: the folders of src/ are in layers, as the desktop program's areas are
// (src/CMakeLists.txt). The base imports no other layer, and its folders import one way: each only
// the base folders listed before it in `folderLayers`; an area imports the base, its own folder
// and the areas it names there; the composition layer mounts the areas and may import any folder.
// Style sheets and data files count as well as modules. Each wrong import is printed with the rule
// it breaks, e.g.
//   wrong import: shell/kit/icons.tsx imports health/cards.ts (the base imports no area)
//   wrong import: shell/kit/kit.tsx imports look/tokens.ts (look comes after shell in the base, so
//   shell may not import look)
//
//   node tools/import-circles.mjs [--src DIR]
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const sourceFile = /\.(ts|tsx|mts)$/;

// The module specifiers a file imports, in order of appearance.
export function importsOf(path, text) {
  const kind = path.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, false, kind);
  const found = [];
  const visit = (node) => {
    if (
      (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) &&
      node.moduleSpecifier &&
      ts.isStringLiteral(node.moduleSpecifier)
    )
      found.push(node.moduleSpecifier.text);
    else if (
      ts.isImportEqualsDeclaration(node) &&
      ts.isExternalModuleReference(node.moduleReference) &&
      ts.isStringLiteral(node.moduleReference.expression)
    )
      found.push(node.moduleReference.expression.text);
    else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments[0] &&
      ts.isStringLiteralLike(node.arguments[0])
    )
      found.push(node.arguments[0].text);
    else if (
      ts.isImportTypeNode(node) &&
      ts.isLiteralTypeNode(node.argument) &&
      ts.isStringLiteral(node.argument.literal)
    )
      found.push(node.argument.literal.text);
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

// The file of src/ a specifier names (a module, a style sheet or a data file), or null for a package.
function resolve(src, from, specifier) {
  let base;
  if (specifier.startsWith("@/")) base = join(src, specifier.slice(2));
  else if (specifier.startsWith("./") || specifier.startsWith("../")) base = join(dirname(from), specifier);
  else return null;
  const candidates = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")];
  return candidates.find((c) => (c === base || sourceFile.test(c)) && existsSync(c) && statSync(c).isFile()) ?? null;
}

function sourcesUnder(dir, into = []) {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sourcesUnder(path, into);
    else if (sourceFile.test(name) && !name.endsWith(".d.ts")) into.push(path);
  }
  return into;
}

// module -> the files of src/ it imports (paths relative to src/).
export function importGraph(src) {
  const graph = new Map();
  for (const path of sourcesUnder(src)) {
    const targets = new Set();
    for (const specifier of importsOf(path, readFileSync(path, "utf8"))) {
      const target = resolve(src, path, specifier);
      if (target) targets.add(relative(src, target));
    }
    graph.set(relative(src, path), [...targets].sort());
  }
  return graph;
}

// The circles of a graph: one per group of files that reach each other, each given as a path that
// starts and ends at the group's first file (in sorted order).
export function circles(graph) {
  // Tarjan's strongly connected components, iteratively so a deep chain cannot overflow the stack.
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const groups = [];
  let next = 0;
  for (const root of [...graph.keys()].sort()) {
    if (index.has(root)) continue;
    const work = [[root, 0]];
    index.set(root, next);
    low.set(root, next++);
    stack.push(root);
    onStack.add(root);
    while (work.length > 0) {
      const top = work[work.length - 1];
      const [node, at] = top;
      const targets = graph.get(node) ?? [];
      if (at < targets.length) {
        top[1] += 1;
        const target = targets[at];
        if (!index.has(target)) {
          index.set(target, next);
          low.set(target, next++);
          stack.push(target);
          onStack.add(target);
          work.push([target, 0]);
        } else if (onStack.has(target)) low.set(node, Math.min(low.get(node), index.get(target)));
        continue;
      }
      work.pop();
      if (work.length > 0) {
        const parent = work[work.length - 1][0];
        low.set(parent, Math.min(low.get(parent), low.get(node)));
      }
      if (low.get(node) !== index.get(node)) continue;
      const group = [];
      let member;
      do {
        member = stack.pop();
        onStack.delete(member);
        group.push(member);
      } while (member !== node);
      if (group.length > 1 || (graph.get(node) ?? []).includes(node)) groups.push(group.sort());
    }
  }
  return groups.sort((a, b) => (a[0] < b[0] ? -1 : 1)).map((group) => pathThrough(graph, new Set(group), group[0]));
}

// The shortest path from `start` back to itself within a group.
function pathThrough(graph, group, start) {
  const cameFrom = new Map();
  const queue = [start];
  while (queue.length > 0) {
    const node = queue.shift();
    for (const target of graph.get(node) ?? []) {
      if (!group.has(target)) continue;
      if (target === start) {
        const between = [];
        for (let at = node; at !== start; at = cameFrom.get(at)) between.unshift(at);
        return [start, ...between, start];
      }
      if (!cameFrom.has(target)) {
        cameFrom.set(target, node);
        queue.push(target);
      }
    }
  }
  return [start, start];
}

// The layers of src/'s folders. The base folders in their order: the catalogues' data, the data
// contract, the generated message ids, the shell (bridge, stores, kit, start-up), then the look
// (artwork themes and fonts, which plug into the shell's kit). An area may import only areas named
// before it, so no two areas import each other and the areas cannot close a circle; an area that
// shows another's card names it here.
export const folderLayers = {
  base: ["locales", "contract", "i18n", "shell", "look"],
  areas: {
    account: [],
    background: [],
    "game-tools": [],
    "live-boost": [],
    vpn: ["account", "background", "live-boost"],
    settings: ["account", "vpn"],
    hotkeys: ["settings"],
    personalize: ["hotkeys"],
    analyze: ["hotkeys", "live-boost"],
    optimize: ["live-boost"],
    health: ["optimize"],
    home: ["account", "health", "live-boost"],
    "my-pc": ["health"],
    overlay: ["hotkeys", "live-boost", "settings"],
    "graph-overlay": ["hotkeys", "live-boost", "overlay", "settings"],
    customization: ["background", "settings"],
    support: ["account"],
  },
  composition: ["app", "frame"],
};

// The faults of the table itself: a folder in two layers, an area that names a folder that is no
// area or an area named after it.
export function layerFaults(layers) {
  const faults = [];
  const seen = new Map();
  const place = (folder, layer) => {
    if (seen.has(folder)) faults.push(`folder ${folder}/ is in two layers: ${seen.get(folder)} and ${layer}`);
    else seen.set(folder, layer);
  };
  layers.base.forEach((folder) => place(folder, "the base"));
  const declared = new Set();
  for (const [area, named] of Object.entries(layers.areas)) {
    place(area, "the areas");
    for (const other of named)
      if (!declared.has(other))
        faults.push(
          Object.hasOwn(layers.areas, other)
            ? `area ${area} names ${other}, which is named after it: an area names only areas before it`
            : `area ${area} names ${other}, which is no area`,
        );
    declared.add(area);
  }
  layers.composition.forEach((folder) => place(folder, "the composition layer"));
  return faults;
}

// The imports of a graph that go against the layers, and the folders of src/ no layer holds.
export function directionFaults(graph, layers) {
  const base = new Set(layers.base);
  const composition = new Set(layers.composition);
  const folderOf = (path) => (path.includes("/") ? path.slice(0, path.indexOf("/")) : "");
  const faults = [];
  const unplaced = new Set();
  for (const [file, targets] of [...graph].sort(([a], [b]) => (a < b ? -1 : 1))) {
    const from = folderOf(file);
    if (composition.has(from)) continue;
    if (!base.has(from) && !Object.hasOwn(layers.areas, from)) {
      unplaced.add(from);
      continue;
    }
    for (const target of targets) {
      const to = folderOf(target);
      if (to === from) continue;
      if (base.has(to)) {
        if (base.has(from) && layers.base.indexOf(to) > layers.base.indexOf(from))
          faults.push(
            `${file} imports ${target} (${to} comes after ${from} in the base, so ${from} may not import ${to})`,
          );
        continue;
      }
      let rule;
      if (base.has(from))
        rule = composition.has(to) ? "the base imports no composition layer" : "the base imports no area";
      else if (composition.has(to)) rule = "an area imports no composition layer";
      else if (!Object.hasOwn(layers.areas, to)) rule = `${to || "src/"} is in no layer`;
      else if (!layers.areas[from].includes(to))
        rule = layers.areas[to].includes(from)
          ? `${to} imports ${from}, so ${from} may not import ${to}`
          : `area ${from} does not name ${to}`;
      if (rule) faults.push(`${file} imports ${target} (${rule})`);
    }
  }
  return [
    ...[...unplaced]
      .sort()
      .map((folder) => (folder ? `folder ${folder}/ is in no layer` : "src/ holds modules of no folder")),
    ...faults,
  ];
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const at = process.argv.indexOf("--src");
  const src = at > 0 ? process.argv[at + 1] : join(dirname(fileURLToPath(import.meta.url)), "..", "src");
  const graph = importGraph(src);
  const found = circles(graph);
  for (const path of found) console.error(`import circle: ${path.join(" -> ")}`);
  const table = layerFaults(folderLayers);
  for (const fault of table) console.error(`layer table: ${fault}`);
  const wrong = directionFaults(graph, folderLayers);
  for (const fault of wrong) console.error(`wrong import: ${fault}`);
  if (found.length > 0)
    console.error(`${found.length} import circle(s) in src/: move what both sides need into a module of its own`);
  if (table.length + wrong.length > 0)
    console.error(
      `${table.length + wrong.length} fault(s) of the folder layers: move what both sides need into the base, ` +
        "or name the area in folderLayers (tools/import-circles.mjs)",
    );
  if (found.length + table.length + wrong.length > 0) process.exit(1);
  console.log("no import circles in src/, and its folders import in the layers' direction");
}
