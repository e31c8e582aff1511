// Copies the artwork styles' lettering fonts and their licence texts from the installed font
// packages into public/artwork-styles/fonts/ (the font sheet src/look/artworkFonts.css names
// these files). Run before every build; `--check` only reports missing files. Fails when the
// lettering fonts together reach the size limit below.
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const target = join(root, "public/artwork-styles/fonts");

export const fontPackages = {
  "@fontsource/kalam": [
    "kalam-latin-400-normal",
    "kalam-latin-ext-400-normal",
    "kalam-latin-700-normal",
    "kalam-latin-ext-700-normal",
  ],
  "@fontsource-variable/shantell-sans": ["shantell-sans-latin-wght-normal", "shantell-sans-latin-ext-wght-normal"],
  "@fontsource/titillium-web": [300, 400, 700].flatMap((w) => [
    `titillium-web-latin-${w}-normal`,
    `titillium-web-latin-ext-${w}-normal`,
  ]),
  "@fontsource/share-tech-mono": ["share-tech-mono-latin-400-normal"],
  "@fontsource-variable/archivo": [
    "archivo-latin-wdth-normal",
    "archivo-latin-ext-wdth-normal",
    "archivo-latin-wdth-italic",
    "archivo-latin-ext-wdth-italic",
  ],
  "@fontsource/silkscreen": ["silkscreen-latin-400-normal", "silkscreen-latin-ext-400-normal"],
};

// The lettering fonts together stay under this many bytes of WOFF2.
const fontBytesLimit = 1_200_000;

const check = process.argv.includes("--check");
mkdirSync(target, { recursive: true });
let missing = 0;
for (const [pkg, files] of Object.entries(fontPackages)) {
  const from = join(root, "node_modules", pkg);
  if (!existsSync(from)) {
    console.error(`artwork fonts: ${pkg} is not installed (npm ci)`);
    process.exit(1);
  }
  for (const file of files) {
    const out = join(target, `${file}.woff2`);
    if (check) missing += existsSync(out) ? 0 : 1;
    else copyFileSync(join(from, "files", `${file}.woff2`), out);
  }
  const licence = `LICENSE-${pkg.split("/")[1]}.txt`;
  if (!check) writeFileSync(join(target, licence), readFileSync(join(from, "LICENSE")));
}
if (check && missing > 0) {
  console.error(`artwork fonts: ${missing} files missing; run node tools/artwork-fonts.mjs`);
  process.exit(1);
}
if (!check) {
  const bytes = Object.values(fontPackages)
    .flat()
    .reduce((n, file) => n + statSync(join(target, `${file}.woff2`)).size, 0);
  console.log(`artwork fonts: ${bytes} bytes of WOFF2 (limit ${fontBytesLimit})`);
  if (bytes >= fontBytesLimit) {
    console.error(`artwork fonts: ${bytes} bytes is over the ${fontBytesLimit}-byte limit`);
    process.exit(1);
  }
}
