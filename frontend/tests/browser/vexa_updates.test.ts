// The update prompt and release notes against the real VEXA.exe and the fake update server
// (build/bin/fake_services.exe). A command a test needs that answers "not_available" fails it.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, repoDir, routeBridge, servicePid, test as base } from "./harness";
import { startAccountServices } from "./signIn";

const fakeServices = join(repoDir, "build/bin/fake_services.exe");

interface UpdateServer {
  env: Record<string, string>;
  requests(): { target: string; headers: Record<string, string> }[];
}

function startFake(release: Record<string, unknown> | null): Promise<{ server: UpdateServer; stop(): Promise<void> }> {
  const dir = mkdtempSync(join(tmpdir(), "vexa-fake-update-"));
  const script = join(dir, "script.json");
  const ready = join(dir, "ready.json");
  const requests = join(dir, "requests.jsonl");
  writeFileSync(script, JSON.stringify({ update_server: { release } }));
  const child: ChildProcess = spawn(fakeServices, ["--script", script, "--ready", ready, "--requests", requests], {
    stdio: "ignore",
  });
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      if (existsSync(ready)) {
        const info = JSON.parse(readFileSync(ready, "utf8")) as {
          update_server: { endpoint: string; public_key: string };
        };
        const base = info.update_server.endpoint.slice(0, info.update_server.endpoint.indexOf("/{{"));
        resolve({
          server: {
            env: { VEXA_UPDATE_URL: base, VEXA_UPDATE_PUBLIC_KEY: info.update_server.public_key },
            requests: () =>
              existsSync(requests)
                ? readFileSync(requests, "utf8")
                    .split("\n")
                    .filter(Boolean)
                    .map((l) => JSON.parse(l) as { target: string; headers: Record<string, string> })
                : [],
          },
          stop: async () => {
            child.kill("SIGTERM");
            await new Promise((r) => (child.exitCode !== null ? r(null) : child.on("exit", r)));
            rmSync(dir, { recursive: true, force: true });
          },
        });
      } else if (child.exitCode !== null || Date.now() - started > 10000)
        reject(new Error("fake_services.exe did not start"));
      else setTimeout(poll, 50);
    };
    poll();
  });
}

const release122 = {
  version: "1.2.2",
  notes: "Back to a calmer build",
  pub_date: "2026-12-01T00:00:00Z",
  package_bytes: 4096,
  tamper: false,
};

const test = base.extend<{
  updateRelease: Record<string, unknown>;
  updateServer: UpdateServer;
  vexaEnv: Record<string, string>;
}>({
  updateRelease: async ({}, use) => use(release122),
  updateServer: async ({ updateRelease }, use) => {
    const fake = await startFake(updateRelease);
    await use(fake.server);
    await fake.stop();
  },
  vexaEnv: async ({ updateServer }, use) => use(updateServer.env),
});

async function expectAnswered(page: Page, commands: string[]): Promise<void> {
  for (const command of commands) {
    const answer = await page.evaluate(
      (c) =>
        globalThis.__VEXA_BRIDGE__!.invoke(c).then(
          () => "ok",
          (e: unknown) => String(e instanceof Error ? e.message : e),
        ),
      command,
    );
    expect(answer, `VEXA.exe serves ${command}`).not.toContain("not_available");
  }
}

// A first start shows "What's new" first; the update offer waits until it is closed.
async function closeWhatsNew(page: Page): Promise<void> {
  const notes = page.getByRole("dialog", { name: "What’s new in VEXA" });
  await notes.getByRole("button", { name: "Got it" }).click({ timeout: 15000 });
  await notes.waitFor({ state: "detached" });
}

// The update checks the fake received, by the channel each asked for.
const checkedBranches = (server: UpdateServer) =>
  server
    .requests()
    .filter((r) => r.target.startsWith("/windows/"))
    .map((r) => r.headers["x-branch"]);

// The update channel follows the public feature flags, which the account API fake answers.
const channelTest = test.extend<{
  publicFlags: string[];
  accountEnv: Record<string, string>;
  vexaEnv: Record<string, string>;
  vexaStores: Record<string, Record<string, unknown>>;
}>({
  publicFlags: async ({}, use) => use(["desktop-branch-early-access"]),
  accountEnv: async ({ publicFlags }, use) => {
    const body = JSON.stringify({ flags: publicFlags });
    const fake = await startAccountServices({
      answers: { feature_flags: Array.from({ length: 20 }, () => ({ status: 200, body })) },
    });
    await use(fake.services.env);
    await fake.stop();
  },
  vexaEnv: async ({ updateServer, accountEnv }, use) => use({ ...updateServer.env, ...accountEnv }),
  vexaStores: async ({}, use) => use({ release_notes: { lastSeenVersion: "1.2.3" } }),
});

const uuidV4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe.skipIf(!hasVexaExe || !existsSync(fakeServices))(
  `real VEXA.exe with the fake update server${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    test("an older release is offered as a downgrade with the check's headers", async ({ vexaApp, updateServer }) => {
      const page = await vexaApp.open("/", "main");
      await expectAnswered(page, ["update_token"]);
      await closeWhatsNew(page);
      const prompt = page.getByRole("dialog", { name: "A downgrade is available from 1.2.3 to 1.2.2" });
      await prompt.waitFor({ timeout: 15000 });
      await prompt.getByRole("button", { name: "Downgrade" }).waitFor();
      const check = updateServer.requests().find((r) => r.target.startsWith("/windows/"))!;
      expect(check.headers["x-application"]).toBe("vexa_app");
      expect(check.headers["x-branch"]).toBe("stable");
      expect(check.headers["x-rid"]).toMatch(uuidV4);
    });

    describe("a package whose bytes differ from the signed ones", () => {
      test.override({ updateRelease: { ...release122, tamper: true } });
      test("is not installed: the failure is logged, the program and the service keep running", async ({ vexaApp }) => {
        const page = await vexaApp.open("/", "main");
        await closeWhatsNew(page);
        const prompt = page.getByRole("dialog", { name: "A downgrade is available from 1.2.3 to 1.2.2" });
        await prompt.waitFor({ timeout: 15000 });
        const env = { ...process.env, VEXA_HOST_ROOT: vexaApp.root };
        await expect.poll(() => servicePid(env), { timeout: 20000 }).toBeGreaterThan(0);
        const service = servicePid(env);
        await prompt.getByRole("button", { name: "Downgrade" }).click();
        await expect.poll(() => vexaApp.log(), { timeout: 30000 }).toContain("failed to install update: ");
        expect(servicePid(env)).toBe(service);
        expect(vexaApp.process.exitCode).toBeNull();
        await page.getByRole("heading", { name: "Home" }).waitFor();
      });
    });

    describe("with the release notes seen", () => {
      test.override({ vexaStores: { release_notes: { lastSeenVersion: "1.2.3" } } });
      test("closing the prompt while the package downloads never installs it", async ({ vexaApp, context }) => {
        const page = await context.newPage();
        const bridge = await routeBridge(page);
        // The program downloads the package for real; its answer reaches the page when the test says.
        bridge.holdReplies("plugin:updater|download");
        await vexaApp.open("/", "main", page);
        const prompt = page.getByRole("dialog", { name: "A downgrade is available from 1.2.3 to 1.2.2" });
        await prompt.waitFor({ timeout: 15000 });
        await prompt.getByRole("button", { name: "Downgrade" }).click();
        // The bar of a download that has not reported progress yet has no width: it is attached, not visible.
        await prompt.getByRole("progressbar", { name: "Downloading" }).waitFor({ state: "attached" });
        await expect.poll(() => bridge.heldReplies("plugin:updater|download"), { timeout: 30000 }).toBe(1);
        await page.keyboard.press("Escape");
        await prompt.waitFor({ state: "detached" });
        expect(bridge.releaseReplies("plugin:updater|download")).toBe(1);
        // The page has taken the download's answer; one more round trip carries whatever it sent next.
        await expect
          .poll(() =>
            page.evaluate(() =>
              (
                (globalThis as { __VEXA_BRIDGE_MARKS__?: { kind: string; name: string }[] }).__VEXA_BRIDGE_MARKS__ ?? []
              ).some((m) => m.kind === "reply" && m.name === "plugin:updater|download"),
            ),
          )
          .toBe(true);
        await page.evaluate(() => globalThis.__VEXA_BRIDGE__!.invoke("get_build_info"));
        expect(bridge.sent("pre_update")).toBe(0);
        expect(bridge.sent("plugin:updater|install")).toBe(0);
        expect(vexaApp.log()).not.toContain("failed to install update");
        expect(vexaApp.process.exitCode).toBeNull();
        await page.getByRole("heading", { name: "Home" }).waitFor();
      });
    });

    test("a first start shows the release notes, the next start does not", async ({ vexaApp }) => {
      const page = await vexaApp.open("/", "main");
      const notes = page.getByRole("dialog", { name: "What’s new in VEXA" });
      await notes.getByText("1.2.3 — A steadier frame").waitFor();
      // Nothing was updated on a first start.
      expect(await notes.getByText(/updated to version/).count()).toBe(0);
      await notes.getByRole("button", { name: "Got it" }).click();
      await page.reload();
      await page.getByRole("heading", { name: "Home" }).waitFor();
      // The dialog decides once the build info has answered; two frames later that is on screen.
      await expect
        .poll(() =>
          page.evaluate(() =>
            (
              (globalThis as { __VEXA_BRIDGE_MARKS__?: { kind: string; name: string }[] }).__VEXA_BRIDGE_MARKS__ ?? []
            ).some((m) => m.kind === "reply" && m.name === "get_build_info"),
          ),
        )
        .toBe(true);
      await page.evaluate(
        () => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))),
      );
      expect(await notes.count()).toBe(0);
    });

    test("a first start shows one dialog at a time: the offer waits until What’s new is closed", async ({
      vexaApp,
      context,
    }) => {
      const page = await context.newPage();
      await routeBridge(page);
      await vexaApp.open("/", "main", page);
      const notes = page.getByRole("dialog", { name: "What’s new in VEXA" });
      await notes.getByText("1.2.3 — A steadier frame").waitFor({ timeout: 15000 });
      // The start-up check has found the offer while the notes are open.
      await expect
        .poll(
          () =>
            page.evaluate(() =>
              (
                (globalThis as { __VEXA_BRIDGE_MARKS__?: { kind: string; name: string }[] }).__VEXA_BRIDGE_MARKS__ ?? []
              ).some((m) => m.kind === "reply" && m.name === "plugin:updater|check"),
            ),
          { timeout: 30000 },
        )
        .toBe(true);
      await page.evaluate(
        () => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))),
      );
      const prompt = page.getByRole("dialog", { name: "A downgrade is available from 1.2.3 to 1.2.2" });
      expect(await prompt.count()).toBe(0);
      expect(await page.getByRole("dialog").count()).toBe(1);
      await notes.getByRole("button", { name: "Got it" }).click();
      await prompt.waitFor({ timeout: 15000 });
      expect(await notes.count()).toBe(0);
      expect(await page.getByRole("dialog").count()).toBe(1);
    });

    channelTest(
      "a channel its public flag allows is chosen, and the next check asks for it",
      async ({ vexaApp, updateServer }) => {
        const page = await vexaApp.open("/settings/software", "main");
        const prompt = page.getByRole("dialog", { name: "A downgrade is available from 1.2.3 to 1.2.2" });
        await prompt.waitFor({ timeout: 15000 });
        expect(checkedBranches(updateServer)).toEqual(["stable"]);
        await page.keyboard.press("Escape");
        await prompt.waitFor({ state: "detached" });
        await page.getByRole("button", { name: "Update channel Stable" }).click();
        await page.getByRole("menuitem", { name: "Early Access" }).click();
        await page.getByRole("button", { name: "Update channel Early Access" }).waitFor();
        await expect
          .poll(() => checkedBranches(updateServer), { timeout: 15000 })
          .toEqual(["stable", "desktop-branch-early-access"]);
        await prompt.waitFor({ timeout: 15000 });
      },
    );

    describe("without that public flag", () => {
      channelTest.override({ publicFlags: [] });
      channelTest(
        "a channel chosen elsewhere goes back to stable, and the checks stay on stable",
        async ({ vexaApp, updateServer, context }) => {
          const page = await context.newPage();
          const bridge = await routeBridge(page);
          await vexaApp.open("/settings/software", "main", page);
          const prompt = page.getByRole("dialog", { name: "A downgrade is available from 1.2.3 to 1.2.2" });
          await prompt.waitFor({ timeout: 15000 });
          const before = bridge.sent("set_value");
          await page.evaluate(() =>
            globalThis.__VEXA_BRIDGE__!.invoke("set_value", {
              key: "selectedBranch",
              value: "desktop-branch-early-access",
            }),
          );
          // The window hears of the change and writes "stable" back.
          await expect.poll(() => bridge.sent("set_value"), { timeout: 15000 }).toBe(before + 2);
          const selected = () =>
            page.evaluate(() =>
              globalThis
                .__VEXA_BRIDGE__!.invoke("load_options")
                .then((o) => (o as { selectedBranch: string }).selectedBranch),
            );
          await expect.poll(selected, { timeout: 15000 }).toBe("stable");
          await page.getByRole("button", { name: "Update channel Stable" }).waitFor();
          expect(checkedBranches(updateServer)).toEqual(["stable"]);
        },
      );
    });
  },
);
