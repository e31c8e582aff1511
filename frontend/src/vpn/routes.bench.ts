// The route check as it runs on every keystroke of the route field (goal: at most 0.1 ms each).
// Run: npx vitest bench --run src/vpn/routes.bench.ts
import { bench, describe } from "vitest";
import { previewText, validate } from "./routes";

const typed = [
  "203.0.113.7",
  "10.0.0.5/8",
  "2001:db8::/32",
  "2001:0db8:0000:0000:0000:ff00:0042:8329/64",
  "::ffff:1.2.3.4",
  "cdn.game.example",
  "01.2.3.4",
  "a_b.example",
];

describe("route field keystroke", () => {
  bench("validate", () => {
    for (const text of typed) validate(text);
  });
  bench("validate and preview", () => {
    for (const text of typed) previewText(validate(text));
  });
});
