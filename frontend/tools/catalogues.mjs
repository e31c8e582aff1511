#!/usr/bin/env node
// The message catalogues. English texts live in src/locales/texts.json (name -> text); each
// text's id is generated from the text. For every language, src/locales/<code>.json holds
// id -> {message, copied}: `copied` marks an English text not translated yet. The compiled
// catalogues (src/locales/compiled/<code>.json) are what the pages load, one lazy chunk each.
//
//   --write  adds new ids to every catalogue (marked copies), drops ids no text has any more,
//            regenerates src/i18n/ids.ts and the compiled catalogues
//   --check  fails when a catalogue lacks an id, a generated file is out of date, or a message
//            does not hold to its English text (see catalogueFaults); reports languages that
//            still hold copies as incomplete
//
// src/locales/glossary/<code>.identical.json lists the ids whose message is identical to English
// on purpose: id -> {english, reason}.
import { readFileSync, writeFileSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { compileMessage, compileMessageOrThrow } from "@lingui/message-utils/compileMessage";
import { generateMessageId } from "@lingui/message-utils/generateMessageId";

export const codes = ["en", "fr", "it", "de", "es", "cs", "uk", "ar", "zh"];

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const locales = join(root, "src/locales");

const readJson = (path, fallback) => (existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : fallback);
const json = (value) => `${JSON.stringify(value, null, 2)}\n`;

// Plural parts of a compiled message, at any depth: [name, "plural", {form: parts}].
function* plurals(parts) {
  if (!Array.isArray(parts)) return;
  for (const part of parts) {
    if (Array.isArray(part) && part[1] === "plural" && typeof part[2] === "object") {
      yield part[2];
      for (const form of Object.values(part[2])) yield* plurals(form);
    }
  }
}

// A copied English plural gets the language's other categories as copies of "other".
function fillCategories(parts, categories) {
  for (const forms of plurals(parts)) {
    for (const category of categories) if (!(category in forms) && "other" in forms) forms[category] = forms.other;
  }
  return parts;
}

export function compileCatalogue(code, catalogue) {
  const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
  const compiled = {};
  for (const id of Object.keys(catalogue).sort()) {
    const entry = catalogue[id];
    const parts = compileMessage(entry.message);
    compiled[id] = entry.copied ? fillCategories(parts, categories) : parts;
  }
  return compiled;
}

const tagPattern = /<(\/?)(\d+)\s*(\/?)>/g;

// What a message must share with its English text: its arguments (name and kind), its numbered
// element tags, and per plural or select argument its value names. Plural categories are kept
// apart from exact values (`=0`), which the compiled form stores as bare numbers.
export function messageShape(message) {
  const args = new Set();
  const tags = new Set();
  const values = new Map(); // argument -> {kind, exact: Set, categories: Set}
  const walk = (parts) => {
    for (const part of parts) {
      if (typeof part === "string") {
        for (const [, close, n, self] of part.matchAll(tagPattern))
          tags.add(close ? `</${n}>` : self ? `<${n}/>` : `<${n}>`);
        continue;
      }
      if (!Array.isArray(part)) continue;
      const [name, kind, forms] = part;
      args.add(kind ? `${name} (${kind})` : name);
      if ((kind === "plural" || kind === "select" || kind === "selectordinal") && forms && typeof forms === "object") {
        const seen = values.get(name) ?? { kind, exact: new Set(), categories: new Set() };
        values.set(name, seen);
        for (const [key, form] of Object.entries(forms)) {
          if (key === "offset") continue;
          if (kind !== "select" && /^\d+$/.test(key)) seen.exact.add(`=${key}`);
          else seen.categories.add(key);
          walk(form);
        }
      }
    }
  };
  walk(compileMessageOrThrow(message));
  return { args, tags, values };
}

// A plural form of a language category ("one", "few", …) that writes a number but not the count:
// such a form also covers other numbers in some languages (Ukrainian "one" covers 21, 31, …), so
// the number it writes is wrong for them. Exact forms ("=1") may write their number.
export function literalCountFaults(code, id, message) {
  let parts;
  try {
    parts = compileMessageOrThrow(message);
  } catch {
    return []; // a parse fault is reported on its own
  }
  const faults = [];
  const walk = (list) => {
    for (const part of list) {
      if (!Array.isArray(part)) continue;
      const [name, kind, forms] = part;
      if ((kind !== "plural" && kind !== "selectordinal") || !forms || typeof forms !== "object") continue;
      for (const [key, form] of Object.entries(forms)) {
        if (key === "offset" || !Array.isArray(form)) continue;
        walk(form);
        if (/^\d+$/.test(key)) continue;
        const countShown = form.some((p) => p === "#" || (Array.isArray(p) && p[0] === name && p.length === 1));
        const number = form
          .filter((p) => typeof p === "string")
          .join("")
          .match(/\p{Nd}+/u);
        if (!countShown && number)
          faults.push(
            `${code}: id ${id} writes the number ${number[0]} in its "${key}" form of ${name} where the count belongs (write #)`,
          );
      }
    }
  };
  walk(parts);
  return faults;
}

const sorted = (set) => [...set].sort();
const sameSet = (a, b) => a.size === b.size && [...a].every((x) => b.has(x));
const listed = (set) => (set.size === 0 ? "none" : sorted(set).join(" "));

// Faults of one message against its English text, in a language with the given plural categories.
export function messageFaults(code, id, english, entry, categories) {
  const at = `${code}: id ${id}`;
  if (entry.copied) return entry.message === english ? [] : [`${at} is translated but still marked copied`];
  let shape;
  try {
    shape = messageShape(entry.message);
  } catch (error) {
    return [`${at} does not parse: ${error.message}`];
  }
  let base;
  try {
    base = messageShape(english);
  } catch (error) {
    return [`${at}: its English text does not parse: ${error.message}`];
  }
  const faults = [];
  if (!sameSet(shape.args, base.args))
    faults.push(`${at} has the placeholders ${listed(shape.args)}, English ${listed(base.args)}`);
  if (!sameSet(shape.tags, base.tags))
    faults.push(`${at} has the element tags ${listed(shape.tags)}, English ${listed(base.tags)}`);
  for (const [name, own] of shape.values) {
    const theirs = base.values.get(name);
    if (!theirs) continue; // already a placeholder fault
    if (own.kind === "select") {
      if (!sameSet(own.categories, theirs.categories))
        faults.push(
          `${at} has the select values ${listed(own.categories)} for ${name}, English ${listed(theirs.categories)}`,
        );
      continue;
    }
    if (!sameSet(own.exact, theirs.exact))
      faults.push(
        `${at} has the exact plural values ${listed(own.exact)} for ${name}, English ${listed(theirs.exact)}`,
      );
    const wanted = own.kind === "plural" ? categories : null;
    if (!wanted) continue;
    for (const category of wanted)
      if (!own.categories.has(category)) faults.push(`${at} lacks the plural category "${category}"`);
    for (const category of own.categories)
      if (!wanted.includes(category))
        faults.push(`${at} has the plural category "${category}", which ${code} does not use`);
  }
  return faults;
}

// Faults of one catalogue (id -> {message, copied}) against the English texts (id -> text) and the
// language's list of messages identical to English on purpose (id -> {english, reason}). A catalogue
// still holding copies is incomplete: `copies` counts them and the identical rule waits until none
// is left. `stale` lists the ids on that list that no English text has any more.
export function catalogueFaults(code, catalogue, englishById, identical = {}) {
  const faults = [];
  const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
  let copies = 0;
  for (const [id, english] of englishById) {
    const entry = catalogue[id];
    if (!entry) {
      faults.push(`${code}: missing id ${id}`);
      continue;
    }
    if (entry.copied) copies += 1;
    if (code !== "en") faults.push(...messageFaults(code, id, english, entry, categories));
    if (!entry.copied || code === "en") faults.push(...literalCountFaults(code, id, entry.message));
  }
  const stale = [];
  for (const [id, why] of Object.entries(identical)) {
    if (!englishById.has(id)) {
      stale.push(id); // its text changed or went away: reported, tidied by hand
      continue;
    }
    if (typeof why?.reason !== "string" || why.reason.trim() === "")
      faults.push(`${code}: identical id ${id} gives no reason`);
    if (why?.english !== undefined && why.english !== englishById.get(id))
      faults.push(
        `${code}: identical id ${id} names the English text ${JSON.stringify(why.english)}, which is ${JSON.stringify(englishById.get(id))}`,
      );
  }
  if (code !== "en" && copies === 0) {
    for (const [id, english] of englishById) {
      const entry = catalogue[id];
      if (entry && entry.message === english && !(id in identical))
        faults.push(
          `${code}: id ${id} is identical to English and not on the list of identical messages: ${JSON.stringify(english)}`,
        );
    }
  }
  return { faults, copies: code === "en" ? 0 : copies, stale };
}

function idsModule(texts) {
  const lines = Object.entries(texts).map(([name, text]) => `  ${name}: ${JSON.stringify(generateMessageId(text))},`);
  return `// Generated by tools/catalogues.mjs from src/locales/texts.json: do not edit.\nexport const ids = {\n${lines.join("\n")}\n} as const;\n`;
}

function main(mode) {
  const texts = readJson(join(locales, "texts.json"), {});
  const messageById = new Map(Object.entries(texts).map(([, text]) => [generateMessageId(text), text]));
  const ids = [...messageById.keys()];
  const outputs = new Map();
  const faults = [];
  const incomplete = [];

  outputs.set(join(root, "src/i18n/ids.ts"), idsModule(texts));
  for (const code of codes) {
    const path = join(locales, `${code}.json`);
    const current = readJson(path, {});
    let catalogue = current;
    if (mode === "--write") {
      catalogue = {};
      for (const [id, text] of messageById) {
        const kept = current[id];
        catalogue[id] =
          code === "en"
            ? { message: text, copied: false }
            : kept && !kept.copied
              ? kept
              : { message: text, copied: true };
      }
      outputs.set(path, json(catalogue));
    }
    const compiled = compileCatalogue(code, catalogue);
    const identical = readJson(join(locales, "glossary", `${code}.identical.json`), {});
    const report = catalogueFaults(code, catalogue, messageById, identical);
    faults.push(...report.faults);
    if (report.copies > 0) incomplete.push(`${code} (${report.copies} copies of English left)`);
    if (report.stale.length > 0)
      console.log(
        `catalogues: ${code}: the list of identical messages names ids no text has any more: ${report.stale.join(" ")}`,
      );
    outputs.set(join(locales, "compiled", `${code}.json`), json(compiled));
  }

  if (mode === "--write") {
    for (const [path, text] of outputs) writeFileSync(path, text);
  } else {
    for (const [path, text] of outputs) {
      if (!existsSync(path) || readFileSync(path, "utf8") !== text)
        faults.push(`${path.slice(root.length + 1)} is out of date: run npm run catalogues`);
    }
  }
  if (incomplete.length > 0) console.log(`catalogues: incomplete: ${incomplete.join(", ")}`);
  if (faults.length > 0) {
    for (const f of faults) console.error(f);
    console.error(`catalogue check failed: ${faults.length} fault(s)`);
    process.exit(1);
  }
  console.log(`catalogues: ${codes.length} languages, ${ids.length} ids each`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const mode = process.argv[2];
  if (mode !== "--write" && mode !== "--check") {
    console.error("usage: node tools/catalogues.mjs --write|--check");
    process.exit(2);
  }
  main(mode);
}
