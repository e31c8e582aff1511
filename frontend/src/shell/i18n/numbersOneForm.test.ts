// Numbers and dates in one digit form per language: every page formats them through the
// catalogue's formatters, which pin the digits, so that a figure a page formats itself cannot stand
// beside one in another form ("٢٫٦٠ GHz" beside "10%"). This reads the sources and names each
// place that makes its own formatter, then checks what the formatters give in every language.
import { readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { compileMessage } from "@lingui/message-utils/compileMessage";
import ts from "typescript";
import { describe, expect, test } from "vitest";
import { parseSource, sourceFiles } from "../testing/sources";
import {
  activate,
  dateFormat,
  formatNumber,
  languages,
  numberFormat,
  preloadCatalogue,
  relativeTimeFormat,
  translate,
} from "./catalogue";

const srcDir = join(__dirname, "..", "..");
const formatterHome = join(srcDir, "shell/i18n/catalogue.ts");
// Intl formatters whose output holds digits; lists, names and collation hold none.
const digitFormatters = new Set(["NumberFormat", "DateTimeFormat", "RelativeTimeFormat", "DurationFormat"]);
const localeMethods = new Set(["toLocaleString", "toLocaleDateString", "toLocaleTimeString"]);

function ownFormatters(file: string, text: string): string[] {
  const source = parseSource(file, text);
  const places: string[] = [];
  const at = (n: ts.Node) => `${file}:${source.getLineAndCharacterOfPosition(n.getStart()).line + 1}`;
  const visit = (n: ts.Node) => {
    if (ts.isNewExpression(n) || ts.isCallExpression(n)) {
      const e = n.expression;
      if (
        ts.isPropertyAccessExpression(e) &&
        ts.isIdentifier(e.expression) &&
        e.expression.text === "Intl" &&
        digitFormatters.has(e.name.text)
      )
        places.push(`${at(n)} makes its own Intl.${e.name.text}`);
      if (ts.isCallExpression(n) && ts.isPropertyAccessExpression(e) && localeMethods.has(e.name.text))
        places.push(`${at(n)} formats with ${e.name.text}`);
    }
    ts.forEachChild(n, visit);
  };
  visit(source);
  return places;
}

describe("numbers and dates in one digit form", () => {
  test("the check finds a page's own formatters, and only those", () => {
    const page = `
      const a = new Intl.NumberFormat("ar").format(2.6);
      const b = Intl.DateTimeFormat(locale, { dateStyle: "long" });
      const c = new Date().toLocaleDateString(undefined, { dateStyle: "medium" });
      const d = (5).toLocaleString();
      const e = new Intl.ListFormat("ar", { type: "unit" }).format(parts);
      const f = formatNumber(2.6, { maximumFractionDigits: 2 });
    `;
    expect(ownFormatters("page.tsx", page)).toEqual([
      "page.tsx:2 makes its own Intl.NumberFormat",
      "page.tsx:3 makes its own Intl.DateTimeFormat",
      "page.tsx:4 formats with toLocaleDateString",
      "page.tsx:5 formats with toLocaleString",
    ]);
  });

  test("no page formats a number or a date but through the catalogue's formatters", () => {
    const places = sourceFiles(srcDir)
      .filter((file) => file !== formatterHome)
      .flatMap((file) => ownFormatters(relative(srcDir, file), readFileSync(file, "utf8")));
    expect(places).toEqual([]);
  });

  const when = new Date(Date.UTC(2026, 10, 23, 18, 45));
  test.for(languages.map((l) => l.code))(
    "%s: figures, dates, times and plural counts in Western digits",
    async (code) => {
      preloadCatalogue(code, { tiles: compileMessage("{count, plural, one {# x} other {# y}}") });
      await activate(code);
      expect(numberFormat().resolvedOptions().numberingSystem).toBe("latn");
      const shown = [
        formatNumber(2.6, { minimumFractionDigits: 2 }),
        formatNumber(1234567),
        formatNumber(0.1, { style: "percent" }),
        dateFormat({ dateStyle: "long", timeStyle: "short" }).format(when),
        dateFormat({ day: "numeric", month: "numeric", year: "numeric" }).format(when),
        relativeTimeFormat({ numeric: "auto" }).format(-12, "minute"),
        translate("tiles", { count: 1250 }),
      ].join(" ");
      expect(shown).toMatch(/[0-9]/);
      // Arabic-Indic, Extended Arabic-Indic, Devanagari and full-width digits.
      expect(shown).not.toMatch(/[\u0660-\u0669\u06f0-\u06f9\u0966-\u096f\uff10-\uff19]/);
    },
  );

  test("a language given by code formats in that language, digits pinned", () => {
    expect(numberFormat({ minimumFractionDigits: 2 }, "cs").format(2.6)).toBe("2,60");
    expect(numberFormat({ minimumFractionDigits: 2 }, "ar").resolvedOptions().locale).toBe("ar-u-nu-latn");
  });
});
