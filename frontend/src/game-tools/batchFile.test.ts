import { expect, test } from "vitest";
import { BatchFileFlow, type BatchFileDeps } from "./batchFile";

function flow(
  paths: () => Promise<unknown>,
  {
    saveTo = "C:\\Users\\me\\run_bdo.bat" as string | null,
    picked = null as string | null,
    build = async (_: unknown) => null as unknown,
  } = {},
) {
  const calls: unknown[][] = [];
  const deps: BatchFileDeps = {
    gamePaths: (game) => (calls.push(["paths", game]), paths()),
    save: async (o) => (calls.push(["save", o]), saveTo),
    pickFolder: async (o) => (calls.push(["pick", o]), picked),
    build: async (a) => (calls.push(["build", a]), build(a)),
    texts: { filter: "Bat File", pickerTitle: "Select Black Desert Online folder" },
  };
  return { f: new BatchFileFlow(deps), calls };
}

const saveOptions = { defaultPath: "run_bdo.bat", filters: [{ name: "Bat File", extensions: ["bat"] }] };

test("one install: straight to the save dialog, then the file is built and the page is idle but for the success", async () => {
  const { f, calls } = flow(async () => ["D:\\BDO"]);
  await f.create();
  expect(calls).toEqual([
    ["paths", "bdo"],
    ["save", saveOptions],
    ["build", { game: "bdo", outputPath: "C:\\Users\\me\\run_bdo.bat", gamePath: "D:\\BDO" }],
  ]);
  expect(f.snapshot()).toEqual({
    selected: null,
    candidates: [],
    searching: false,
    createdPath: "C:\\Users\\me\\run_bdo.bat",
    error: null,
  });
});

test("two installs are offered; the chosen one is built", async () => {
  const { f, calls } = flow(async () => ["C:\\Steam\\BDO", "D:\\PearlAbyss\\BDO"]);
  await f.create();
  expect(f.snapshot()).toMatchObject({
    selected: "bdo",
    searching: false,
    candidates: ["C:\\Steam\\BDO", "D:\\PearlAbyss\\BDO"],
  });
  await f.choose("D:\\PearlAbyss\\BDO");
  expect(calls.at(-1)).toEqual([
    "build",
    { game: "bdo", outputPath: "C:\\Users\\me\\run_bdo.bat", gamePath: "D:\\PearlAbyss\\BDO" },
  ]);
});

test("none found returns to idle; a cancelled save dialog too, without an error", async () => {
  const none = flow(async () => []);
  await none.f.create();
  expect(none.f.snapshot()).toEqual({
    selected: null,
    candidates: [],
    searching: false,
    createdPath: null,
    error: null,
  });
  const cancelled = flow(async () => ["D:\\BDO"], { saveTo: null });
  await cancelled.f.create();
  expect(cancelled.f.snapshot()).toEqual({
    selected: null,
    candidates: [],
    searching: false,
    createdPath: null,
    error: null,
  });
  expect(cancelled.calls.some((c) => c[0] === "build")).toBe(false);
});

test("a failed search shows its text; picking the folder by hand continues to the build", async () => {
  const { f, calls } = flow(() => Promise.reject(new Error("Failed to find game path.")), { picked: "E:\\Games\\BDO" });
  await f.create();
  expect(f.snapshot()).toMatchObject({ selected: "bdo", searching: false, error: "Failed to find game path." });
  await f.pickManually();
  expect(calls.slice(1)).toEqual([
    ["pick", { directory: true, multiple: false, title: "Select Black Desert Online folder" }],
    ["save", saveOptions],
    ["build", { game: "bdo", outputPath: "C:\\Users\\me\\run_bdo.bat", gamePath: "E:\\Games\\BDO" }],
  ]);
  expect(f.snapshot()).toMatchObject({ error: null, createdPath: "C:\\Users\\me\\run_bdo.bat" });
});

test("a refused build shows the back-end's text as it comes; Close clears it and the selection", async () => {
  const { f } = flow(async () => ["D:\\BDO"], { build: () => Promise.reject("Invalid game path.") });
  await f.create();
  expect(f.snapshot()).toMatchObject({ selected: "bdo", searching: false, error: "Invalid game path." });
  f.closeError();
  expect(f.snapshot()).toMatchObject({ selected: null, error: null });
});
