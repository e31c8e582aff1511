// Clears the figures before the run, and at its end gathers the lines the test files appended
// (test-results/figures.jsonl) into test-results/figures.json and prints them (reported, never asserted).
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const dir = join(__dirname, "../../test-results");
const lines = join(dir, "figures.jsonl");
const file = join(dir, "figures.json");

export function setup() {
  rmSync(lines, { force: true });
  rmSync(file, { force: true });
}

export function gatherFigures(text: string): Record<string, { value: number; unit: string }> {
  const figures: Record<string, { value: number; unit: string }> = {};
  for (const line of text.split("\n")) {
    if (line.trim() === "") continue;
    const { name, value, unit } = JSON.parse(line) as { name: string; value: number; unit: string };
    figures[name] = { value, unit };
  }
  return figures;
}

export function teardown() {
  if (!existsSync(lines)) return;
  writeFileSync(file, `${JSON.stringify(gatherFigures(readFileSync(lines, "utf8")), null, 2)}\n`);
  console.log(`figures (${file}):\n${readFileSync(file, "utf8")}`);
}
