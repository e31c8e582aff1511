// The reliability and utilities pages against the real VEXA.exe and vexa_service.exe on a fresh
// host root: crash and reliability events from the WMI event classes and the event-log clear, the
// maintenance rows through the service's action runs, the Network Center, Windows recovery on a
// Windows 11 build and the walkthrough's link. A command the desktop answers with "not_available"
// fails the test.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Locator, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, repoDir, resultsDir, test } from "./harness";
import { openedUrls } from "./signIn";

const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";
const slow = { timeout: 180000 };

// A WMI date `hoursAgo` before now, in UTC.
function wmiDate(hoursAgo: number): string {
  const d = new Date(Date.now() - hoursAgo * 3600_000);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}${two(d.getUTCMonth() + 1)}${two(d.getUTCDate())}${two(d.getUTCHours())}${two(d.getUTCMinutes())}${two(d.getUTCSeconds())}.000000+000`;
}

function writeClass(
  root: string,
  name: string,
  properties: Record<string, string>,
  instances: Record<string, unknown>[],
): void {
  const dir = join(root, "wmi/root/cimv2");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.json`), JSON.stringify({ class: name, properties, instances }));
}

// Three crashes in the System log (the newest two a pair under 41), one Application event, and
// reliability records of two products.
function seedEvents(root: string): void {
  writeClass(
    root,
    "Win32_NTLogEvent",
    { Logfile: "string", EventCode: "uint16", Message: "string", TimeGenerated: "datetime" },
    [
      {
        Logfile: "System",
        EventCode: 41,
        Message: "The system has rebooted without cleanly shutting down first.",
        TimeGenerated: wmiDate(2),
      },
      {
        Logfile: "System",
        EventCode: 6008,
        Message: "The previous system shutdown was unexpected.",
        TimeGenerated: wmiDate(3),
      },
      { Logfile: "System", EventCode: 41, Message: "", TimeGenerated: wmiDate(50) },
      { Logfile: "Application", EventCode: 1000, Message: "Faulting application", TimeGenerated: wmiDate(4) },
    ],
  );
  writeClass(
    root,
    "Win32_ReliabilityRecords",
    {
      EventIdentifier: "uint32",
      ProductName: "string",
      SourceName: "string",
      Message: "string",
      TimeGenerated: "datetime",
    },
    [
      {
        EventIdentifier: 1000,
        ProductName: "shooter.exe",
        SourceName: "Application Error",
        Message: "Faulting application name: shooter.exe",
        TimeGenerated: wmiDate(5),
      },
      {
        EventIdentifier: 1001,
        ProductName: "shooter.exe",
        SourceName: "Windows Error Reporting",
        Message: "",
        TimeGenerated: wmiDate(6),
      },
      {
        EventIdentifier: 1002,
        ProductName: "browser.exe",
        SourceName: "Application Hang",
        Message: "The program browser.exe stopped interacting with Windows.",
        TimeGenerated: wmiDate(7),
      },
    ],
  );
}

const logRows = (root: string): { Logfile: string }[] => {
  const file = join(root, "wmi/root/cimv2/Win32_NTLogEvent.json");
  return existsSync(file)
    ? (JSON.parse(readFileSync(file, "utf8")) as { instances: { Logfile: string }[] }).instances
    : [];
};

// A Windows 10 product name on a Windows 11 build, which the snapshot reports as Windows 11.
function windows11(root: string): void {
  const key = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  const reg = (args: string[]) =>
    execFileSync(join(repoDir, "build/bin/reg.exe"), ["add", key, ...args, "/f"], {
      env: { ...process.env, VEXA_HOST_ROOT: root },
      stdio: "ignore",
    });
  reg(["/v", "ProductName", "/d", "Windows 10 Pro"]);
  reg(["/v", "CurrentBuildNumber", "/d", "22631"]);
}

// The Administrators group in the tokens of this user's processes ("enabled" or "deny-only");
// false when the host tool does not know the command yet.
function adminGroup(root: string, state: "enabled" | "deny-only"): boolean {
  try {
    execFileSync(join(repoDir, "build/bin/vexa_host.exe"), ["token", String(process.getuid!()), "admin", state], {
      env: { ...process.env, VEXA_HOST_ROOT: root },
      stdio: "ignore",
    });
    return true;
  } catch {
    return false;
  }
}

// Fails the test when the desktop does not serve `command`.
async function expectServed(page: Page, command: string, args: Record<string, unknown>): Promise<void> {
  const answer = await page.evaluate(
    ([c, a]) =>
      globalThis.__VEXA_BRIDGE__!.invoke(c, a as Record<string, unknown>).then(
        () => "ok",
        (e: unknown) => String(e instanceof Error ? e.message : e),
      ),
    [command, args] as const,
  );
  expect(answer, `VEXA.exe serves ${command}`).not.toContain("not_available");
}

// Scripted runs of the repair tools: sfc.exe plays one run per scan in turn (the first scan, then
// the rescan), each appending `logs[i]` to the servicing log, and waiting first for the file
// `gates[i]` (a Windows path) to appear when one is given, redrawing its progress meanwhile; DISM
// exits 0 for every stage but the repair, which exits `repairCode`.
const cbsLog = "C:\\Windows\\Logs\\CBS\\CBS.log";
const hostPath = (root: string, windows: string) => join(root, "drives/C", ...windows.slice(3).split("\\"));

function scriptRepairTools(root: string, logs: string[], repairCode: number, gates: (string | null)[] = []): void {
  mkdirSync(join(hostPath(root, cbsLog), ".."), { recursive: true });
  writeFileSync(hostPath(root, cbsLog), "2024-05-01 [SR] Cannot repair member file (an earlier run)\r\n");
  const runs = logs.map((text, i) => ({
    args: ["/scannow"],
    steps: [
      { out: "Beginning verification phase of system scan.\r\n" },
      { out: "\rVerification 42% complete." },
      ...(gates[i] ? [{ wait_for_file: gates[i], tick: "\rVerification 42% complete.", tick_ms: 200 }] : []),
      { append_file: cbsLog, text },
      { out: "\rVerification 100% complete.\r\n" },
    ],
    exit_code: 0,
  }));
  const dism = (verb: string, exit_code: number, out = "") => ({
    args: ["/Online", "/Cleanup-Image", verb, "/English"],
    steps: out ? [{ out }] : [],
    exit_code,
  });
  const tools = join(root, "tools");
  mkdirSync(tools, { recursive: true });
  writeFileSync(join(tools, "sfc.json"), JSON.stringify({ runs, in_order: true }));
  rmSync(join(tools, "sfc.turn"), { force: true });
  writeFileSync(
    join(tools, "dism.json"),
    JSON.stringify({
      runs: [
        dism(
          "/AnalyzeComponentStore",
          0,
          "Component Store (WinSxS) information:\r\nComponent Store Cleanup Recommended : No\r\n",
        ),
        dism("/RestoreHealth", repairCode),
        { steps: [], exit_code: 0 },
      ],
    }),
  );
}

// The arguments of every recorded run of `tool`.
const toolCalls = (root: string, tool: string): string[][] => {
  const file = join(root, "tools/calls.jsonl");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line) as { tool: string; args: string[] })
    .filter((r) => r.tool === tool)
    .map((r) => r.args);
};

// Waits until a dialog has finished fading in (it and every element around it fully opaque).
async function shownInFull(dialog: Locator): Promise<void> {
  await expect
    .poll(() =>
      dialog.evaluate((el) => {
        for (let e: Element | null = el; e; e = e.parentElement) if (getComputedStyle(e).opacity !== "1") return false;
        return true;
      }),
    )
    .toBe(true);
}

const toast = (page: Page, text: string | RegExp) =>
  page.locator(".mantine-Notification-root").filter({ hasText: text });

describe.skipIf(!hasVexaExe)(
  `reliability and utilities pages, real program${hasVexaExe ? "" : ` (${noVexaReason})`}`,
  () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      vexaPrepare: async ({}, use) =>
        use((root: string) => {
          seedEvents(root);
          windows11(root);
          adminGroup(root, "enabled");
        }),
    });

    test("crash and reliability events from the event classes, in groups", slow, async ({ vexaApp }) => {
      const page = await vexaApp.open("/health/reliability", "main");
      const crash = page.getByRole("region", { name: "Crash Events" });
      const reliability = page.getByRole("region", { name: "Reliability Events" });
      await crash
        .getByRole("button", { name: /^System Event 41/ })
        .first()
        .waitFor({ timeout: 60000 });
      await expect.poll(() => crash.locator("header").innerText()).toMatch(/3$/);
      expect(await crash.getByRole("button").allInnerTexts()).toEqual([
        expect.stringMatching(/^System Event 41/),
        expect.stringMatching(/^System Event 41/),
      ]);
      await crash.getByRole("button").first().click();
      await expect.poll(() => crash.locator("dl").count()).toBe(2);
      await crash.getByText("The previous system shutdown was unexpected.").waitFor();
      await crash.getByRole("button").nth(1).click();
      await crash.getByText("No message").waitFor();

      await expect
        .poll(() => reliability.getByRole("button").allInnerTexts())
        .toEqual([expect.stringMatching(/^browser\.exe/), expect.stringMatching(/^shooter\.exe/)]);
      await reliability.getByRole("button", { name: /^shooter\.exe/ }).click();
      await reliability.getByText("Faulting application name: shooter.exe").waitFor();
      expect(await reliability.locator("dl").nth(1).innerText()).toMatch(/Message:\s*No message/);
      await page.screenshot({ path: join(resultsDir, "reliability-real-dark.png") });
    });

    test("Clear Event Logs empties both channels", slow, async ({ vexaApp }) => {
      const page = await vexaApp.open("/health/reliability", "main");
      await page.getByRole("region", { name: "Crash Events" }).getByRole("button").first().waitFor({ timeout: 60000 });
      await page.getByRole("button", { name: "Clear Event Logs" }).click();
      await toast(page, /Event logs cleared successfully|Failed to clear event logs/).waitFor({ timeout: 30000 });
      expect(vexaApp.log()).not.toContain('invoke("clear_event_logs") failed (attempt 0/2): not_available');
      await toast(page, "Event logs cleared successfully").waitFor();
      // The program answers once the request is on its way (the service sends no reply to it): the
      // channels empty when the service has taken it.
      await expect
        .poll(() => logRows(vexaApp.root).filter((r) => r.Logfile === "System" || r.Logfile === "Application"), {
          timeout: 30000,
        })
        .toEqual([]);
    });

    describe("the Administrators group for deny only", () => {
      test.override({
        vexaPrepare: async ({}, use) =>
          use((root: string) => {
            seedEvents(root);
            writeFileSync(join(root, "token-state"), adminGroup(root, "deny-only") ? "set" : "unknown");
          }),
      });

      test("Clear Event Logs asks for an administrator and keeps the logs", slow, async ({ vexaApp, skip }) => {
        if (readFileSync(join(vexaApp.root, "token-state"), "utf8") !== "set")
          skip("vexa_host.exe cannot set the token's Administrators group yet");
        const page = await vexaApp.open("/health/reliability", "main");
        await page
          .getByRole("region", { name: "Crash Events" })
          .getByRole("button")
          .first()
          .waitFor({ timeout: 60000 });
        const before = logRows(vexaApp.root);
        await page.getByRole("button", { name: "Clear Event Logs" }).click();
        await toast(
          page,
          /Windows administrator access is required to clear the event logs\.|Failed to clear event logs/,
        ).waitFor({ timeout: 30000 });
        expect(vexaApp.log()).not.toContain('invoke("clear_event_logs") failed (attempt 0/2): not_available');
        await toast(page, "Windows administrator access is required to clear the event logs.").waitFor();
        expect(await toast(page, "Event logs cleared successfully").count()).toBe(0);
        expect(logRows(vexaApp.root)).toEqual(before);
      });
    });

    test("maintenance rows: a verification that cannot start, temporary files deleted", slow, async ({ vexaApp }) => {
      // The service runs sfc through the command prompt: without it the verification fails at once.
      rmSync(join(vexaApp.root, "drives/C/Windows/System32/cmd.exe"), { force: true });
      const page = await vexaApp.open("/health/utilities", "main");
      const row = (name: string) => page.getByRole("button", { name: new RegExp(`^${name}`) });
      await row("Verify System Files").waitFor({ timeout: 60000 });
      await row("Verify System Files").click();
      await page
        .getByRole("dialog", { name: "Verify system files now?" })
        .getByRole("button", { name: "Start verification" })
        .click();
      const verify = page.getByRole("dialog", { name: "Verify System Files" });
      await verify.getByText("Failed", { exact: true }).waitFor({ timeout: 60000 });
      // The open progress view shows the failure: the shell's failure toast stays silent.
      await expect.poll(() => page.locator(".mantine-Notification-root").count(), { timeout: 3000 }).toBe(0);
      await verify.getByRole("button", { name: "Back to Utilities" }).click();
      await verify.waitFor({ state: "detached" });
      await page.getByText("Check and repair files").waitFor();

      await row("Delete Temporary Files").click();
      const temp = page.getByRole("dialog", { name: "Delete Temporary Files" });
      await temp.getByText("Temporary files deleted!").waitFor({ timeout: 60000 });
      await temp.getByRole("button", { name: "Back to Utilities" }).click();
      await page.getByText("Clear cached data").waitFor();
    });

    test(
      "Verify System Files: sfc, DISM's stages and the rescan end in System files repaired; Disk Cleanup waits meanwhile",
      slow,
      async ({ vexaApp }) => {
        const gates = ["C:\\ProgramData\\scan-may-finish", "C:\\ProgramData\\rescan-may-finish"];
        scriptRepairTools(
          vexaApp.root,
          ['[SR] Cannot repair member file [l:24]"x.dll"\r\n', "[SR] Verify complete\r\n"],
          0,
          gates,
        );
        const open = (gate: string) => writeFileSync(hostPath(vexaApp.root, gate), "");
        const page = await vexaApp.open("/health/utilities", "main");
        const row = (name: string) => page.getByRole("button", { name: new RegExp(`^${name}`) });
        await row("Verify System Files").click({ timeout: 60000 });
        await page
          .getByRole("dialog", { name: "Verify system files now?" })
          .getByRole("button", { name: "Start verification" })
          .click();
        const verify = page.getByRole("dialog", { name: "Verify System Files" });
        await verify.getByText("Scanning system files").waitFor({ timeout: 60000 });
        await verify.getByText("Verifying system files...").waitFor();
        await verify.getByRole("button", { name: "Back to Utilities" }).click();
        await verify.waitFor({ state: "detached" });

        // The first scan is held: the row shows the run, and another maintenance action is refused.
        await expect.poll(() => row("Verify System Files").innerText(), { timeout: 30000 }).toMatch(/Running · \d+%/);
        await row("Disk Cleanup").click();
        await toast(page, "Verify System Files is still running. Wait for it to finish, then try again.").waitFor({
          timeout: 30000,
        });
        expect(toolCalls(vexaApp.root, "cleanmgr")).toEqual([]);
        open(gates[0]!);

        // The rescan is held in turn: the view, opened again from the row, shows its stage.
        await expect.poll(() => toolCalls(vexaApp.root, "sfc").length, { timeout: 60000 }).toBe(2);
        await row("Verify System Files").click();
        await verify.getByText("Repairing system files").waitFor({ timeout: 60000 });
        await shownInFull(verify);
        await page.screenshot({
          path: join(resultsDir, "utilities-real-verify-rescan-dark.png"),
          animations: "disabled",
        });
        open(gates[1]!);
        await verify.getByText("System files repaired", { exact: true }).waitFor({ timeout: 60000 });
        await verify.getByText("Windows repaired its component store and the damaged system files.").waitFor();
        await page.screenshot({
          path: join(resultsDir, "utilities-real-verify-repaired-dark.png"),
          animations: "disabled",
        });
        expect(toolCalls(vexaApp.root, "dism").map((args) => args[2])).toEqual([
          "/AnalyzeComponentStore",
          "/CheckHealth",
          "/ScanHealth",
          "/RestoreHealth",
        ]);
        expect(toolCalls(vexaApp.root, "sfc")).toEqual([["/scannow"], ["/scannow"]]);

        await verify.getByRole("button", { name: "Back to Utilities" }).click();
        await verify.waitFor({ state: "detached" });
        await expect.poll(() => row("Verify System Files").innerText()).not.toMatch(/Running|Finished/);
      },
    );

    const unrepaired = [
      {
        name: "the rescan still finds damage",
        logs: ['[SR] Cannot repair member file [l:24]"x.dll"\r\n', "[SR] Could not reproject corrupted file\r\n"],
        repairCode: 0,
        title: "Some system files could not be repaired",
        detail:
          "Windows could not repair every damaged system file. Restart your PC, then run Verify System Files again.",
        scans: 2,
      },
      {
        name: "the repair files are unavailable",
        logs: ['[SR] Cannot repair member file [l:24]"x.dll"\r\n'],
        repairCode: 0x800f081f,
        title: "Repair files unavailable",
        detail:
          "Windows could not get the files it needs for the repair (error 0x800F081F). Install pending Windows updates, restart your PC, then run Verify System Files again.",
        scans: 1,
      },
    ];
    for (const c of unrepaired)
      test(`Verify System Files when ${c.name}: the warning and its advice`, slow, async ({ vexaApp }) => {
        scriptRepairTools(vexaApp.root, c.logs, c.repairCode);
        const page = await vexaApp.open("/health/utilities", "main");
        await page.getByRole("button", { name: /^Verify System Files/ }).click({ timeout: 60000 });
        await page
          .getByRole("dialog", { name: "Verify system files now?" })
          .getByRole("button", { name: "Start verification" })
          .click();
        const verify = page.getByRole("dialog", { name: "Verify System Files" });
        await verify.getByText(c.title, { exact: true }).waitFor({ timeout: 60000 });
        await verify.getByText(c.detail).waitFor();
        expect(await verify.locator('[data-tone="warning"]').count()).toBeGreaterThan(0);
        expect(await verify.getByText("System files repaired").count()).toBe(0);
        expect(toolCalls(vexaApp.root, "sfc")).toHaveLength(c.scans);
        if (c.scans === 1)
          await page.screenshot({
            path: join(resultsDir, "utilities-real-verify-unavailable-dark.png"),
            animations: "disabled",
          });
      });

    test(
      "walkthrough: the download page through the opener, Next to the last step, reopened at step 1",
      slow,
      async ({ vexaApp }) => {
        const page = await vexaApp.open("/health/utilities", "main");
        await page.getByRole("button", { name: /^OS Installer Walkthrough/ }).click({ timeout: 60000 });
        const dialog = page.getByRole("dialog", { name: "OS Installer Walkthrough" });
        await dialog.getByRole("button", { name: "Open the Windows 11 download page" }).click();
        await expect
          .poll(() => openedUrls(vexaApp.root))
          .toEqual(["https://www.microsoft.com/software-download/windows11"]);
        for (let i = 0; i < 6; i++) await dialog.getByRole("button", { name: "Next" }).click();
        await dialog.getByRole("heading", { name: /Installing Windows/ }).waitFor();
        await dialog.getByRole("button", { name: "Done" }).click();
        await dialog.waitFor({ state: "detached" });
        await page.getByRole("button", { name: /^OS Installer Walkthrough/ }).click();
        await dialog.getByRole("heading", { name: /Download Windows Media Creation Tool/ }).waitFor();
      },
    );

    test("Windows 11: Repair Windows opens the recovery page", slow, async ({ vexaApp }) => {
      const page = await vexaApp.open("/health/utilities", "main");
      await page.getByRole("button", { name: /^Repair Windows/ }).click({ timeout: 60000 });
      const shellLog = join(vexaApp.root, "shell/shell.log");
      const recovery = () =>
        (existsSync(shellLog) ? readFileSync(shellLog, "utf8") : "").includes("ms-settings:recovery");
      await expect
        .poll(
          async () =>
            recovery() || (await toast(page, "Failed to open Windows Recovery. Please try again.").count()) > 0,
          { timeout: 30000 },
        )
        .toBe(true);
      expect(recovery(), "the desktop opened Windows Recovery").toBe(true);
    });

    test(
      "Network Center: Flush DNS disables every tool until it finishes; WiFi profiles; the IP details; the speed test",
      slow,
      async ({ vexaApp }) => {
        const page = await vexaApp.open("/health/utilities", "main");
        await page.getByRole("button", { name: /^Network Center/ }).click({ timeout: 60000 });
        await expectServed(page, "run_network_command", { cmd: "ShowIpInfo" });
        const panel = page.getByRole("region", { name: "Network Center" });
        // The service may flush at once: whether every tool and the close button were disabled
        // together is recorded as the page changes.
        await page.evaluate(() => {
          const panel = document.querySelector('[aria-labelledby="network-center-title"]')!;
          const allDisabled = () => {
            const buttons = Array.from(panel.querySelectorAll("button")) as HTMLButtonElement[];
            return buttons.filter((b) => b.textContent === "Run" || b.textContent === "Close").every((b) => b.disabled);
          };
          new MutationObserver(() => {
            if (allDisabled()) (globalThis as { __allDisabled?: boolean }).__allDisabled = true;
          }).observe(panel, { subtree: true, attributes: true, childList: true });
        });
        await panel.getByRole("group", { name: "Flush DNS Only" }).getByRole("button", { name: "Run" }).click();
        await toast(page, /Network operation complete!|Failed to run network command/)
          .first()
          .waitFor({ timeout: 60000 });
        await toast(page, "Network operation complete!").waitFor();
        expect(await page.evaluate(() => (globalThis as { __allDisabled?: boolean }).__allDisabled)).toBe(true);
        await expect.poll(() => panel.getByRole("button", { name: "Close" }).isDisabled()).toBe(false);

        await panel.getByRole("group", { name: "WiFi Profile Clear" }).getByRole("button", { name: "Run" }).click();
        await toast(page, "WiFi profile").first().waitFor({ timeout: 30000 });

        await panel.getByRole("group", { name: "Show IP Info" }).getByRole("button", { name: "Run" }).click();
        const ip = page.getByRole("dialog", { name: "IP Information" });
        await ip.getByText("Sensitive Information Hidden").waitFor();
        await ip.getByRole("button", { name: "Show Information" }).click();
        await expect.poll(() => ip.locator("pre").innerText(), { timeout: 30000 }).toMatch(/\d+\.\d+\.\d+\.\d+/);
        await ip.getByRole("button", { name: "Close" }).last().click();

        await panel.getByRole("group", { name: "Internet Speed Test" }).getByRole("button", { name: "Run" }).click();
        await expect.poll(() => openedUrls(vexaApp.root)).toContain("https://www.speedtest.net/");
      },
    );
  },
);

// The installers' download site: HTTPS on 127.0.0.1 with a certificate of the run, serving one
// shell script per path (each appends its name and arguments to the root's "installers.log").
interface Downloads {
  url: string;
  certificate: string;
  bodies: Map<string, string>;
}

const installer = (name: string) => `#!/bin/sh\necho "${name} $*" >> "$VEXA_HOST_ROOT/installers.log"\nexit 0\n`;

const redistTest = test.extend<{ downloads: Downloads; vexaEnv: Record<string, string> }>({
  downloads: async ({}, use) => {
    const dir = mkdtempSync(join(tmpdir(), "vexa-downloads-"));
    const key = join(dir, "key.pem");
    const certificate = join(dir, "cert.pem");
    execFileSync(
      "openssl",
      [
        "req",
        "-x509",
        "-newkey",
        "rsa:2048",
        "-nodes",
        "-keyout",
        key,
        "-out",
        certificate,
        "-days",
        "1",
        "-subj",
        "/CN=127.0.0.1",
        "-addext",
        "subjectAltName=IP:127.0.0.1",
      ],
      { stdio: "ignore" },
    );
    const bodies = new Map<string, string>();
    const server = createServer({ key: readFileSync(key), cert: readFileSync(certificate) }, (req, res) => {
      const body = bodies.get(req.url ?? "");
      res.writeHead(body === undefined ? 404 : 200, { "content-type": "application/octet-stream" });
      res.end(body ?? "missing");
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    await use({ url: `https://127.0.0.1:${(server.address() as AddressInfo).port}`, certificate, bodies });
    await new Promise((r) => server.close(r));
    rmSync(dir, { recursive: true, force: true });
  },
  vexaEnv: async ({ downloads }, use) => use({ SSL_CERT_FILE: downloads.certificate }),
});

describe.skipIf(!hasVexaExe)(`redistributables, real program${hasVexaExe ? "" : ` (${noVexaReason})`}`, () => {
  redistTest.override({
    vexaStores: { release_notes: { lastSeenVersion: version } },
    vexaPrepare: async ({ downloads }, use) =>
      use((root: string) => {
        adminGroup(root, "enabled");
        // The test catalogue of a debug build: the two default runtimes from the fake site.
        const catalogue: Record<string, { url: string; sha256: string }> = {};
        for (const id of ["vc14_x64", "vc14_x86"]) {
          const body = installer(id);
          downloads.bodies.set(`/${id}.exe`, body);
          catalogue[id] = {
            url: `${downloads.url}/${id}.exe`,
            sha256: createHash("sha256").update(body).digest("hex"),
          };
        }
        const folder = join(root, "drives/C/ProgramData/VEXA");
        mkdirSync(folder, { recursive: true });
        writeFileSync(join(folder, "redistributables.test.json"), JSON.stringify(catalogue));
      }),
  });

  redistTest(
    "the Windows 11 preset checks exactly its two runtimes; Install Selected installs them",
    slow,
    async ({ vexaApp }) => {
      const page = await vexaApp.open("/health/utilities", "main");
      await page.getByRole("button", { name: /^Redistributable Installer/ }).click({ timeout: 60000 });
      await expectServed(page, "list_redistributables", {});
      const dialog = page.getByRole("dialog", { name: "Install Redistributables" });
      await dialog.getByRole("checkbox", { name: "VC++ 2013 x64" }).waitFor({ timeout: 30000 });
      await dialog.getByRole("button", { name: /^Default for Windows 11 x64/ }).click();
      const checked = () =>
        dialog
          .getByRole("checkbox", { checked: true })
          .evaluateAll((boxes) => boxes.map((b) => b.closest(".mantine-Checkbox-root")?.textContent));
      expect((await checked()).sort()).toEqual(["VC++ v14 (latest) x64", "VC++ v14 (latest) x86"]);
      await dialog.getByRole("button", { name: "Install Selected" }).click();
      const progress = page.getByRole("dialog", { name: "Redistributable Installer" });
      await progress.getByText("Redistributable installation complete!").waitFor({ timeout: 120000 });
      expect(
        readFileSync(join(vexaApp.root, "installers.log"), "utf8")
          .split("\n")
          .filter(Boolean)
          .map((l) => l.split(" ")[0])
          .sort(),
      ).toEqual(["vc14_x64", "vc14_x86"]);
    },
  );
});
