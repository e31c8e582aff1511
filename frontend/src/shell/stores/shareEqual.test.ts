import { describe, expect, test } from "vitest";
import { shareEqual } from "./shareEqual";

describe("a value derived again keeps what did not change", () => {
  test.each([
    ["equal numbers", 1, 1, true],
    ["NaN and NaN", Number.NaN, Number.NaN, true],
    ["equal objects", { a: 1, b: [1, 2] }, { a: 1, b: [1, 2] }, true],
    ["a changed member", { a: 1 }, { a: 2 }, false],
    ["a member added", { a: 1 }, { a: 1, b: undefined }, false],
    ["a member gone", { a: 1, b: 2 }, { a: 1 }, false],
    ["a list grown", [1], [1, 1], false],
    ["a list shrunk", [1, 1], [1], false],
    ["a list for an object", { 0: 1 }, [1], false],
    ["null for an object", { a: 1 }, null, false],
    ["different functions", { f: () => 1 }, { f: () => 1 }, false],
    ["dates compared by identity", { d: new Date(0) }, { d: new Date(0) }, false],
  ])("%s: the earlier value kept: %o", (_, previous, next, kept) => {
    const shared = shareEqual(previous, next);
    if (kept) expect(shared).toBe(previous);
    else {
      expect(shared).not.toBe(previous);
      expect(shared).toEqual(next);
    }
  });

  test("a change in one part keeps every unchanged part's identity", () => {
    const previous = { metrics: { cpu: { value: 41, meta: [1, 2] }, ram: { value: 60, meta: [3] } }, score: 90 };
    const next = { metrics: { cpu: { value: 42, meta: [1, 2] }, ram: { value: 60, meta: [3] } }, score: 90 };
    const shared = shareEqual(previous, next);
    expect(shared).toEqual(next);
    expect(shared.metrics).not.toBe(previous.metrics);
    expect(shared.metrics.cpu).not.toBe(previous.metrics.cpu);
    expect(shared.metrics.cpu.meta).toBe(previous.metrics.cpu.meta);
    expect(shared.metrics.ram).toBe(previous.metrics.ram);
  });

  test("a function kept by identity keeps its holder", () => {
    const f = () => 1;
    const previous = { f, n: 1 };
    expect(shareEqual(previous, { f, n: 1 })).toBe(previous);
  });
});
