// The support page on the static export, against the simulated back-end: its states, the message
// list (sanitised text, attachments, the image viewer) and a send; screenshots in both themes.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";
import { drop } from "./supportSteps";
import { sampleHistory } from "../../src/support/simulated";

async function open(
  context: BrowserContext,
  base: string,
  query: string,
  theme: "dark" | "light" = "dark",
): Promise<Page> {
  const page = await context.newPage();
  await page.addInitScript((t) => localStorage.setItem("data-theme", t), theme);
  await page.goto(`${base}/get-help?${query}`);
  return page;
}
const signedIn = (history: string, extra = "") => `mock_auth=signed_in&mock_support_history=${history}${extra}`;
const thread = (page: Page) => page.getByRole("log", { name: "Message thread" });
const shot = async (page: Page, name: string) => {
  mkdirSync(resultsDir, { recursive: true });
  await page.screenshot({ path: join(resultsDir, `support-${name}-1600x972.png`) });
};

interface SimRecord {
  stored: { id: string; filename: string; mimeType: string; size: number }[];
  cleared: string[][];
  sends: { text: string; attachments: { id: string; filename: string }[] }[];
}
const simRecord = (page: Page) =>
  page.evaluate(() => {
    const g = globalThis as Record<string, unknown>;
    const a = (g.__VEXA_SIM_ATTACHMENTS__ ?? { stored: [], cleared: [] }) as Omit<SimRecord, "sends">;
    return { ...a, sends: (g.__VEXA_SIM_SENDS__ ?? []) as SimRecord["sends"] } as SimRecord;
  });
const chips = (page: Page) => page.locator("[data-attachment-chip]");
const MiB = 1024 * 1024;

describe("support page (static export)", () => {
  test("signed out: the sign-in card; no conversation: the greeting", async ({ context, exportServer }) => {
    const out = await open(context, exportServer.url, "");
    await out.getByText("Sign in to chat with support").waitFor();
    await out.getByRole("button", { name: "Sign in", exact: true }).last().waitFor();
    const empty = await open(context, exportServer.url, signedIn("empty"));
    await empty.getByText("Hi! How can we help?").waitFor();
    await empty.getByText("Send us a message below").waitFor();
    expect(await empty.getByRole("textbox", { name: "Message content" }).getAttribute("placeholder")).toBe(
      "Type your message or drag files here...",
    );
  });

  test("a conversation with day separators, both sides, pictures and a file; screenshots in both themes", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, signedIn("attachments"));
    await thread(page).waitFor();
    expect(await page.locator("[data-day-separator]").count()).toBe(2);
    expect(await page.locator("[data-message-id]").count()).toBe(6);
    const grid = page.locator("[data-image-grid]");
    const columns = await grid.evaluate((el) => getComputedStyle(el).gridTemplateColumns);
    expect(columns).toBe("120px 120px");
    expect(await grid.getByRole("button").count()).toBe(5);
    await page.getByRole("button", { name: "Download vexa.log" }).waitFor();
    await shot(page, "conversation-dark");
    await page.getByRole("button", { name: "View screenshot-3.png" }).click();
    const viewer = page.getByRole("dialog", { name: "Image viewer" });
    await viewer.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Close");
    await page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });

    const light = await open(context, exportServer.url, signedIn("attachments"), "light");
    await thread(light).waitFor();
    await light.locator("[data-image-grid] img").first().waitFor();
    await shot(light, "conversation-light");
  });

  test("the image viewer keeps the focus inside until it closes, then gives it back", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, signedIn("attachments"));
    const opener = page.getByRole("button", { name: "View screenshot-3.png" });
    await opener.click();
    const viewer = page.getByRole("dialog", { name: "Image viewer" });
    await viewer.waitFor();
    const focusInViewer = () => page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? "");
    expect(await focused()).toBe("Close");
    expect(await page.evaluate(() => document.body.style.overflow)).toBe("hidden");
    for (const key of ["Tab", "Shift+Tab", "Tab", "Tab"]) {
      await page.keyboard.press(key);
      expect(await focusInViewer(), key).toBe(true);
    }
    // A control behind that takes the focus (a script, a click through) gives it back at once.
    await page.evaluate(() => document.querySelector<HTMLElement>('textarea[aria-label="Message content"]')?.focus());
    expect(await focused()).toBe("Close");
    await page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("View screenshot-3.png");
    expect(await page.evaluate(() => document.body.style.overflow)).toBe("");
    // Tab goes on from the opener as usual once the viewer is gone.
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("View screenshot-4.png");
  });

  test("scrolling: pinned to the end, new messages while scrolled up, older messages keep the rows in view, typing", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, signedIn("large"));
    const log = thread(page);
    await page.locator('[data-message-id="1299"]').waitFor();
    const fromEnd = () => log.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    const scrollTop = () => log.evaluate((el) => el.scrollTop);
    const scrollTo = async (where: "top" | "end" | "middle") => {
      await log.evaluate(
        (el, w) =>
          el.scrollTo({
            top: w === "top" ? 0 : w === "end" ? el.scrollHeight : el.scrollHeight / 2,
            behavior: "instant",
          }),
        where,
      );
      await page.evaluate(() => new Promise(requestAnimationFrame));
    };
    const push = (frame: unknown) =>
      page.evaluate(
        (f) => (globalThis as { __VEXA_SIM_SUPPORT_PUSH__?: (f: unknown) => void }).__VEXA_SIM_SUPPORT_PUSH__!(f),
        frame,
      );
    const history = sampleHistory("large");
    const [first, last] = [history.messages[0]!, history.messages.at(-1)!];
    let nextId = 2000;
    const pushed: typeof history.messages = [];
    const created = (type: 0 | 1, content: string) => {
      const agent = history.messages.find((m) => m.message_type === 1)!;
      const data = {
        ...(type === 1 ? agent : first),
        id: nextId,
        content,
        attachments: [],
        created_at: last.created_at! + 60 * (nextId++ - 1999),
      };
      pushed.push(data);
      return { type: "message.created", data };
    };
    const newMessages = page.getByRole("button", { name: "New messages" });

    // The first messages: at the end once every picture has loaded.
    await expect
      .poll(() =>
        page
          .locator("[data-image-grid] img")
          .evaluateAll((imgs) => imgs.every((i) => (i as HTMLImageElement).complete)),
      )
      .toBe(true);
    await expect.poll(fromEnd).toBeLessThanOrEqual(1);

    // At the end, an agent's message taller than the 100 px slack is followed.
    await push(created(1, `<p>${"a long answer ".repeat(300)}</p>`));
    await page.locator('[data-message-id="2000"]').waitFor();
    await expect.poll(fromEnd).toBeLessThanOrEqual(1);
    expect(await newMessages.count()).toBe(0);

    // Scrolled up, an agent's message leaves the position and offers "New messages"; scrolling
    // to the end by hand counts it as seen.
    await scrollTo("top");
    await push(created(1, "<p>While you were reading</p>"));
    await newMessages.waitFor();
    expect(await scrollTop()).toBe(0);
    await scrollTo("end");
    await newMessages.waitFor({ state: "detached" });

    // The button itself scrolls to the end.
    await scrollTo("top");
    await push(created(1, "<p>Another one</p>"));
    await newMessages.click();
    await expect.poll(fromEnd).toBeLessThanOrEqual(1);
    await newMessages.waitFor({ state: "detached" });

    // Scrolled up, the user's own message brings the end into view.
    await scrollTo("top");
    await push(created(0, "My own, from another window"));
    await expect.poll(fromEnd).toBeLessThanOrEqual(1);
    expect(await newMessages.count()).toBe(0);

    // Older messages merged in above keep the rows in view where they were, and nothing new.
    await scrollTo("middle");
    const rowTop = (id: string) =>
      page.locator(`[data-message-id="${id}"]`).evaluate((el) => el.getBoundingClientRect().top);
    const inView = await log.evaluate((el) => {
      const box = el.getBoundingClientRect();
      return Array.from(el.querySelectorAll("[data-message-id]"))
        .find((r) => r.getBoundingClientRect().top >= box.top)!
        .getAttribute("data-message-id")!;
    });
    const topBefore = await rowTop(inView);
    const older = Array.from({ length: 20 }, (_, i) => ({
      ...first,
      id: 500 + i,
      content: `<p>Older ${i}</p>`,
      created_at: first.created_at! - 3600 * (20 - i),
    }));
    await push({ ...history, type: "history", messages: [...older, ...history.messages, ...pushed] });
    await page.locator('[data-message-id="500"]').waitFor();
    expect(Math.abs((await rowTop(inView)) - topBefore)).toBeLessThanOrEqual(1);
    expect(await newMessages.count()).toBe(0);

    // At the end, the typing bubble is scrolled into view.
    await scrollTo("end");
    await push({ type: "typing", data: { direction: "agent" } });
    await page.locator("[data-typing]").waitFor();
    await expect.poll(fromEnd).toBeLessThanOrEqual(1);
  });

  test("message text is sanitised: no script, no handler, only absolute web and mail links, each opening outside", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, signedIn("hostile"));
    const bubble = page.locator('[data-message-id="201"]');
    await bubble.getByText("Hello").waitFor();
    const html = await bubble.innerHTML();
    expect(html).not.toMatch(/<script|onclick|onerror|<img|javascript:/i);
    const links = await bubble
      .locator("a")
      .evaluateAll((as) =>
        as.map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("target"), a.getAttribute("rel")]),
      );
    expect(links).toEqual([
      ["bad", null, "_blank", "noopener noreferrer"],
      ["inside", null, "_blank", "noopener noreferrer"],
      ["mail", "mailto:help@vexa.invalid", "_blank", "noopener noreferrer"],
      ["web", "https://vexa.invalid/help", "_blank", "noopener noreferrer"],
    ]);
    await bubble.getByText("Hello").click();
    expect(
      await page.evaluate(() => [
        (globalThis as Record<string, unknown>).__ran,
        (globalThis as Record<string, unknown>).__clicked,
      ]),
    ).toEqual([undefined, undefined]);
  });

  test("session expired: the lock state without a composer; resolved: the bar", async ({ context, exportServer }) => {
    const page = await open(context, exportServer.url, signedIn("expired"));
    await page.getByText("Session expired").waitFor();
    await page.getByText("Your session has expired. Please sign out and sign back in to continue.").waitFor();
    expect(await page.getByRole("textbox", { name: "Message content" }).count()).toBe(0);
    await shot(page, "session-expired");
    const resolved = await open(context, exportServer.url, signedIn("resolved"));
    await resolved.getByText("This conversation has been resolved.").waitFor();
  });

  test("Enter sends (Shift+Enter makes a new line); a failed send shows the toast and a retry button", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, signedIn("conversation"));
    await thread(page).waitFor();
    const text = page.getByRole("textbox", { name: "Message content" });
    await text.fill("Still dropping");
    await text.press("Shift+Enter");
    expect(await text.inputValue()).toBe("Still dropping\n");
    await text.press("Enter");
    await expect.poll(() => text.inputValue()).toBe("");
    await expect.poll(() => page.locator('[data-message-id="901"]').getAttribute("data-status")).toBe("sent");

    const failing = await open(context, exportServer.url, signedIn("conversation", "&mock_support_send=fail"));
    await thread(failing).waitFor();
    const box = failing.getByRole("textbox", { name: "Message content" });
    await box.fill("Will not arrive");
    await box.press("Enter");
    await failing.getByText("The support service is temporarily unavailable. Please try again later.").waitFor();
    await failing.locator('[data-status="failed"]').getByRole("button", { name: "Retry" }).waitFor();
    expect(await box.inputValue()).toBe("Will not arrive");
  });

  test("three dropped files become chips and go with Enter; the chips clear and sending pauses for 2 s", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, signedIn("conversation"));
    await thread(page).waitFor();
    await drop(page, [
      { name: "screen.png", type: "image/png", png: true },
      { name: "vexa-service-7.log", type: "", size: 3000 },
      { name: "dump.bin", type: "", size: 8 * MiB },
    ]);
    await expect.poll(() => chips(page).count()).toBe(3);
    expect(await page.locator("[data-composer-status]").textContent()).toBe("Add up to 1 more file");
    await page.getByTitle("vexa-service-7.log").waitFor();
    await page.getByText("vexa-service-...", { exact: true }).waitFor();
    const text = page.getByRole("textbox", { name: "Message content" });
    await text.fill("Logs attached");
    await text.press("Enter");
    await expect.poll(() => chips(page).count()).toBe(0);
    await page.getByRole("button", { name: "Sending is paused. Wait 2 seconds." }).waitFor();
    expect(await page.locator("[data-composer-status]").textContent()).toBe("Add up to 4 files · Wait 2s...");
    const record = await simRecord(page);
    expect(record.stored.map((s) => [s.filename, s.mimeType, s.size])).toEqual([
      ["screen.png", "image/png", 73],
      ["vexa-service-7.log", "text/plain", 3000],
      ["dump.bin", "application/octet-stream", 8 * MiB],
    ]);
    const ids = record.stored.map((s) => s.id);
    expect(record.sends.at(-1)?.text).toBe("Logs attached");
    expect(record.sends.at(-1)?.attachments.map((a) => a.id)).toEqual(ids);
    expect(record.cleared).toEqual([ids]);
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label")))
      .toBe("Message content");
    await page.getByRole("button", { name: "Send message" }).waitFor();
  });

  test("the attach button's chooser and a paste add files; pasted text stays text; a remove clears its id", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, signedIn("conversation"));
    await thread(page).waitFor();
    const input = page.getByLabel("Attach files");
    expect(await input.getAttribute("accept")).toBe("image/jpeg,image/png,image/gif,image/webp,.log,.bin");
    await input.setInputFiles([
      { name: "one.log", mimeType: "text/plain", buffer: Buffer.from("first") },
      { name: "two.log", mimeType: "text/plain", buffer: Buffer.from("second") },
    ]);
    await expect.poll(() => chips(page).count()).toBe(2);
    const text = page.getByRole("textbox", { name: "Message content" });
    await text.evaluate((el) => {
      const dt = new DataTransfer();
      dt.setData("text/plain", "just words");
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
      const files = new DataTransfer();
      files.items.add(new File([new Uint8Array(4).fill(1)], "pasted.bin"));
      el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: files, bubbles: true, cancelable: true }));
    });
    await expect.poll(() => chips(page).count()).toBe(3);
    const stored = (await simRecord(page)).stored;
    expect(stored.map((s) => s.filename)).toEqual(["one.log", "two.log", "pasted.bin"]);
    await page.getByRole("button", { name: "Remove attachment two.log" }).click();
    await expect.poll(() => chips(page).count()).toBe(2);
    expect((await simRecord(page)).cleared).toEqual([[stored[1]?.id]]);
    expect(await page.locator("[data-composer-status]").textContent()).toBe("Add up to 2 more files");
  });

  test("refused files: the limit and the checks in the error box; screenshot with two chips and the counter", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, signedIn("conversation"));
    await thread(page).waitFor();
    const box = page.locator("[data-composer-errors]");
    await drop(
      page,
      Array.from({ length: 5 }, (_, i) => ({ name: `p${String(i)}.png`, type: "image/png", png: true })),
    );
    await box.getByText("You can attach up to 4 files. You can add 4 more.").waitFor();
    expect(await chips(page).count()).toBe(0);
    await drop(page, [
      { name: "screen.png", type: "image/png", png: true },
      { name: "big.log", type: "", size: 3 * MiB },
      { name: "empty.log", type: "", size: 0 },
      { name: "crash-report-2026.bin", type: "", size: 2048 },
    ]);
    await expect.poll(() => chips(page).count()).toBe(2);
    expect(await box.locator("div").allTextContents()).toEqual([
      "big.log: File size exceeds 2MB limit",
      "empty.log: File is empty",
    ]);
    await page.getByRole("textbox", { name: "Message content" }).fill("x".repeat(9850));
    expect(await page.locator("[data-composer-counter]").textContent()).toBe("150");
    await shot(page, "composer-attachments");
  });

  test("an attachments-only message sends; a 429 keeps text and chips and pauses sending", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, signedIn("conversation"));
    await thread(page).waitFor();
    await drop(page, [{ name: "only.log", type: "", size: 10 }]);
    await expect.poll(() => chips(page).count()).toBe(1);
    await page.getByRole("button", { name: "Send message" }).click();
    await expect.poll(() => chips(page).count()).toBe(0);
    expect((await simRecord(page)).sends.at(-1)?.text).toBe("");

    const limited = await open(context, exportServer.url, signedIn("conversation", "&mock_support_send=rate_limited"));
    await thread(limited).waitFor();
    await drop(limited, [{ name: "again.log", type: "", size: 10 }]);
    await expect.poll(() => chips(limited).count()).toBe(1);
    const text = limited.getByRole("textbox", { name: "Message content" });
    await text.fill("Too fast");
    await text.press("Enter");
    await limited.getByText("You're sending too quickly. Please wait.").waitFor();
    await limited.getByRole("button", { name: /Sending is paused/ }).waitFor();
    expect(await text.inputValue()).toBe("Too fast");
    expect(await chips(limited).count()).toBe(1);
    expect((await simRecord(limited)).cleared).toEqual([]);
  });

  test("leaving the page with two attachments clears both in one call", async ({ context, exportServer }) => {
    const page = await open(context, exportServer.url, signedIn("conversation"));
    await thread(page).waitFor();
    await drop(page, [
      { name: "a.log", type: "", size: 10 },
      { name: "b.bin", type: "", size: 10 },
    ]);
    await expect.poll(() => chips(page).count()).toBe(2);
    await page.getByRole("link", { name: "Home", exact: true }).first().click();
    await page.locator("[data-support-composer]").waitFor({ state: "detached" });
    const record = await simRecord(page);
    expect(record.cleared).toEqual([record.stored.map((s) => s.id)]);
  });

  test("Upload Debug File sends the archive; a failure clears it and shows the fallback", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, signedIn("conversation"));
    await thread(page).waitFor();
    await page.getByRole("button", { name: "Send debug information" }).click();
    await page.getByText("Debug information sent successfully").waitFor();
    const sent = await simRecord(page);
    expect(sent.sends.at(-1)?.text).toBe("VEXA App debug file");
    expect(sent.sends.at(-1)?.attachments).toEqual([{ id: sent.stored[0]?.id, filename: "vexa-debug.zst" }]);
    expect(sent.cleared).toEqual([]);

    const failing = await open(context, exportServer.url, signedIn("conversation", "&mock_support_send=server_error"));
    await thread(failing).waitFor();
    await failing.getByRole("button", { name: "Send debug information" }).click();
    await failing.getByText("Failed to send debug information. Please try again.").waitFor();
    const record = await simRecord(failing);
    expect(record.cleared).toEqual([[record.stored[0]?.id]]);
  });

  test("the draft survives a reload but not a send; 30 minutes on the chips warn of expiry", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, signedIn("conversation"));
    await thread(page).waitFor();
    const text = page.getByRole("textbox", { name: "Message content" });
    await text.fill("Half written");
    await expect
      .poll(() => page.evaluate(() => Object.keys(sessionStorage).filter((k) => k.startsWith("chat-draft-")).length))
      .toBe(1);
    await page.reload();
    await expect.poll(() => page.getByRole("textbox", { name: "Message content" }).inputValue()).toBe("Half written");
    await page.getByRole("textbox", { name: "Message content" }).press("Enter");
    await expect.poll(() => page.getByRole("textbox", { name: "Message content" }).inputValue()).toBe("");
    await page.reload();
    await thread(page).waitFor();
    expect(await page.getByRole("textbox", { name: "Message content" }).inputValue()).toBe("");

    const clocked = await context.newPage();
    await clocked.clock.install();
    await clocked.goto(`${exportServer.url}/get-help?${signedIn("conversation")}`);
    await thread(clocked).waitFor();
    await drop(clocked, [{ name: "old.log", type: "", size: 10 }]);
    await expect.poll(() => chips(clocked).count()).toBe(1);
    expect(
      await clocked.getByText("Attached files may expire soon. Please send your message or re-attach them.").count(),
    ).toBe(0);
    await clocked.clock.fastForward(1800000);
    await clocked.getByText("Attached files may expire soon. Please send your message or re-attach them.").waitFor();
  });

  test("figure: a 5 MiB picture dropped becomes a chip; the longest main-thread task meanwhile", async ({
    context,
    exportServer,
  }) => {
    const page = await context.newPage();
    await page.addInitScript(() => {
      const g = globalThis as Record<string, unknown>;
      g.__longest = 0;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (g.__measuring) g.__longest = Math.max(g.__longest as number, e.duration);
      }).observe({ type: "longtask", buffered: false });
      new MutationObserver(() => {
        if (g.__droppedAt !== undefined && g.__chipAt === undefined && document.querySelector("[data-attachment-chip]"))
          g.__chipAt = performance.now();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(`${exportServer.url}/get-help?${signedIn("conversation")}`);
    await thread(page).waitFor();
    await page.locator("[data-support-composer]").evaluate((el) => {
      const g = globalThis as Record<string, unknown>;
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(5 * 1024 * 1024).fill(9)], "big.png", { type: "image/png" }));
      g.__measuring = true;
      g.__droppedAt = performance.now();
      el.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await expect
      .poll(() => page.evaluate(() => (globalThis as Record<string, unknown>).__chipAt !== undefined), {
        timeout: 20000,
      })
      .toBe(true);
    const [ms, longest] = await page.evaluate(() => {
      const g = globalThis as unknown as Record<string, number>;
      return [(g.__chipAt ?? NaN) - (g.__droppedAt ?? NaN), g.__longest ?? NaN] as const;
    });
    recordFigure("support_5mib_picture_to_chip_ms", Math.round(ms), "ms");
    recordFigure("support_5mib_picture_longest_task_ms", Math.round(longest), "ms");
  });

  test("figure: 300 messages with 20 pictures drawn after the history's answer", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await page.addInitScript(() => {
      const g = globalThis as Record<string, unknown>;
      new MutationObserver(() => {
        if (g.__drawnAt === undefined && document.querySelectorAll("[data-message-id]").length >= 300)
          g.__drawnAt = performance.now();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(`${exportServer.url}/get-help?${signedIn("large")}`);
    await expect
      .poll(() => page.evaluate(() => (globalThis as Record<string, unknown>).__drawnAt !== undefined))
      .toBe(true);
    // From the last history answer before the list was drawn (the provider's own poll answers too).
    const [answeredAt, drawnAt, images] = await page.evaluate(() => {
      const drawn = (globalThis as Record<string, unknown>).__drawnAt as number;
      const answers = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter(
        (m) => m.kind === "reply" && m.name === "fetch_natter_history" && m.at <= drawn,
      );
      return [answers.at(-1)?.at ?? NaN, drawn, document.querySelectorAll("[data-image-grid] img").length];
    });
    expect(images).toBe(20);
    recordFigure("support_history_300_messages_drawn_ms", Math.round((drawnAt - answeredAt) * 10) / 10, "ms");
  });
});
