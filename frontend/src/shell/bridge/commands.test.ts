// Every command the front-end invokes is one the desktop program registers. The desktop's names
// are contract/fixtures/commands.json, which contract_fixtures.exe writes from the program's command table
// (scripts/contract-fixtures; its check keeps the file current). The front-end's names are read
// from its sources: the first argument of every call to an invoke function (`invoke`,
// `deps.invoke`, `invokeWithServiceRetry` ..., and a page's own `call`, `send` or `run` that takes
// the command first) that is a text, a choice of texts or a constant of the same file holding
// them; the command of every [command, args] pair a function hands back; and the names the
// simulated back-end answers (every command a page calls outside the shell). Plug-in commands
// ("plugin:NAME|cmd") are the shell's, not the table's.
import { readFileSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, test } from "vitest";
import { parseSource, sourceFiles } from "../testing/sources";

const srcDir = join(__dirname, "..", "..");
const registered = new Set(
  JSON.parse(readFileSync(join(srcDir, "contract", "fixtures", "commands.json"), "utf8")) as string[],
);

const calleeName = (call: ts.CallExpression): string | null => {
  const e = call.expression;
  if (ts.isIdentifier(e)) return e.text;
  if (ts.isPropertyAccessExpression(e)) return e.name.text;
  return null;
};
// invoke, pageInvoke, invokeWithServiceRetry, invokeLogged ...; not logInvokeFailure, which only reports.
const isInvokeName = (name: string) => /invoke/i.test(name) && !/failure/i.test(name);
// Names a page's own wrapper of invoke often has; one counts where its file declares it taking the
// command first (and, with a body, handing that command on to an invoke).
const wrapperNames = new Set(["call", "send", "run"]);
const commandParameter = /^(cmd|command)$/;

interface Declaration {
  parameters: readonly ts.ParameterDeclaration[];
  body?: ts.Node;
}

// The file's functions by name: declared, assigned, methods, and function-typed members and parameters.
function declarations(source: ts.SourceFile): Map<string, Declaration[]> {
  const found = new Map<string, Declaration[]>();
  const add = (name: ts.Node | undefined, d: Declaration) => {
    if (name && (ts.isIdentifier(name) || ts.isStringLiteral(name)))
      found.set(name.text, [...(found.get(name.text) ?? []), d]);
  };
  const fromValue = (name: ts.Node | undefined, value: ts.Node | undefined) => {
    if (value && (ts.isArrowFunction(value) || ts.isFunctionExpression(value)))
      add(name, { parameters: value.parameters, body: value.body });
  };
  const visit = (n: ts.Node) => {
    if (ts.isFunctionDeclaration(n) || ts.isMethodDeclaration(n))
      add(n.name, { parameters: n.parameters, body: n.body });
    else if (ts.isVariableDeclaration(n) || ts.isPropertyAssignment(n) || ts.isPropertyDeclaration(n))
      fromValue(n.name, n.initializer);
    if (ts.isMethodSignature(n)) add(n.name, { parameters: n.parameters });
    if (
      (ts.isPropertySignature(n) || ts.isParameter(n) || ts.isPropertyDeclaration(n)) &&
      n.type &&
      ts.isFunctionTypeNode(n.type)
    )
      add(n.name, { parameters: n.type.parameters });
    ts.forEachChild(n, visit);
  };
  visit(source);
  return found;
}

// True when `d` takes a command first and, with a body, hands that command on unchanged.
function takesCommand(d: Declaration): boolean {
  const first = d.parameters[0]?.name;
  if (!first || !ts.isIdentifier(first) || !commandParameter.test(first.text)) return false;
  if (!d.body) return true;
  let forwards = false;
  const visit = (n: ts.Node) => {
    if (ts.isCallExpression(n)) {
      const name = calleeName(n) ?? "";
      const arg = n.arguments[0];
      if ((isInvokeName(name) || wrapperNames.has(name)) && arg && ts.isIdentifier(arg) && arg.text === first.text)
        forwards = true;
    }
    ts.forEachChild(n, visit);
  };
  visit(d.body);
  return forwards;
}

// The texts an expression can be, or null when it is not made of texts alone.
function textsOf(e: ts.Expression, constants: Map<string, ts.Expression>, depth = 0): string[] | null {
  if (ts.isStringLiteral(e) || ts.isNoSubstitutionTemplateLiteral(e)) return [e.text];
  if (ts.isParenthesizedExpression(e) || ts.isAsExpression(e)) return textsOf(e.expression, constants, depth);
  if (ts.isConditionalExpression(e)) {
    const a = textsOf(e.whenTrue, constants, depth);
    const b = textsOf(e.whenFalse, constants, depth);
    return a && b ? [...a, ...b] : null;
  }
  const constant = ts.isIdentifier(e) ? constants.get(e.text) : undefined;
  return constant && depth < 4 ? textsOf(constant, constants, depth + 1) : null;
}

// Command name -> the first place the front-end names it.
function invokedCommands(): Map<string, string> {
  const found = new Map<string, string>();
  for (const file of sourceFiles(srcDir, ["locales", "fixtures"])) {
    const text = readFileSync(file, "utf8");
    if (!/invoke|registerSimulatedCommands|shellCommands/i.test(text)) continue;
    const source = parseSource(file, text);
    const at = (n: ts.Node) =>
      `${relative(srcDir, file)}:${source.getLineAndCharacterOfPosition(n.getStart()).line + 1}`;
    const add = (name: string, n: ts.Node) => {
      if (!name.startsWith("plugin:") && !found.has(name)) found.set(name, at(n));
    };
    const functions = declarations(source);
    const isInvokeCall = (name: string) =>
      isInvokeName(name) || (wrapperNames.has(name) && (functions.get(name) ?? []).some(takesCommand));
    const constants = new Map<string, ts.Expression>();
    const collect = (n: ts.Node) => {
      if (ts.isVariableDeclaration(n) && ts.isIdentifier(n.name) && n.initializer)
        constants.set(n.name.text, n.initializer);
      ts.forEachChild(n, collect);
    };
    collect(source);
    const simulatedTable = (table: ts.Expression | undefined) => {
      if (!table || !ts.isObjectLiteralExpression(table)) return;
      for (const p of table.properties)
        if (p.name && (ts.isIdentifier(p.name) || ts.isStringLiteral(p.name))) add(p.name.text, p);
    };
    const visit = (n: ts.Node) => {
      if (ts.isCallExpression(n)) {
        const name = calleeName(n) ?? "";
        const first = n.arguments[0];
        if (isInvokeCall(name) && first) for (const command of textsOf(first, constants) ?? []) add(command, n);
        if (name === "registerSimulatedCommands") simulatedTable(first);
      }
      if (ts.isReturnStatement(n) && n.expression && ts.isArrayLiteralExpression(n.expression)) {
        const [command, args, ...rest] = n.expression.elements;
        if (command && args && rest.length === 0 && ts.isObjectLiteralExpression(args))
          for (const text of textsOf(command, constants) ?? []) add(text, n);
      }
      if (ts.isVariableDeclaration(n) && ts.isIdentifier(n.name) && n.name.text === "shellCommands")
        simulatedTable(n.initializer);
      ts.forEachChild(n, visit);
    };
    visit(source);
  }
  return found;
}

describe("front-end commands", () => {
  const invoked = invokedCommands();

  test("the sources are read: the commands every page needs are found", () => {
    for (const name of ["load_options", "get_capabilities", "set_flag", "log_message"])
      expect(invoked.has(name), name).toBe(true);
    expect(registered.size).toBeGreaterThan(100);
  });

  test("every command the front-end invokes is registered by the desktop program", () => {
    const missing = [...invoked].filter(([name]) => !registered.has(name)).map(([name, at]) => `${name} (${at})`);
    expect(missing, "commands the front-end invokes that the desktop program does not register").toEqual([]);
  });
});
