// Test helpers of the checks that read the front-end's own sources: its page sources (tests
// left out) and one file parsed with TypeScript's parser.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import ts from "typescript";

// Every .ts and .tsx file under `dir` but tests, leaving out the folders named in `skipped`.
export function sourceFiles(dir: string, skipped: readonly string[] = ["locales"]): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return skipped.includes(e.name) ? [] : sourceFiles(path, skipped);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [path] : [];
  });
}

// `text`, the contents of `file`, as a syntax tree with parent links.
export function parseSource(file: string, text: string): ts.SourceFile {
  const kind = file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  return ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, kind);
}
