// Mask operations on a 2,048-processor mask against parsing the same text into a BigInt.
// Run: npx vitest bench --run src/live-boost/masks.bench.ts
import { bench, describe } from "vitest";
import { canonicalMask, isFullMask, maskBits, maskOfSet, masksEqual } from "./masks";

const processors = 2048;
const ids = Array.from({ length: processors }, (_, i) => i).filter((i) => i % 3 !== 0);
const text = maskOfSet(ids);
const padded = `00${text.toUpperCase()}`;

describe("2,048-processor mask", () => {
  bench("BigInt of the hex text (baseline)", () => {
    BigInt(`0x${text}`);
  });
  bench("masksEqual", () => {
    masksEqual(text, padded);
  });
  bench("canonicalMask", () => {
    canonicalMask(padded);
  });
  bench("isFullMask", () => {
    isFullMask(text, processors);
  });
  bench("maskBits", () => {
    maskBits(text, processors);
  });
  bench("maskOfSet", () => {
    maskOfSet(ids);
  });
});
