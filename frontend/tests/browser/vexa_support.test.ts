// The support chat's live line against the real VEXA.exe, signed in through the identity provider
// fake, with the support backend fake (fake_services.exe) behind the chat socket and the history.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, recordFigure, resultsDir, routeBridge, servicePid, type VexaApp } from "./harness";
import { hasFakeServices, openMain, openedUrls, signIn, test, type AccountServices } from "./signIn";
import { drop } from "./supportSteps";

const sub = "user|42";
const base = 1767225600;
const agentMessage = (id: number, at: number) => ({
  id,
  conversation_id: 9,
  content: "<p>We are looking into it.</p>",
  message_type: 1,
  created_at: at,
  sender: { id: 3, name: "Mara Quill", sender_type: "user", type: "user", avatar_url: null, email: null },
  is_private: false,
  attachments: [],
  echo_id: null,
  detected_language: "en",
  conversation_status: "open",
});
const history = (messages: object[], contact: number | null) =>
  JSON.stringify({
    conversation_id: messages.length ? 9 : null,
    messages,
    agent_last_seen_at: null,
    contact_last_seen_at: contact,
  });

// Every chat socket the page makes (the bridge's own socket left out): when (page clock) and when each frame arrived (performance clock).
declare global {
  var __supportSockets: { at: number; url: string; frames: number[] }[] | undefined;
}
function watchSockets(context: BrowserContext) {
  return context.addInitScript(() => {
    const Native = WebSocket;
    globalThis.__supportSockets = [];
    globalThis.WebSocket = class extends Native {
      constructor(url: string | URL, protocols?: string | string[]) {
        super(url, protocols);
        if (!String(url).includes("/ws/chat?")) return;
        const entry = { at: Date.now(), url: String(url), frames: [] as number[] };
        globalThis.__supportSockets!.push(entry);
        this.addEventListener("message", () => entry.frames.push(performance.now()));
      }
    } as typeof WebSocket;
  });
}
const sockets = (page: Page) => page.evaluate(() => globalThis.__supportSockets ?? []);
const frameCount = async (page: Page) => (await sockets(page)).reduce((n, s) => n + s.frames.length, 0);

const polls = (page: Page) =>
  page.evaluate(
    () =>
      (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter((m) => m.kind === "reply" && m.name === "fetch_natter_history")
        .length,
  );

const badge = (page: Page) => page.locator('a[href="/get-help"] [data-count-badge]');
const badgeText = async (page: Page) => ((await badge(page).count()) ? await badge(page).textContent() : null);

async function signedIn(app: VexaApp, context: BrowserContext, services: AccountServices): Promise<Page> {
  await watchSockets(context);
  const page = await context.newPage();
  await page.clock.install();
  await openMain(app, page, "/");
  await signIn(app, page, services);
  await expect.poll(() => services.supportControl("/control/sockets"), { timeout: 30000 }).toEqual({ open: 1 });
  return page;
}

// Pushes a frame to every open socket and waits until the page has it.
async function push(page: Page, services: AccountServices, frame: object): Promise<void> {
  const before = await frameCount(page);
  await services.supportControl("/control/push?token=*", JSON.stringify(frame));
  await expect.poll(() => frameCount(page), { timeout: 10000 }).toBeGreaterThan(before);
}

// Moves the page clock in steps, letting the program answer in between, until `done` holds.
async function advanceUntil(page: Page, done: () => Promise<boolean>, maxMs: number, stepMs = 500): Promise<number> {
  for (let moved = 0; moved <= maxMs; moved += stepMs) {
    if (await done()) return moved;
    await page.clock.fastForward(stepMs);
    await page.waitForTimeout(20);
  }
  throw new Error(`not done within ${maxMs} ms of page clock`);
}

const ready = hasVexaExe && hasFakeServices;
describe.skipIf(!ready)(
  `support chat against the real VEXA.exe${ready ? "" : ` (skipped: ${noVexaReason} or fake_services.exe)`}`,
  { timeout: 240000 },
  () => {
    test.override({ accountScript: { support: { history: history([], base) } } });

    test("pushed frames move the Get Help badge; no chat token reaches the log or the console", async ({
      context,
      vexaApp,
      accountServices,
    }) => {
      const consoleLines: string[] = [];
      context.on("console", (m) => consoleLines.push(m.text()));
      const page = await signedIn(vexaApp, context, accountServices);
      const address = (await sockets(page))[0]!.url;
      expect(address).toMatch(/\/ws\/chat\?token=sup_/);
      const token = decodeURIComponent(address.split("token=")[1]!);

      const shownAt = page.evaluate(
        () =>
          new Promise<number>((resolve) => {
            const seen = () => document.querySelector('a[href="/get-help"] [data-count-badge]');
            const observer = new MutationObserver(() => {
              if (seen()) {
                observer.disconnect();
                resolve(performance.now());
              }
            });
            observer.observe(document.body, { childList: true, subtree: true });
          }),
      );
      await push(page, accountServices, { type: "message.created", data: agentMessage(501, base + 60) });
      await expect.poll(() => badgeText(page)).toBe("1");
      const arrived = (await sockets(page)).at(-1)!.frames.at(-1)!;
      recordFigure("support_badge_after_agent_frame_ms", Math.round(((await shownAt) - arrived) * 10) / 10, "ms");
      mkdirSync(resultsDir, { recursive: true });
      await page.screenshot({ path: join(resultsDir, "vexa_support_badge-1600x972.png") });

      await push(page, accountServices, { type: "message.created", data: agentMessage(501, base + 60) });
      expect(await badgeText(page)).toBe("1");
      await push(page, accountServices, { type: "conversation.read", data: { contact_last_seen_at: base + 120 } });
      await expect.poll(() => badgeText(page)).toBe(null);

      expect(vexaApp.log()).not.toContain(token);
      expect(consoleLines.join("\n")).not.toContain("sup_");
    });

    test("sockets closed and refused: polls raise the badge, reconnects back off to 300 s, a poll success reconnects within 2 s", async ({
      context,
      vexaApp,
      accountServices,
    }) => {
      const page = await signedIn(vexaApp, context, accountServices);
      const before = await polls(page);
      await accountServices.supportControl("/control/refuse?on=1");
      await accountServices.supportControl("/control/close?token=*&code=1011");
      // The poll the close starts has answered before the history changes.
      await expect.poll(() => polls(page), { timeout: 20000 }).toBeGreaterThan(before);
      await accountServices.supportControl("/control/history", history([agentMessage(601, base + 300)], base));
      const badgeAfter = await advanceUntil(page, async () => (await badgeText(page)) === "1", 50000);
      expect(badgeAfter).toBeGreaterThanOrEqual(40000);

      // That poll reset the attempts. The history now fails too (an answer the program cannot
      // read), so five reconnects follow within a minute and the sixth waits 300 s.
      const from = (await sockets(page)).length;
      await accountServices.supportControl("/control/history", "not a history");
      await advanceUntil(page, async () => (await sockets(page)).length >= from + 5, 60000);
      const waitForSixth = await advanceUntil(page, async () => (await sockets(page)).length >= from + 6, 320000, 5000);
      expect(waitForSixth).toBeGreaterThanOrEqual(280000);
      const times = (await sockets(page)).slice(from).map((s) => s.at);
      expect(times.at(-1)! - times.at(-2)!).toBeGreaterThanOrEqual(300000);

      await accountServices.supportControl("/control/history", history([agentMessage(601, base + 300)], base));
      await accountServices.supportControl("/control/refuse?on=0");
      const reconnectsBefore = (await sockets(page)).length;
      const polled = await polls(page);
      await advanceUntil(page, async () => (await polls(page)) > polled, 50000);
      const afterPoll = await advanceUntil(
        page,
        async () => (await sockets(page)).length > reconnectsBefore,
        5000,
        250,
      );
      expect(afterPoll).toBeLessThanOrEqual(2250);
      await expect
        .poll(() => accountServices.supportControl("/control/sockets"), { timeout: 20000 })
        .toEqual({ open: 1 });
    });

    test("a reload keeps the count; signing out removes the account's entries", async ({
      context,
      vexaApp,
      accountServices,
    }) => {
      const page = await signedIn(vexaApp, context, accountServices);
      // The server's history holds what it pushed: whether the reloaded page polls it before its
      // socket opens or not, the count is the same.
      await accountServices.supportControl(
        "/control/history",
        history([agentMessage(701, base + 60), agentMessage(702, base + 61)], base),
      );
      await push(page, accountServices, { type: "message.created", data: agentMessage(701, base + 60) });
      await push(page, accountServices, { type: "message.created", data: agentMessage(702, base + 61) });
      await expect.poll(() => badgeText(page)).toBe("2");
      await page.reload();
      await expect.poll(() => badgeText(page), { timeout: 30000 }).toBe("2");
      expect(
        await page.evaluate(
          (s) => [
            localStorage.getItem(`support_unread_${s}`),
            localStorage.getItem(`support_last_known_message_id_${s}`),
          ],
          sub,
        ),
      ).toEqual(["2", "702"]);

      await page.locator('[data-account-control="account"]').click();
      await page.getByRole("menuitem", { name: "Logout" }).click();
      await page.getByRole("button", { name: "Sign in", exact: true }).waitFor({ timeout: 20000 });
      await expect
        .poll(() => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("support_"))))
        .toEqual([]);
      expect(await badgeText(page)).toBe(null);
    });
  },
);

// The support page against the same fakes.
const userMessage = (id: number, content: string, at: number, conversation = 9) => ({
  ...agentMessage(id, at),
  conversation_id: conversation,
  content,
  message_type: 0,
  sender: null,
});
// An answer and the user's question after it, read up to the answer.
const questionAnswered = {
  accountScript: {
    support: { history: history([agentMessage(40, base), userMessage(45, "My question", base + 30)], base) },
  },
};
const receivedFrames = async (services: AccountServices) =>
  ((await services.supportControl("/control/frames")) as { frame: string }[]).map(
    (f) => JSON.parse(f.frame) as Record<string, unknown>,
  );

// The message the support fake received last: each form field with its size, a text's content or
// a file's first bytes.
interface ReceivedField {
  name: string;
  size: number;
  filename: string | null;
  content_type: string | null;
  content?: string;
  head?: string;
}
const receivedMessages = async (services: AccountServices) =>
  (await services.supportControl("/control/messages")) as { fields: ReceivedField[] }[];
const fieldOf = (message: { fields: ReceivedField[] }, name: string) => message.fields.find((f) => f.name === name);
const filesOf = (message: { fields: ReceivedField[] }) => message.fields.filter((f) => f.name === "attachments[]");

// The button names and status texts of the composer as they change (a cooldown lasts 2 s of real time).
async function watchComposer(page: Page): Promise<() => Promise<string[]>> {
  await page.evaluate(() => {
    const seen = new Set<string>();
    (globalThis as Record<string, unknown>).__composerSeen = seen;
    const composer = document.querySelector("[data-support-composer]")!;
    const note = () => {
      for (const b of composer.querySelectorAll("button[aria-label]")) seen.add(b.getAttribute("aria-label")!);
      for (const t of (composer.textContent ?? "").match(/Wait \d+s\.\.\./g) ?? []) seen.add(t);
    };
    new MutationObserver(note).observe(composer, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
  });
  return () => page.evaluate(() => [...((globalThis as Record<string, unknown>).__composerSeen as Set<string>)]);
}

async function supportPage(
  app: VexaApp,
  context: BrowserContext,
  services: AccountServices,
  clock = false,
  routed?: (page: Page) => Promise<void>,
): Promise<Page> {
  await watchSockets(context);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  await routed?.(page);
  await openMain(app, page, "/");
  await signIn(app, page, services);
  await expect.poll(() => services.supportControl("/control/sockets"), { timeout: 30000 }).toEqual({ open: 1 });
  await page.getByRole("link", { name: "Get Help" }).click();
  await page.locator("[data-support-page]").waitFor({ timeout: 20000 });
  return page;
}
const composer = (page: Page) => page.getByRole("textbox", { name: "Message content" });
const userBubbles = (page: Page, text: string) => page.locator("[data-message-id]").filter({ hasText: text });

describe.skipIf(!ready)(
  `support page against the real VEXA.exe${ready ? "" : " (skipped)"}`,
  { timeout: 240000 },
  () => {
    describe("first message", () => {
      test.override({ accountScript: { support: { history: history([], null) } } });
      test("no conversation: the greeting; the first message creates one, subscribes to it and reloads", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const page = await supportPage(vexaApp, context, accountServices);
        await page.getByText("Hi! How can we help?").waitFor({ timeout: 20000 });
        await accountServices.supportControl(
          "/control/history",
          JSON.stringify({
            conversation_id: 1,
            messages: [userMessage(1, "Hello there", base + 10, 1)],
            agent_last_seen_at: null,
            contact_last_seen_at: null,
          }),
        );
        const loads = await polls(page);
        await composer(page).fill("Hello there");
        await composer(page).press("Enter");
        await expect
          .poll(async () => (await receivedFrames(accountServices)).filter((f) => f.type === "subscribe"))
          .toEqual([{ type: "subscribe", conversation_id: 1, last_message_id: 1 }]);
        await expect.poll(() => polls(page)).toBeGreaterThan(loads);
        await expect.poll(() => userBubbles(page, "Hello there").count()).toBe(1);
      });
    });

    describe("echo before the answer", () => {
      test.override({
        accountScript: {
          support: {
            history: history([agentMessage(40, base)], base),
            answers: {
              messages: [{ status: 200, body: '{"message_id":41,"conversation_id":9}', delay_ms: 3000 }],
              history: [],
            },
          },
        },
      });
      test("the live echo of a send still unanswered is shown once", async ({ context, vexaApp, accountServices }) => {
        const page = await supportPage(vexaApp, context, accountServices);
        await userBubbles(page, "We are looking into it.").first().waitFor({ timeout: 20000 });
        await composer(page).fill("Thanks, waiting");
        await composer(page).press("Enter");
        await page.locator('[data-status="sending"]').waitFor();
        await push(page, accountServices, {
          type: "message.created",
          data: { ...userMessage(41, "Thanks, waiting", Math.floor(Date.now() / 1000)) },
        });
        await expect.poll(() => page.locator('[data-message-id="41"]').count()).toBe(1);
        await expect.poll(() => page.locator('[data-status="sending"]').count(), { timeout: 20000 }).toBe(0);
        expect(await userBubbles(page, "Thanks, waiting").count()).toBe(1);
      });
    });

    describe("attachments", () => {
      test.override({ accountScript: { support: { history: history([agentMessage(40, base)], base) } } });
      test("a picture, a log and an 8 MiB diagnostics file go to the store and as three parts; typing on; sending pauses 2 s", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const page = await supportPage(vexaApp, context, accountServices);
        await userBubbles(page, "We are looking into it.").first().waitFor({ timeout: 20000 });
        await drop(page, [
          { name: "screen.png", type: "image/png", png: true },
          { name: "vexa.log", type: "", size: 2000 },
          { name: "trace.bin", type: "", size: 8 * 1024 * 1024 },
        ]);
        await expect.poll(() => page.locator("[data-attachment-chip]").count(), { timeout: 120000 }).toBe(3);
        expect(await page.locator("[data-composer-errors]").count()).toBe(0);
        await composer(page).fill("All three attached");
        await expect
          .poll(async () =>
            (await receivedFrames(accountServices)).some((f) => f.type === "typing" && f.status === "on"),
          )
          .toBe(true);
        const seen = await watchComposer(page);
        await composer(page).press("Enter");
        await expect.poll(() => page.locator("[data-attachment-chip]").count(), { timeout: 120000 }).toBe(0);
        const message = (await receivedMessages(accountServices)).at(-1)!;
        expect(fieldOf(message, "text")?.content).toBe("All three attached");
        expect(filesOf(message).map((f) => [f.filename, f.size])).toEqual([
          ["screen.png", expect.any(Number)],
          ["vexa.log", 2000],
          ["trace.bin", 8 * 1024 * 1024],
        ]);
        expect(filesOf(message)[0]!.head).toBe("89 50 4E 47 0D 0A 1A 0A");
        await expect.poll(() => page.locator('[data-status="sent"]').count(), { timeout: 20000 }).toBe(1);
        await expect.poll(seen).toEqual(expect.arrayContaining(["Wait 2s...", "Sending is paused. Wait 2 seconds."]));
        await page.getByRole("button", { name: "Send message" }).waitFor({ timeout: 10000 });
        expect(await page.getByText("Failed to send message. Please try again.").count()).toBe(0);
      });

      test("an attachments-only message sends; a 429 keeps the text and the chip and pauses sending", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const page = await supportPage(vexaApp, context, accountServices);
        await userBubbles(page, "We are looking into it.").first().waitFor({ timeout: 20000 });
        await drop(page, [{ name: "only.log", type: "", size: 10 }]);
        await expect.poll(() => page.locator("[data-attachment-chip]").count(), { timeout: 20000 }).toBe(1);
        await page.getByRole("button", { name: "Send message" }).click();
        await expect.poll(() => page.locator("[data-attachment-chip]").count(), { timeout: 20000 }).toBe(0);
        const only = (await receivedMessages(accountServices)).at(-1)!;
        expect(filesOf(only).map((f) => [f.filename, f.size])).toEqual([["only.log", 10]]);
        expect(fieldOf(only, "text")?.content ?? "").toBe("");
        await page.getByRole("button", { name: "Send message" }).waitFor({ timeout: 10000 });

        await accountServices.supportControl("/control/answer?route=messages&status=429", '{"error":"slow down"}');
        await drop(page, [{ name: "again.log", type: "", size: 10 }]);
        await expect.poll(() => page.locator("[data-attachment-chip]").count(), { timeout: 20000 }).toBe(1);
        await composer(page).fill("Too fast");
        const seen = await watchComposer(page);
        await composer(page).press("Enter");
        await page.getByText("You're sending too quickly. Please wait.").waitFor({ timeout: 20000 });
        await expect.poll(seen).toEqual(expect.arrayContaining(["Sending is paused. Wait 2 seconds."]));
        expect(await composer(page).inputValue()).toBe("Too fast");
        expect(await page.locator("[data-attachment-chip]").count()).toBe(1);
        expect((await receivedMessages(accountServices)).length).toBe(2);
      });

      test("leaving the page with two attachments clears both stored ids in one call", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        let bridge: Awaited<ReturnType<typeof routeBridge>> | null = null;
        const page = await supportPage(
          vexaApp,
          context,
          accountServices,
          false,
          async (p) => void (bridge = await routeBridge(p)),
        );
        await userBubbles(page, "We are looking into it.").first().waitFor({ timeout: 20000 });
        await drop(page, [
          { name: "one.log", type: "", size: 10 },
          { name: "two.png", type: "image/png", png: true },
        ]);
        await expect.poll(() => page.locator("[data-attachment-chip]").count(), { timeout: 20000 }).toBe(2);
        const stored = bridge!.answers("store_attachment_data").map((a) => (a.value as { id: string }).id);
        expect(stored).toHaveLength(2);
        await page.getByRole("link", { name: "Home" }).first().click();
        await expect.poll(() => bridge!.invocations("clear_attachment_data").length, { timeout: 20000 }).toBe(1);
        const clear = bridge!.invocations("clear_attachment_data")[0]!;
        expect([...(clear.args.ids as string[])].sort()).toEqual([...stored].sort());
        await expect.poll(() => bridge!.answers("clear_attachment_data").at(-1)?.ok).toBe(true);
      });

      test("Upload Debug File sends the archive as one zstd part; a 500 clears the archive and shows the fallback", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        let bridge: Awaited<ReturnType<typeof routeBridge>> | null = null;
        const page = await supportPage(
          vexaApp,
          context,
          accountServices,
          false,
          async (p) => void (bridge = await routeBridge(p)),
        );
        await userBubbles(page, "We are looking into it.").first().waitFor({ timeout: 20000 });
        // The archive holds what the running service and its sensor worker report.
        const connected = () =>
          page.evaluate(
            () => globalThis.__VEXA_BRIDGE__!.invoke("get_service_connection_status", {}) as Promise<boolean>,
          );
        await expect.poll(connected, { timeout: 30000 }).toBe(true);
        expect(servicePid({ ...process.env, VEXA_HOST_ROOT: vexaApp.root })).toBeGreaterThan(0);
        await page.getByRole("button", { name: "Send debug information" }).click();
        await page.getByText("Debug information sent successfully").waitFor({ timeout: 120000 });
        const sent = (await receivedMessages(accountServices)).at(-1)!;
        expect(fieldOf(sent, "text")?.content).toBe("VEXA App debug file");
        expect(filesOf(sent)).toHaveLength(1);
        expect(filesOf(sent)[0]!.head!.startsWith("28 B5 2F FD")).toBe(true);
        expect(bridge!.invocations("clear_attachment_data")).toEqual([]);
        await page
          .getByRole("button", { name: "Send debug information" })
          .and(page.locator(":enabled"))
          .waitFor({ timeout: 10000 });

        await accountServices.supportControl("/control/answer?route=messages&status=500", '{"error":"boom"}');
        await page.getByRole("button", { name: "Send debug information" }).click();
        await page.getByText("Failed to send debug information. Please try again.").waitFor({ timeout: 120000 });
        const archive = (bridge!.answers("generate_debug_log_for_support").at(-1)!.value as { id: string }).id;
        await expect
          .poll(() => bridge!.invocations("clear_attachment_data").map((i) => i.args.ids))
          .toEqual([[archive]]);
      });
    });

    describe("draft and expiry", () => {
      test.override({ accountScript: { support: { history: history([agentMessage(40, base)], base) } } });
      test("the draft survives a reload but not a send; 30 minutes on the page clock the chips warn of expiry", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const page = await supportPage(vexaApp, context, accountServices, true);
        await userBubbles(page, "We are looking into it.").first().waitFor({ timeout: 20000 });
        const drafts = () =>
          page.evaluate(() => Object.entries(sessionStorage).filter(([k]) => k.startsWith("chat-draft-")));
        await composer(page).fill("Half written");
        await page.clock.fastForward(600);
        await expect.poll(drafts).toEqual([[`chat-draft-${sub}`, "Half written"]]);
        await page.reload();
        await expect.poll(() => composer(page).inputValue(), { timeout: 20000 }).toBe("Half written");
        // The draft is back at once; the composer takes Enter once the conversation has loaded.
        await userBubbles(page, "We are looking into it.").first().waitFor({ timeout: 20000 });
        await expect.poll(() => composer(page).isEnabled(), { timeout: 20000 }).toBe(true);
        await composer(page).press("Enter");
        await expect.poll(() => composer(page).inputValue(), { timeout: 20000 }).toBe("");
        expect(await drafts()).toEqual([]);
        await page.reload();
        await userBubbles(page, "We are looking into it.").first().waitFor({ timeout: 20000 });
        expect(await composer(page).inputValue()).toBe("");

        const warning = page.getByText("Attached files may expire soon. Please send your message or re-attach them.");
        await advanceUntil(page, async () => await composer(page).isEnabled(), 5000, 500);
        await drop(page, [{ name: "old.log", type: "", size: 10 }]);
        await expect.poll(() => page.locator("[data-attachment-chip]").count(), { timeout: 20000 }).toBe(1);
        // 10 s short of the 30 minutes (the page clock also runs on in real time meanwhile): no note yet.
        await page.clock.fastForward(1790000);
        expect(await warning.count()).toBe(0);
        await page.clock.fastForward(11000);
        await warning.waitFor();
      });
    });

    describe("figures", () => {
      test.override({ accountScript: { support: { history: history([agentMessage(40, base)], base) } } });
      test("figure: a 5 MiB picture dropped becomes a chip through the program's store; the longest main-thread task meanwhile", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        await context.addInitScript(() => {
          const g = globalThis as Record<string, unknown>;
          g.__longest = 0;
          new PerformanceObserver((list) => {
            for (const e of list.getEntries())
              if (g.__measuring) g.__longest = Math.max(g.__longest as number, e.duration);
          }).observe({ type: "longtask", buffered: false });
          new MutationObserver(() => {
            if (
              g.__droppedAt !== undefined &&
              g.__chipAt === undefined &&
              document.querySelector("[data-attachment-chip]")
            )
              g.__chipAt = performance.now();
          }).observe(document, { childList: true, subtree: true });
        });
        const page = await supportPage(vexaApp, context, accountServices);
        await userBubbles(page, "We are looking into it.").first().waitFor({ timeout: 20000 });
        // A real picture the program can decode: noise does not compress, so its PNG is near 5 MiB.
        const size = await page.evaluate(async () => {
          const side = 1220;
          const canvas = document.createElement("canvas");
          canvas.width = canvas.height = side;
          const g2d = canvas.getContext("2d")!;
          const image = g2d.createImageData(side, side);
          for (let i = 0; i < image.data.length; i++)
            image.data[i] = i % 4 === 3 ? 255 : Math.floor(Math.random() * 256);
          g2d.putImageData(image, 0, 0);
          const blob = await new Promise<Blob>((r) => canvas.toBlob((b) => r(b!), "image/png"));
          (globalThis as Record<string, unknown>).__picture = blob;
          return blob.size;
        });
        expect(size).toBeGreaterThan(4.5 * 1024 * 1024);
        expect(size).toBeLessThanOrEqual(5 * 1024 * 1024);
        await page.locator("[data-support-composer]").evaluate((el) => {
          const g = globalThis as Record<string, unknown>;
          const dt = new DataTransfer();
          dt.items.add(new File([g.__picture as Blob], "big.png", { type: "image/png" }));
          g.__measuring = true;
          g.__droppedAt = performance.now();
          el.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
        });
        await expect
          .poll(() => page.evaluate(() => (globalThis as Record<string, unknown>).__chipAt !== undefined), {
            timeout: 120000,
          })
          .toBe(true);
        const [ms, longest] = await page.evaluate(() => {
          const g = globalThis as unknown as Record<string, number>;
          return [(g.__chipAt ?? NaN) - (g.__droppedAt ?? NaN), g.__longest ?? NaN] as const;
        });
        expect(await page.locator("[data-composer-errors]").count()).toBe(0);
        recordFigure("support_5mib_picture_to_chip_real_bridge_ms", Math.round(ms), "ms");
        recordFigure("support_5mib_picture_real_bridge_longest_task_ms", Math.round(longest), "ms");
      });
    });

    describe("duplicate send", () => {
      test.override({
        accountScript: {
          support: {
            history: history([agentMessage(40, base)], base),
            answers: { messages: [{ status: 409, body: '{"error":"duplicate"}' }], history: [] },
          },
        },
      });
      test("a duplicate_send answer leaves one copy after the reload and no error", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const page = await supportPage(vexaApp, context, accountServices);
        await userBubbles(page, "We are looking into it.").first().waitFor({ timeout: 20000 });
        await accountServices.supportControl(
          "/control/history",
          history([agentMessage(40, base), userMessage(42, "Sent twice", base + 5)], base),
        );
        await composer(page).fill("Sent twice");
        await composer(page).press("Enter");
        await expect.poll(() => page.locator('[data-message-id="42"]').count()).toBe(1);
        await expect.poll(() => userBubbles(page, "Sent twice").count()).toBe(1);
        expect(await page.getByText("Failed to send message. Please try again.").count()).toBe(0);
      });
    });

    describe("live frames", () => {
      test.override(questionAnswered);
      test("connection lost and back; typing for 5 s; resolved; sanitised text; a read receipt; pictures, the viewer and a file", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const page = await supportPage(vexaApp, context, accountServices, true);
        await page.locator('[data-message-id="45"]').waitFor({ timeout: 20000 });
        expect(await page.locator('[data-message-id="45"] [data-mark]').getAttribute("data-mark")).toBe("delivered");

        // The socket drops: the warning; it reopens: gone, then "subscribe" before a history load.
        const loads = await polls(page);
        await accountServices.supportControl("/control/close?token=*&code=1011");
        await page.getByText("Connection lost. Reconnecting...").waitFor({ timeout: 20000 });
        await advanceUntil(
          page,
          async () => (await page.getByText("Connection lost. Reconnecting...").count()) === 0,
          10000,
          250,
        );
        await expect
          .poll(async () =>
            (await receivedFrames(accountServices)).some((f) => f.type === "subscribe" && f.conversation_id === 9),
          )
          .toBe(true);
        await expect.poll(() => polls(page)).toBeGreaterThan(loads);

        // The page clock stands still meanwhile, so a slow machine cannot run the 5 s out early.
        await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
        await push(page, accountServices, { type: "typing", data: { direction: "agent" } });
        await page.locator("[data-typing]").waitFor();
        await page.clock.fastForward(4900);
        expect(await page.locator("[data-typing]").count()).toBe(1);
        await page.clock.fastForward(200);
        await expect.poll(() => page.locator("[data-typing]").count()).toBe(0);
        await page.clock.resume();

        await push(page, accountServices, { type: "conversation.status_changed", data: { status: "resolved" } });
        await page.getByText("This conversation has been resolved.").waitFor();

        await push(page, accountServices, {
          type: "message.created",
          data: {
            ...agentMessage(46, base + 60),
            content:
              '<p onclick="window.__hit=1">Try this<script>window.__hit=1</script> <a href="javascript:window.__hit=1">link</a></p>',
          },
        });
        const hostile = page.locator('[data-message-id="46"]');
        await hostile.getByText("Try this").waitFor();
        expect(await hostile.innerHTML()).not.toMatch(/<script|onclick|javascript:/i);
        expect(await hostile.locator("a").getAttribute("href")).toBe(null);

        await push(page, accountServices, { type: "conversation.read", data: { agent_last_seen_at: base + 40 } });
        await expect
          .poll(() => page.locator('[data-message-id="45"] [data-mark]').getAttribute("data-mark"))
          .toBe("seen");
        expect(
          await page.locator('[data-message-id="45"] [data-mark]').evaluate((el) => getComputedStyle(el).color),
        ).not.toBe(await page.locator('[data-message-id="45"]').evaluate((el) => getComputedStyle(el).color));

        const png =
          "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGPQqDgBRAwQCgAk7gWh8YchJQAAAABJRU5ErkJggg==";
        const pictures = [1, 2, 3, 4, 5].map((i) => ({
          id: i,
          name: `shot-${i}.png`,
          file_type: "image/png",
          file_size: 2048,
          extension: "png",
          data_url: png,
        }));
        const file = {
          id: 9,
          name: "notes.txt",
          file_type: "text/plain",
          file_size: 1536,
          extension: "txt",
          data_url: "https://files.vexa.invalid/notes.txt",
        };
        await push(page, accountServices, {
          type: "message.created",
          data: { ...agentMessage(47, base + 90), content: "<p>Your files</p>", attachments: [...pictures, file] },
        });
        const grid = page.locator('[data-message-id="47"] [data-image-grid]');
        await grid.waitFor();
        expect(await grid.evaluate((el) => getComputedStyle(el).gridTemplateColumns)).toBe("120px 120px");
        await page.getByRole("button", { name: "View shot-2.png" }).click();
        await page.getByRole("dialog", { name: "Image viewer" }).waitFor();
        await page.keyboard.press("Escape");
        await page.getByRole("dialog", { name: "Image viewer" }).waitFor({ state: "detached" });
        mkdirSync(resultsDir, { recursive: true });
        await page.screenshot({ path: join(resultsDir, "vexa_get_help-1600x972.png") });
        await page.getByRole("button", { name: "Download notes.txt" }).click();
        await expect.poll(() => openedUrls(vexaApp.root).at(-1)).toBe("https://files.vexa.invalid/notes.txt");
        expect(await page.evaluate(() => (globalThis as Record<string, unknown>).__hit)).toBe(undefined);
      });
    });

    describe("read receipts", () => {
      test.override(questionAnswered);
      test("replies that come while read receipts wait out their 5 s are still reported read", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const page = await supportPage(vexaApp, context, accountServices, true);
        await page.locator('[data-message-id="45"]').waitFor({ timeout: 20000 });
        const reads = async (from = 0) =>
          (await receivedFrames(accountServices)).slice(from).filter((f) => f.type === "read").length;
        // Opening the page reports the history read.
        await expect.poll(() => reads()).toBe(1);
        // Two answers at once, inside the 5 s since that receipt (the page clock stands still).
        await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
        await push(page, accountServices, { type: "message.created", data: agentMessage(46, base + 60) });
        await push(page, accountServices, { type: "message.created", data: agentMessage(47, base + 61) });
        await page.locator('[data-message-id="47"]').waitFor();
        // (On a machine slow enough for the 5 s to have passed before the pause, the first answer's
        // receipt goes out at once and the second's waits: one or two receipts, never none.)
        const seenBy = (await receivedFrames(accountServices)).length;
        await page.clock.fastForward(5000);
        await expect.poll(() => reads(seenBy)).toBeGreaterThanOrEqual(1);
        await page.clock.resume();
      });
    });

    describe("expired session", () => {
      // Two refusals for the provider's first poll (a socket that opens clears its refusal), two for the page's load.
      const refusals = [1, 2, 3, 4].map(() => ({ status: 401, body: "{}" }));
      test.override({
        accountScript: {
          support: { history: history([agentMessage(40, base)], base), answers: { history: refusals, messages: [] } },
        },
      });
      test("the history refused twice: Session expired without a composer", async ({
        context,
        vexaApp,
        accountServices,
      }) => {
        const page = await supportPage(vexaApp, context, accountServices);
        await page.getByText("Session expired").waitFor({ timeout: 20000 });
        expect(await composer(page).count()).toBe(0);
        mkdirSync(resultsDir, { recursive: true });
        await page.screenshot({ path: join(resultsDir, "vexa_get_help_session_expired-1600x972.png") });
      });
    });
  },
);
