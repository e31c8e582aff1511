// The update prompt and release notes against the real VEXA.exe and the fake update server
// (build/bin/fake_services.exe). Each test skips, saying why, while a command it needs still
// answers "not_available".
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, repoDir, servicePid, test as base } from "./harness";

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
  const child: ChildProcess = spawn(fakeServices, ["--script", script, "--ready", ready, "--requests", requests], { stdio: "ignore" });
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      if (existsSync(ready)) {
        const info = JSON.parse(readFileSync(ready, "utf8")) as { update_server: { endpoint: string; public_key: string } };
        const base = info.update_server.endpoint.slice(0, info.update_server.endpoint.indexOf("/{{"));
        resolve({
          server: {
            env: { VEXA_UPDATE_URL: base, VEXA_UPDATE_PUBLIC_KEY: info.update_server.public_key },
            requests: () =>
              existsSync(requests)
                ? readFileSync(requests, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l) as { target: string; headers: Record<string, string> })
                : [],
          },
          stop: async () => {
            child.kill("SIGTERM");
            await new Promise((r) => (child.exitCode !== null ? r(null) : child.on("exit", r)));
            rmSync(dir, { recursive: true, force: true });
          },
        });
      } else if (child.exitCode !== null || Date.now() - started > 10000) reject(new Error("fake_services.exe did not start"));
      else setTimeout(poll, 50);
    };
    poll();
  });
}

const release122 = { version: "1.2.2", notes: "Back to a calmer build", pub_date: "2026-12-01T00:00:00Z", package_bytes: 4096, tamper: false };

const test = base.extend<{ updateRelease: Record<string, unknown>; updateServer: UpdateServer; vexaEnv: Record<string, string> }>({
  updateRelease: async ({}, use) => use(release122),
  updateServer: async ({ updateRelease }, use) => {
    const fake = await startFake(updateRelease);
    await use(fake.server);
    await fake.stop();
  },
  vexaEnv: async ({ updateServer }, use) => use(updateServer.env),
});

async function skipUnlessAnswered(page: Page, commands: string[], skip: (reason: string) => never): Promise<void> {
  for (const command of commands) {
    const answer = await page.evaluate(
      (c) => globalThis.__VEXA_BRIDGE__!.invoke(c).then(() => "ok", (e: unknown) => String(e instanceof Error ? e.message : e)),
      command,
    );
    if (answer.includes("not_available")) skip(`VEXA.exe answers ${command} with not_available: that area is not built yet`);
  }
}

const uuidV4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe.skipIf(!hasVexaExe || !existsSync(fakeServices))(
  `real VEXA.exe with the fake update server${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    test("an older release is offered as a downgrade with the check's headers", async ({ vexaApp, updateServer, skip }) => {
      const page = await vexaApp.open("/", "main");
      await skipUnlessAnswered(page, ["update_token"], skip);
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

    test("a first start shows the release notes, the next start does not", async ({ vexaApp }) => {
      const page = await vexaApp.open("/", "main");
      const notes = page.getByRole("dialog", { name: "What’s new in VEXA" });
      await notes.getByText("You’ve updated to version 1.2.3.").waitFor();
      await notes.getByRole("button", { name: "Got it" }).click();
      await page.reload();
      await page.getByRole("heading", { name: "Home" }).waitFor();
      await page.waitForTimeout(500);
      expect(await notes.count()).toBe(0);
    });
  },
);
