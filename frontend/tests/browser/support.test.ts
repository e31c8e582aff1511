// The support page on the static export, against the simulated back-end: its states, the message
// list (sanitised text, attachments, the image viewer) and a send; screenshots in both themes.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { recordFigure, resultsDir, test } from "./harness";

async function open(context: BrowserContext, base: string, query: string, theme: "dark" | "light" = "dark"): Promise<Page> {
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

describe("support page (static export)", () => {
  test("signed out: the sign-in card; no conversation: the greeting", async ({ context, exportServer }) => {
    const out = await open(context, exportServer.url, "");
    await out.getByText("Sign in to chat with support").waitFor();
    await out.getByRole("button", { name: "Sign in", exact: true }).last().waitFor();
    const empty = await open(context, exportServer.url, signedIn("empty"));
    await empty.getByText("Hi! How can we help?").waitFor();
    await empty.getByText("Send us a message below").waitFor();
    expect(await empty.getByRole("textbox", { name: "Message content" }).getAttribute("placeholder")).toBe("Type your message or drag files here...");
  });

  test("a conversation with day separators, both sides, pictures and a file; screenshots in both themes", async ({ context, exportServer }) => {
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

  test("message text is sanitised: no script, no handler, only absolute web and mail links, each opening outside", async ({ context, exportServer }) => {
    const page = await open(context, exportServer.url, signedIn("hostile"));
    const bubble = page.locator('[data-message-id="201"]');
    await bubble.getByText("Hello").waitFor();
    const html = await bubble.innerHTML();
    expect(html).not.toMatch(/<script|onclick|onerror|<img|javascript:/i);
    const links = await bubble.locator("a").evaluateAll((as) => as.map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("target"), a.getAttribute("rel")]));
    expect(links).toEqual([
      ["bad", null, "_blank", "noopener noreferrer"],
      ["inside", null, "_blank", "noopener noreferrer"],
      ["mail", "mailto:help@vexa.invalid", "_blank", "noopener noreferrer"],
      ["web", "https://vexa.invalid/help", "_blank", "noopener noreferrer"],
    ]);
    await bubble.getByText("Hello").click();
    expect(await page.evaluate(() => [(globalThis as Record<string, unknown>).__ran, (globalThis as Record<string, unknown>).__clicked])).toEqual([undefined, undefined]);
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

  test("Enter sends (Shift+Enter makes a new line); a failed send shows the toast and a retry button", async ({ context, exportServer }) => {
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
    await failing.getByText("Failed to send message. Please try again.").waitFor();
    await failing.locator('[data-status="failed"]').getByRole("button", { name: "Retry" }).waitFor();
    expect(await box.inputValue()).toBe("Will not arrive");
  });

  test("figure: 300 messages with 20 pictures drawn after the history's answer", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await page.addInitScript(() => {
      const g = globalThis as Record<string, unknown>;
      new MutationObserver(() => {
        if (g.__drawnAt === undefined && document.querySelectorAll("[data-message-id]").length >= 300) g.__drawnAt = performance.now();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(`${exportServer.url}/get-help?${signedIn("large")}`);
    await expect.poll(() => page.evaluate(() => (globalThis as Record<string, unknown>).__drawnAt !== undefined)).toBe(true);
    // From the last history answer before the list was drawn (the provider's own poll answers too).
    const [answeredAt, drawnAt, images] = await page.evaluate(() => {
      const drawn = (globalThis as Record<string, unknown>).__drawnAt as number;
      const answers = (globalThis.__VEXA_BRIDGE_MARKS__ ?? []).filter((m) => m.kind === "reply" && m.name === "fetch_natter_history" && m.at <= drawn);
      return [answers.at(-1)?.at ?? NaN, drawn, document.querySelectorAll("[data-image-grid] img").length];
    });
    expect(images).toBe(20);
    recordFigure("support_history_300_messages_drawn_ms", Math.round((drawnAt - answeredAt) * 10) / 10, "ms");
  });
});
