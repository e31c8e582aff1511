import { describe, expect, test } from "vitest";
import { applyPatch, SystemFollower, type PatchOperation } from "./systemChange";

describe("applyPatch", () => {
  test.each<[string, unknown, PatchOperation[], unknown]>([
    [
      "replaces a member deep down",
      { a: { b: 1, c: 2 } },
      [{ op: "replace", path: "/a/b", value: 3 }],
      { a: { b: 3, c: 2 } },
    ],
    ["sets a member to null", { a: 1 }, [{ op: "replace", path: "/a", value: null }], { a: null }],
    [
      "adds and removes members",
      { a: 1 },
      [
        { op: "add", path: "/b", value: [1] },
        { op: "remove", path: "/a" },
      ],
      { b: [1] },
    ],
    [
      "appends to a list and removes from its end",
      { l: [1, 2, 3] },
      [
        { op: "remove", path: "/l/2" },
        { op: "remove", path: "/l/1" },
        { op: "add", path: "/l/-", value: 9 },
      ],
      { l: [1, 9] },
    ],
    [
      "reads escaped keys",
      { "a/b": { "~": 1 } },
      [{ op: "replace", path: "/a~1b/~0", value: 2 }],
      { "a/b": { "~": 2 } },
    ],
    [
      "slides a window: removes at its front, adds at its end",
      { cpu: { history: [1, 2, 3, 4] }, up: 1 },
      [
        { op: "remove", path: "/cpu/history/0" },
        { op: "remove", path: "/cpu/history/0" },
        { op: "add", path: "/cpu/history/2", value: 5 },
        { op: "add", path: "/cpu/history/3", value: 6 },
        { op: "replace", path: "/up", value: 2 },
      ],
      { cpu: { history: [3, 4, 5, 6] }, up: 2 },
    ],
    [
      "changes a value it added in the same change",
      { a: 1 },
      [
        { op: "add", path: "/l", value: [1] },
        { op: "add", path: "/l/-", value: 2 },
      ],
      { a: 1, l: [1, 2] },
    ],
    ["replaces the whole", { a: 1 }, [{ op: "replace", path: "", value: { b: 2 } }], { b: 2 }],
  ])("%s", (_, doc, ops, want) => {
    const before = JSON.stringify(doc);
    const told = JSON.stringify(ops);
    expect(applyPatch(doc, ops)).toEqual(want);
    expect(JSON.stringify(doc), "the record given is left as it was").toBe(before);
    expect(JSON.stringify(ops), "the operations are left as they were").toBe(told);
  });

  test("what did not change is shared", () => {
    const doc = { cpu: { name: "x" }, gpus: [{ name: "g" }] };
    const next = applyPatch(doc, [{ op: "replace", path: "/cpu/name", value: "y" }]) as typeof doc;
    expect(next.gpus).toBe(doc.gpus);
    expect(next.cpu).not.toBe(doc.cpu);
  });
});

describe("SystemFollower", () => {
  test("changes apply in order after a whole; a missed one or one before any whole asks for the whole", () => {
    const f = new SystemFollower<{ up: number }>();
    expect(f.change({ seq: 1, ops: [{ op: "replace", path: "/up", value: 1 }] })).toEqual({
      record: null,
      resync: true,
    });
    expect(f.whole({ up: 1, changeSeq: 1 })).toEqual({ up: 1 });
    expect(f.change({ seq: 1, ops: [{ op: "replace", path: "/up", value: 1 }] })).toEqual({
      record: { up: 1 },
      resync: false,
    });
    expect(f.change({ seq: 2, ops: [{ op: "replace", path: "/up", value: 2 }] })).toEqual({
      record: { up: 2 },
      resync: false,
    });
    expect(f.change({ seq: 4, ops: [{ op: "replace", path: "/up", value: 4 }] })).toEqual({
      record: { up: 2 },
      resync: true,
    });
    // A read answered after a later change applied is older than what is shown.
    expect(f.whole({ up: 1, changeSeq: 1 })).toEqual({ up: 2 });
    expect(f.whole({ up: 4, changeSeq: 4 })).toEqual({ up: 4 });
    expect(
      f.change({ seq: 5, ops: [{ op: "remove", path: "/nothing/here" }] }).resync,
      "a change that does not fit",
    ).toBe(true);
  });

  test("a whole without a number (the simulated back-end) is shown as it is", () => {
    const f = new SystemFollower<{ up: number }>();
    expect(f.whole({ up: 7 })).toEqual({ up: 7 });
    expect(f.change({ seq: 1, ops: [] }).resync).toBe(true);
  });
});
