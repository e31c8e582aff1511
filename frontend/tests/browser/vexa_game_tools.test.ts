// The game tools page against the real VEXA.exe and service on a fresh root with the host's
// scripted file dialogs: an installed Black Desert Online (an uninstall entry whose icon is the
// game's executable) becomes a batch file of eight CRLF lines, and the success dialog's link
// reveals it; two installs ask which one; none gives the back-end's failure with the way to pick
// the folder by hand. A command the desktop answers with "not_available" fails the test. The
// batch file's mask follows the processor, so the root poses an 8-core, 16-thread AMD part
// (whatever this computer's processor is).
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { userInfo } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, repoDir, test } from "./harness";
import { poseCpu } from "./liveBoostHost";

const user = userInfo().username;
const slow = { timeout: 120000 };
const savePath = `C:\\Users\\${user}\\Desktop\\run_bdo.bat`;

const tool = (root: string, name: string, args: string[]) =>
  execFileSync(join(repoDir, "build/bin", name), args, {
    env: { ...process.env, VEXA_HOST_ROOT: root },
    encoding: "utf8",
  });
const hostFile = (root: string, windowsPath: string) => {
  const [drive, ...rest] = windowsPath.split("\\");
  return join(root, "drives", drive!.replace(":", ""), ...rest);
};
function makeFile(root: string, windowsPath: string): void {
  const file = hostFile(root, windowsPath);
  mkdirSync(join(file, ".."), { recursive: true });
  writeFileSync(file, "MZ");
}
const uninstallRoots = [
  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
  "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
];
// The uninstall roots present, and one entry per game executable given.
function installGames(root: string, executables: string[]): void {
  for (const hive of ["HKLM", "HKCU"])
    for (const key of uninstallRoots) tool(root, "reg.exe", ["add", `${hive}\\${key}`, "/f"]);
  executables.forEach((exe, i) => {
    makeFile(root, exe);
    const key = `HKLM\\${uninstallRoots[0]}\\BlackDesert${i}`;
    tool(root, "reg.exe", ["add", key, "/v", "DisplayName", "/t", "REG_SZ", "/d", "Black Desert Online", "/f"]);
    tool(root, "reg.exe", ["add", key, "/v", "DisplayIcon", "/t", "REG_SZ", "/d", exe, "/f"]);
  });
}
// The posed part as the sensor library reports it: its name and one clock per thread.
function poseAmdPart(root: string): void {
  poseCpu(root);
  const readings = Array.from({ length: 16 }, (_, i) => ({
    type: 6,
    index: i,
    label: `Core ${i >> 1} T${i & 1} Effective Clock`,
    location: 13,
    location_index: i >> 1,
    location_index2: i & 1,
    value: 4200,
    valid: 1,
  }));
  mkdirSync(join(root, "sensors"), { recursive: true });
  writeFileSync(
    join(root, "sensors/HWiNFO64.json"),
    JSON.stringify({
      machine: false,
      sensors: [{ name: "AMD Ryzen 7 5800X 8-Core Processor", name2: "", location: 11, location2: 0, readings }],
    }),
  );
}
const answerDialog = (root: string, answer: unknown) => {
  mkdirSync(join(root, "desktop"), { recursive: true });
  appendFileSync(join(root, "desktop/dialog_answers.jsonl"), `${JSON.stringify(answer)}\n`);
};

async function openTools(app: { open(path: string, label: string): Promise<Page> }): Promise<Page> {
  const page = await app.open("/more/game-tools", "main");
  await page.locator('[data-page="game-tools"]').waitFor({ timeout: 20000 });
  const answer = await page.evaluate(() =>
    globalThis.__VEXA_BRIDGE__!.invoke("build_bat_file", { game: "none", gamePath: "", outputPath: "" }).then(
      () => "ok",
      (e: unknown) => String(e instanceof Error ? e.message : e),
    ),
  );
  expect(answer, "VEXA.exe serves build_bat_file").not.toContain("not_available");
  await expect
    .poll(() => page.getByRole("button", { name: "Create", exact: true }).isEnabled(), { timeout: 30000 })
    .toBe(true);
  return page;
}

// The program's version: its release notes count as seen.
const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

describe.skipIf(!hasVexaExe)(`game tools page, real program${hasVexaExe ? "" : ` (${noVexaReason})`}`, () => {
  test.override({
    vexaStores: { release_notes: { lastSeenVersion: version } },
    vexaPrepare: async ({}, use) => use(poseAmdPart),
  });

  test("one install: Create writes run_bdo.bat and the link reveals it", slow, async ({ vexaApp }) => {
    installGames(vexaApp.root, ["C:\\Games\\BDO\\bin64\\BlackDesert64.exe"]);
    answerDialog(vexaApp.root, savePath);
    const page = await openTools(vexaApp);
    await page.getByRole("button", { name: "Create", exact: true }).click();
    const done = page.getByRole("dialog", { name: "Batch File Created" });
    await done.waitFor({ timeout: 30000 });
    const text = readFileSync(hostFile(vexaApp.root, savePath), "utf8");
    expect(text.split("\r\n").filter((l, i, all) => i < all.length - 1 || l !== "")).toHaveLength(8);
    expect(text.replaceAll("\r\n", "")).not.toContain("\n");
    await done.getByRole("button", { name: "locate it in File Explorer" }).click();
    const opened = join(vexaApp.root, "desktop/opened.jsonl");
    await expect
      .poll(() => (existsSync(opened) ? readFileSync(opened, "utf8") : ""), { timeout: 20000 })
      .toContain(`{"op":"reveal","path":${JSON.stringify(savePath)}}`);
  });

  test("two installs give Confirm Selection with both folders", slow, async ({ vexaApp }) => {
    installGames(vexaApp.root, [
      "C:\\Games\\BDO\\bin64\\BlackDesert64.exe",
      "D:\\Pearl Abyss\\BDO\\bin64\\BlackDesert64.exe",
    ]);
    const page = await openTools(vexaApp);
    await page.getByRole("button", { name: "Create", exact: true }).click();
    const choice = page.getByRole("dialog", { name: "Confirm Selection" });
    await choice.getByRole("button", { name: "C:\\Games\\BDO", exact: true }).waitFor({ timeout: 30000 });
    await choice.getByRole("button", { name: "D:\\Pearl Abyss\\BDO", exact: true }).waitFor();
  });

  test("no install: the back-end's failure, then the folder picked by hand", slow, async ({ vexaApp }) => {
    installGames(vexaApp.root, []);
    makeFile(vexaApp.root, "E:\\BDO\\bin64\\BlackDesert64.exe");
    answerDialog(vexaApp.root, "E:\\BDO");
    answerDialog(vexaApp.root, savePath);
    const page = await openTools(vexaApp);
    await page.getByRole("button", { name: "Create", exact: true }).click();
    const error = page.getByRole("dialog", { name: "An error occurred" });
    await error.getByText("Failed to find game path.").waitFor({ timeout: 30000 });
    await error.getByRole("button", { name: "Select Install Folder" }).click();
    await page.getByRole("dialog", { name: "Batch File Created" }).waitFor({ timeout: 30000 });
    expect(readFileSync(hostFile(vexaApp.root, savePath), "utf8")).toContain("E:\\BDO");
  });
});
