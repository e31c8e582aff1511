import { describe, expect, test } from "vitest";
import type { DiskUsageCategory, FolderEntry } from "../../contract/disk_usage";
import { currentCategory, foldPath, folderPath, fullPath, growingFastest, mainCategories, parentFolder } from "./tree";

type Row = [
  parent: number | null,
  name: string,
  total: number,
  label?: DiskUsageCategory | null,
  previous?: number | null,
];
const tree = (rows: Row[]): FolderEntry[] =>
  rows.map(([parent, name, totalBytes, label = null, previousBytes = null]) => ({
    parent,
    name,
    totalBytes,
    ownBytes: 0,
    label,
    previousBytes,
  }));

describe("main categories", () => {
  const cases: { name: string; rows: Row[]; want: (DiskUsageCategory | null)[] }[] = [
    {
      name: "a folder's own label takes its unlabelled bytes, its children's included",
      rows: [
        [null, "D:", 100],
        [0, "Steam", 100, "games"],
        [1, "common", 90],
      ],
      want: ["games", "games", null],
    },
    {
      name: "an unlabelled folder follows its children's split",
      rows: [
        [null, "D:", 100],
        [0, "a", 60, "temp"],
        [0, "b", 40, "personal"],
      ],
      want: ["temp", "temp", "personal"],
    },
    {
      name: "exactly half is not more than half",
      rows: [
        [null, "D:", 100],
        [0, "a", 50, "temp"],
        [0, "b", 50, "personal"],
      ],
      want: [null, "temp", "personal"],
    },
    {
      name: "the remainder beside the children stays unlabelled",
      rows: [
        [null, "D:", 100],
        [0, "a", 40, "temp"],
      ],
      want: [null, "temp"],
    },
    {
      name: "the larger of the total and the split's sum is the whole",
      rows: [
        [null, "D:", 100],
        [0, "a", 80, "temp"],
        [0, "b", 70, "personal"],
      ],
      want: ["temp", "temp", "personal"],
    },
    {
      // "data" has no category of its own: its tile takes the current folder's.
      name: "a labelled child inside a labelled folder keeps its own category",
      rows: [
        [null, "D:", 100],
        [0, "Game", 100, "games"],
        [1, "shaders", 70, "shaderCache"],
        [1, "data", 30],
      ],
      want: ["shaderCache", "shaderCache", "shaderCache", null],
    },
    {
      name: "a parent that comes later is ignored",
      rows: [
        [null, "D:", 100],
        [2, "loop", 100, "temp"],
        [0, "x", 10],
      ],
      want: [null, "temp", null],
    },
  ];
  test.each(cases)("$name", ({ rows, want }) => {
    expect(mainCategories(tree(rows))).toEqual(want);
  });
});

describe("paths", () => {
  const folders = tree([
    [null, "D:\\", 10],
    [0, "Steam", 9],
    [1, "steamapps", 9],
    [2, "common", 9],
    [3, "Game", 9, "games"],
  ]);

  test("ancestors by earlier parents, full paths with backslashes, the root alone keeps one", () => {
    expect(folderPath(folders, 4)).toEqual([0, 1, 2, 3, 4]);
    expect(fullPath(folders, 4)).toBe("D:\\Steam\\steamapps\\common\\Game");
    expect(fullPath(folders, 0)).toBe("D:\\");
    expect(currentCategory(folders, 4)).toBe("games");
    expect(currentCategory(folders, 3)).toBeNull();
  });

  test("more than three levels below the root fold the middle; narrow layouts fold more", () => {
    expect(foldPath([0, 1, 2, 3], 3)).toEqual({ head: [0, 1, 2, 3], hidden: [], tail: [] });
    expect(foldPath([0, 1, 2, 3, 4], 3)).toEqual({ head: [0, 1], hidden: [2], tail: [3, 4] });
    expect(foldPath([0, 1, 2, 3, 4, 5, 6], 3)).toEqual({ head: [0, 1], hidden: [2, 3, 4], tail: [5, 6] });
    expect(foldPath([0, 1, 2, 3, 4], 1)).toEqual({ head: [0], hidden: [1, 2, 3], tail: [4] });
    expect(foldPath([0, 1], 1)).toEqual({ head: [0, 1], hidden: [], tail: [] });
  });

  test("a file's folder: a bare drive keeps its backslash", () => {
    expect(parentFolder("D:\\big.bin")).toBe("D:\\");
    expect(parentFolder("D:\\Media\\Videos\\a.mkv")).toBe("D:\\Media\\Videos");
  });
});

describe("growing fastest", () => {
  test("own growth ranks, the root never shows, ties keep list order, at most five", () => {
    const folders = tree([
      [null, "D:", 1000, null, 100], // the root grew most of all
      [0, "a", 300, null, 100], // +200, but its child grew 150 of it: own +50
      [1, "a1", 200, null, 50], // +150
      [0, "b", 60, null, 10], // +50, tie with a: after it
      [0, "c", 40, null, 50], // shrank
      [0, "d", 70, null, null], // not tracked before
      [0, "e", 20, null, 10],
      [0, "f", 15, null, 10],
      [0, "g", 12, null, 10],
      [0, "h", 11, null, 10],
    ]);
    const found = growingFastest(folders);
    expect(found.map((g) => folders[g.index]!.name)).toEqual(["a1", "a", "b", "e", "f"]);
    expect(found[1]).toEqual({ index: 1, growth: 200, ownGrowth: 50 });
  });

  test("a folder whose children account for all its growth is not listed", () => {
    const folders = tree([
      [null, "D:", 200, null, 100],
      [0, "a", 150, null, 50],
      [1, "a1", 150, null, 50],
    ]);
    expect(growingFastest(folders).map((g) => g.index)).toEqual([2]);
  });

  test("nothing grew: an empty list", () => {
    expect(
      growingFastest(
        tree([
          [null, "D:", 100, null, 100],
          [0, "a", 50, null, 60],
        ]),
      ),
    ).toEqual([]);
  });
});
