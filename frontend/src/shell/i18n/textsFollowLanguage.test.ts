// Texts made outside a render do not follow a language switch: a catalogue text computed when a
// module loads, kept by a memoised value that ignores the language, or rendered by a memoised
// component that does not re-render when the language changes. This reads the sources and names
// each such place.
import { readFileSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, test } from "vitest";
import { parseSource, sourceFiles } from "../testing/sources";

const srcDir = join(__dirname, "..", "..");
const textCalls = new Set(["textOf", "translate"]);
const cachingHooks = new Set(["useMemo", "useState"]);
// Callbacks these run at once, inside the caller (the text is made while the caller runs).
const immediateCalls = new Set(["map", "filter", "flatMap", "reduce", "forEach", "find", "some", "every", "sort"]);

const calleeName = (call: ts.CallExpression): string | null => {
  const e = call.expression;
  if (ts.isIdentifier(e)) return e.text;
  if (ts.isPropertyAccessExpression(e)) return e.name.text;
  return null;
};

const isTextCall = (n: ts.Node): n is ts.CallExpression => ts.isCallExpression(n) && textCalls.has(calleeName(n) ?? "");

// The places of one file where a text stays in the language it was made in.
function staleTextPlaces(file: string, text: string): string[] {
  const source = parseSource(file, text);
  const places: string[] = [];
  const at = (n: ts.Node) => `${file}:${source.getLineAndCharacterOfPosition(n.getStart()).line + 1}`;
  const followsLanguage = (body: ts.Node) => /\buse(Lingui|Text|ActiveLanguage)\(/.test(body.getText());

  const visit = (n: ts.Node) => {
    if (isTextCall(n)) {
      let fn: ts.Node | undefined = n.parent;
      while (fn && !ts.isFunctionLike(fn)) fn = fn.parent;
      if (!fn) places.push(`${at(n)} makes a text when the module loads`);
      // Up through callbacks that run at once, to the function that makes the text.
      while (fn && ts.isCallExpression(fn.parent) && immediateCalls.has(calleeName(fn.parent) ?? "")) {
        let outer: ts.Node | undefined = fn.parent.parent;
        while (outer && !ts.isFunctionLike(outer)) outer = outer.parent;
        fn = outer;
      }
      const hook = fn?.parent;
      if (
        fn &&
        hook &&
        ts.isCallExpression(hook) &&
        cachingHooks.has(calleeName(hook) ?? "") &&
        hook.arguments[0] === fn
      ) {
        const deps = hook.arguments[1]?.getText() ?? "";
        if (calleeName(hook) === "useState" || !/locale|language/i.test(deps))
          places.push(`${at(n)} keeps a text in ${calleeName(hook)} past a language change`);
      }
    }
    if (ts.isCallExpression(n) && calleeName(n) === "memo") {
      const component = n.arguments[0];
      if (component && ts.isFunctionLike(component)) {
        let makesText = false;
        const find = (c: ts.Node) => {
          if (isTextCall(c) || (ts.isJsxSelfClosingElement(c) && c.tagName.getText() === "Text")) makesText = true;
          else ts.forEachChild(c, find);
        };
        find(component);
        if (makesText && !followsLanguage(component))
          places.push(`${at(n)} memoises a component whose texts ignore a language change`);
      }
    }
    ts.forEachChild(n, visit);
  };
  visit(source);
  return places;
}

describe("texts follow a language switch", () => {
  test.each([
    ["a module-level text", `const title = textOf("home");`, ["f.tsx:1 makes a text when the module loads"]],
    [
      "a memoised list of texts without the language",
      `function A() { const l = useMemo(() => names.map((n) => textOf(n)), [names]); }`,
      ["f.tsx:1 keeps a text in useMemo past a language change"],
    ],
    [
      "a memoised list keyed by the language",
      `function A() { const { i18n } = useLingui(); const l = useMemo(() => names.map((n) => textOf(n)), [names, i18n.locale]); }`,
      [],
    ],
    [
      "a text made when an event comes, inside a memoised object",
      `function A() { const c = useMemo(() => new Check({ onDone: () => toast(textOf("done")) }), []); }`,
      [],
    ],
    [
      "a text kept in state from the first render",
      `function A() { const [t] = useState(() => textOf("home")); }`,
      ["f.tsx:1 keeps a text in useState past a language change"],
    ],
    [
      "a memoised component with texts",
      `const A = memo(function A() { return <p>{textOf("home")}</p>; });`,
      ["f.tsx:1 memoises a component whose texts ignore a language change"],
    ],
    [
      "a memoised component that follows the language",
      `const A = memo(function A() { useLingui(); return <p>{textOf("home")}</p>; });`,
      [],
    ],
  ])("%s", (_, code, places) => {
    expect(staleTextPlaces("f.tsx", code)).toEqual(places);
  });

  // It parses every source file: a loaded machine takes far longer than the default 5 s.
  test("no source file keeps a text past a language switch", { timeout: 120_000 }, () => {
    const places = sourceFiles(srcDir).flatMap((file) =>
      staleTextPlaces(relative(srcDir, file), readFileSync(file, "utf8")),
    );
    expect(places).toEqual([]);
  });
});
