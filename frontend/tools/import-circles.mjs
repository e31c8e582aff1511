#!/usr/bin/env node
// Fails when the modules of src/ import each other in a circle. Every import counts: static ones,
// type-only ones, re-exports and dynamic `import()`s, whether by a relative path or by "@/".
// Each circle is printed as one path through it, e.g.
//   import circle: personalize/a.tsx -> personalize/b.tsx -> personalize/a.tsx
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

// The source file a specifier names, or null for a package, a style sheet or a data file.
function resolve(src, from, specifier) {
  let base;
  if (specifier.startsWith("@/")) base = join(src, specifier.slice(2));
  else if (specifier.startsWith("./") || specifier.startsWith("../")) base = join(dirname(from), specifier);
  else return null;
  const candidates = [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")];
  return candidates.find((c) => sourceFile.test(c) && existsSync(c) && statSync(c).isFile()) ?? null;
}

function sourcesUnder(dir, into = []) {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sourcesUnder(path, into);
    else if (sourceFile.test(name) && !name.endsWith(".d.ts")) into.push(path);
  }
  return into;
}

// file -> the files of src/ it imports (paths relative to src/).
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

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const src = join(dirname(fileURLToPath(import.meta.url)), "..", "src");
  const found = circles(importGraph(src));
  for (const path of found) console.error(`import circle: ${path.join(" -> ")}`);
  if (found.length > 0) {
    console.error(`${found.length} import circle(s) in src/: move what both sides need into a module of its own`);
    process.exit(1);
  }
  console.log("no import circles in src/");
}
