// The sign-in every page test against the real VEXA.exe starts from: the identity provider,
// account API and public-IP echo fakes (build/bin/fake_services.exe) over HTTPS with a certificate
// of the run, the program pointed at them, and `signIn`: "Sign in" → the opener's record of the
// sign-in address → the fake's redirect → a second VEXA.exe start handing the redirect over, as
// the browser would.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { expect } from "vitest";
import { repoDir, requirePrograms, test as base, vexaExe, type VexaApp } from "./harness";

export const fakeServices = join(repoDir, "build/bin/fake_services.exe");
export const hasFakeServices = requirePrograms(fakeServices);

// The identity provider's account (its defaults where left out).
export interface ScriptedAccount {
  sub?: string;
  name?: string | null;
  email?: string | null;
  picture?: string | null;
  reset_available?: boolean;
}
export interface AccountScript {
  account?: ScriptedAccount;
  // Answers of the account API by method ("account_name", "check", "resend", "feature_flags"),
  // in order; null takes the fake's default answer in its turn.
  answers?: Record<string, ({ status: number; body: string; headers?: Record<string, string> } | null)[]>;
  // Starts the support backend fake too (its history JSON; scripted answers by route).
  support?: {
    history?: string;
    answers?: Record<"history" | "messages", { status: number; body: string; delay_ms?: number }[]>;
  };
}

export interface RecordedRequest {
  service: string;
  method: string;
  target: string;
  headers: Record<string, string>;
  body: string;
}

export interface AccountServices {
  // The program's environment for these fakes.
  env: Record<string, string>;
  certificate: string;
  requests(service?: string): RecordedRequest[];
  // A control route of the support backend fake ("/control/push?token=*", ...); its JSON answer.
  supportControl(path: string, body?: string): Promise<unknown>;
}

const client = { id: "browser-client", audience: "https://api.browser.invalid", keyId: "browser-key" };

export async function startAccountServices(
  script: AccountScript,
): Promise<{ services: AccountServices; stop(): Promise<void> }> {
  const dir = mkdtempSync(join(tmpdir(), "vexa-fake-account-"));
  const ready = join(dir, "ready.json");
  const requests = join(dir, "requests.jsonl");
  writeFileSync(
    join(dir, "script.json"),
    JSON.stringify({
      identity_provider: {
        client_id: client.id,
        audience: client.audience,
        key_id: client.keyId,
        tls_folder: dir,
        ...(script.account ? { account: script.account } : {}),
      },
      account_api: { answers: script.answers ?? {} },
      ...(script.support ? { support_backend: { tls: false, ...script.support } } : {}),
      ip_echo: {},
    }),
  );
  const child: ChildProcess = spawn(
    fakeServices,
    ["--script", join(dir, "script.json"), "--ready", ready, "--requests", requests],
    { stdio: "ignore" },
  );
  const started = Date.now();
  while (!existsSync(ready)) {
    if (child.exitCode !== null || Date.now() - started > 20000) throw new Error("fake_services.exe did not start");
    await new Promise((r) => setTimeout(r, 50));
  }
  const info = JSON.parse(readFileSync(ready, "utf8")) as Record<
    "identity_provider" | "account_api" | "support_backend",
    { base_url: string; certificate: string }
  > & { ip_echo: { urls: string } };
  const supportUrl = info.support_backend?.base_url;
  const certificate = info.identity_provider.certificate;
  return {
    services: {
      certificate,
      env: {
        SSL_CERT_FILE: certificate,
        VEXA_AUTH_URL: info.identity_provider.base_url,
        VEXA_AUTH_CLIENT_ID: client.id,
        VEXA_AUTH_AUDIENCE: client.audience,
        VEXA_AUTH_KEY_ID: client.keyId,
        VEXA_ACCOUNT_API_URL: info.account_api.base_url,
        ...(supportUrl ? { VEXA_SUPPORT_URL: supportUrl } : {}),
        // The public address is asked of echo fakes answering "203.0.113.1", ".2" and ".3".
        VEXA_IP_ECHO_URLS: info.ip_echo.urls,
      },
      supportControl: async (path, body) => {
        if (!supportUrl) throw new Error("the support backend fake was not started");
        const reads = /^\/control\/(frames|sockets|messages)\b/.test(path);
        const answer = await fetch(`${supportUrl}${path}`, { method: reads ? "GET" : "POST", body });
        if (!answer.ok) throw new Error(`${path} answered ${answer.status}`);
        return answer.json();
      },
      requests: (service) =>
        (existsSync(requests)
          ? readFileSync(requests, "utf8")
              .split("\n")
              .filter(Boolean)
              .map((l) => JSON.parse(l) as RecordedRequest)
          : []
        ).filter((r) => service === undefined || r.service === service),
    },
    stop: async () => {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r(null) : child.on("exit", r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// What the opener was asked to open, oldest first.
export function openedUrls(root: string): string[] {
  const file = join(root, "desktop/opened.jsonl");
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l) as { op: string; url?: string })
    .filter((l) => l.op === "open_url")
    .map((l) => l.url!);
}

// The Location the identity provider answers `authorizeUrl` with (what the browser follows).
export function followAuthorize(authorizeUrl: string, certificate: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const req = request(authorizeUrl, { ca: readFileSync(certificate) }, (res) => {
      res.resume();
      if (res.statusCode !== 302 || !res.headers.location) reject(new Error(`authorize answered ${res.statusCode}`));
      else resolve(res.headers.location);
    });
    req.on("error", reject);
    req.end();
  });
}

// A second start of the program on the same root, handing `args` over; it ends at once.
export async function secondStart(root: string, env: Record<string, string>, args: string[]): Promise<void> {
  const child = spawn(vexaExe, args, {
    env: { ...process.env, ...env, VEXA_HOST_ROOT: root, VEXA_TEST_BRIDGE: "1" },
    stdio: "ignore",
  });
  const code = await new Promise<number | null>((r) => child.on("exit", r));
  if (code !== 0) throw new Error(`the second VEXA.exe start ended with ${code}`);
}

// Opens `path` in the main window of a fresh root and closes the first start's release notes.
export async function openMain(app: VexaApp, page: Page, path: string): Promise<Page> {
  await app.open(path, "main", page);
  const notes = page.getByRole("dialog", { name: "What’s new in VEXA" });
  await notes.getByRole("button", { name: "Got it" }).click({ timeout: 30000 });
  await notes.waitFor({ state: "detached" });
  return page;
}

// Signs in from `page` (a main-window page showing "Sign in") for the fake's account.
export async function signIn(app: VexaApp, page: Page, services: AccountServices): Promise<void> {
  const before = openedUrls(app.root).length;
  await page.getByRole("navigation", { name: "VEXA" }).getByRole("button", { name: "Sign in", exact: true }).click();
  await expect.poll(() => openedUrls(app.root).length, { timeout: 20000 }).toBeGreaterThan(before);
  const address = openedUrls(app.root).at(-1)!;
  await secondStart(app.root, services.env, [await followAuthorize(address, services.certificate)]);
  await page.locator('[data-account-control="account"]').waitFor({ timeout: 30000 });
}

export const test = base.extend<{
  accountScript: AccountScript;
  accountServices: AccountServices;
  vexaEnv: Record<string, string>;
}>({
  accountScript: async ({}, use) => use({}),
  accountServices: async ({ accountScript }, use) => {
    const fake = await startAccountServices(accountScript);
    await use(fake.services);
    await fake.stop();
  },
  vexaEnv: async ({ accountServices }, use) => use(accountServices.env),
});
