#!/usr/bin/env node
// The characters the pages show in a language: every character of its catalogue's messages, the
// languages' own names in the language choice (shown in every language), and the dates, times,
// units, lists and country names the pages format with Intl. scripts/make-fonts subsets the interface face's
// Arabic and Chinese files to them; the browser tests check that the shipped faces draw each one.
//   node tools/interface-letters.mjs CODE    prints the characters of CODE, one line
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");

export function catalogueText(code) {
  const catalogue = JSON.parse(readFileSync(join(root, `src/locales/${code}.json`), "utf8"));
  return Object.values(catalogue)
    .map((entry) => entry.message)
    .join("\n");
}

// The language choice's names, as src/shell/i18n/catalogue.ts writes them.
export function languageNames() {
  const source = readFileSync(join(root, "src/shell/i18n/catalogue.ts"), "utf8");
  return [...source.matchAll(/\b(?:name|label): "([^"]*)"/g)].map((m) => m[1]).join("\n");
}

// The Intl texts of the formats the pages use, over every month, weekday, half of the day and
// relative unit. Self-contained, so a test can run it in the browser with the browser's own Intl.
export function intlText(locale) {
  const dates = [];
  for (let month = 0; month < 12; month++) dates.push(new Date(2026, month, 1 + 2 * month, 2 * month, 5 + month));
  for (let day = 0; day < 7; day++) dates.push(new Date(2026, 0, 4 + day, 9 + 2 * day, 30));
  const dateOptions = [
    {},
    { dateStyle: "medium" },
    { dateStyle: "medium", timeStyle: "short" },
    { dateStyle: "medium", timeStyle: "medium" },
    { dateStyle: "long", timeStyle: "short" },
    { month: "short", day: "numeric" },
    { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" },
    { day: "numeric", month: "numeric", year: "numeric", hour: "2-digit", minute: "2-digit" },
  ];
  const texts = [];
  for (const options of dateOptions) {
    const format = new Intl.DateTimeFormat(locale, options);
    for (const date of dates) texts.push(format.format(date));
  }
  const relative = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
  for (const unit of ["year", "month", "week", "day", "hour", "minute", "second"])
    for (const n of [-5, -2, -1, 0, 1, 2, 5]) texts.push(relative.format(n, unit));
  for (const unit of ["day", "hour", "minute"])
    for (const n of [0, 1, 2, 5, 11, 21])
      texts.push(new Intl.NumberFormat(locale, { style: "unit", unit, unitDisplay: "long" }).format(n));
  for (const type of ["unit", "conjunction"])
    texts.push(new Intl.ListFormat(locale, { style: "long", type }).format(["1", "2", "3"]));
  // The countries of the VPN server list, by every two-letter region code the language names.
  const regions = new Intl.DisplayNames(locale, { type: "region", fallback: "none" });
  for (let first = 65; first <= 90; first++)
    for (let second = 65; second <= 90; second++) {
      const name = regions.of(String.fromCharCode(first, second));
      if (name) texts.push(name);
    }
  texts.push(new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(-1234567.5));
  texts.push(new Intl.NumberFormat(locale, { maximumFractionDigits: 1, useGrouping: false }).format(0.25));
  return texts.join("\n");
}

// The distinct characters of `text` in code point order, without white space and controls.
export function distinctCharacters(text) {
  return [...new Set(text.replace(/[\s\p{Cc}]/gu, ""))].sort((a, b) => a.codePointAt(0) - b.codePointAt(0)).join("");
}

export function shownCharacters(code) {
  return distinctCharacters([catalogueText(code), languageNames(), intlText(code)].join("\n"));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const code = process.argv[2];
  if (!code) {
    console.error("usage: node tools/interface-letters.mjs CODE");
    process.exit(2);
  }
  console.log(shownCharacters(code));
}
