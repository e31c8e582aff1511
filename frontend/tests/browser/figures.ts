// Clears the figures before the run and prints them at its end (reported, never asserted).
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";

const file = join(__dirname, "../../test-results/figures.json");

export function setup() {
  rmSync(file, { force: true });
}

export function teardown() {
  if (existsSync(file)) console.log(`figures (${file}):\n${readFileSync(file, "utf8")}`);
}
