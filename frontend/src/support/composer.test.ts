import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { activate } from "../shell/i18n/catalogue";
import {
  checkFile,
  DraftStore,
  draftKey,
  limitError,
  sendErrorText,
  sendLocale,
  shortName,
  statusLine,
  systemClock,
  TypingSignal,
} from "./composer";

beforeAll(async () => {
  await activate("en");
});

const MiB = 1024 * 1024;

describe("attachment checks", () => {
  it.each([
    ["notes.log", 3 * MiB, "", { error: "File size exceeds 2MB limit" }],
    ["NOTES.LOG", 2 * MiB, "", { type: "log", mimeType: "text/plain", extension: "log" }],
    ["dump.BIN", 8 * MiB, "", { type: "bin", mimeType: "application/octet-stream", extension: "bin" }],
    ["dump.bin", 8 * MiB + 1, "", { error: "File size exceeds 8MB limit" }],
    [
      "art.svg",
      5 * MiB,
      "image/svg+xml",
      { error: "File type not supported. Please use JPEG, PNG, GIF, or WebP images." },
    ],
    ["shot.png", 5 * MiB + 1, "image/png", { error: "File size exceeds 5MB limit" }],
    ["empty.png", 0, "image/png", { error: "File is empty" }],
    ["empty.log", 0, "", { error: "File is empty" }],
    ["photo.jpeg", 10, "image/jpeg", { type: "image", mimeType: "image/jpeg", extension: "jpg" }],
    ["renamed.png", 10, "image/webp", { type: "image", mimeType: "image/webp", extension: "webp" }],
    ["clip.gif", 10, "image/gif", { type: "image", mimeType: "image/gif", extension: "gif" }],
    ["notes.txt", 10, "text/plain", { error: "File type not supported. Please use JPEG, PNG, GIF, or WebP images." }],
  ])("%s of %i bytes (%s)", (name, size, type, expected) => {
    expect(checkFile({ name, size, type })).toEqual(expected);
  });

  it.each([
    [5, 0, "You can attach up to 4 files. You can add 4 more."],
    [2, 3, "You can attach up to 4 files. You can add 1 more."],
    [1, 4, "You can attach up to 4 files. You can't add any more."],
    [4, 0, null],
    [1, 3, null],
  ])("%i files onto %i attached", (arriving, current, expected) => {
    expect(limitError(arriving, current)).toBe(expected);
  });
});

describe("send-error text", () => {
  it.each([
    ["HTTP 429: RATE_LIMITED", "You're sending too quickly. Please wait."],
    ["attachment_not_found: a1", "One or more attachments could not be found. Please re-attach and try again."],
    ["attachment_expired", "One or more attachments have expired. Please re-attach and try again."],
    ["invalid_request", "Your message could not be sent due to an invalid request. Please try again."],
    ["conversation_not_found", "The conversation could not be found. Please refresh and try again."],
    ["payload_too_large", "Your message or attachments are too large. Please reduce the size and try again."],
    ["service_unavailable", "The support service is temporarily unavailable. Please try again later."],
    ["server_error (500)", "The support service is temporarily unavailable. Please try again later."],
    ["unauthorized", "Your session has expired. Please sign out and sign back in."],
    ["rate_limited and unauthorized", "You're sending too quickly. Please wait."],
    ["something else", "Failed to send message. Please try again."],
  ])("%s", (failure, expected) => {
    expect(sendErrorText(new Error(failure))).toBe(expected);
  });

  it("an account-error code gives its own text before any keyword; the caller's fallback last", () => {
    const code = sendErrorText(new Error("ERROR_AUTH_NOT_AUTHENTICATED"));
    expect(code).not.toBe("Failed to send message. Please try again.");
    expect(code).toBe(sendErrorText("ERROR_AUTH_NOT_AUTHENTICATED"));
    expect(sendErrorText(new Error("boom"), "Failed to send debug information. Please try again.")).toBe(
      "Failed to send debug information. Please try again.",
    );
  });
});

describe("status line and names", () => {
  it.each([
    [0, 0, "Add up to 4 files"],
    [1, 0, "Add up to 3 more files"],
    [3, 0, "Add up to 1 more file"],
    [4, 0, "Max 4 files"],
    [0, 2, "Add up to 4 files · Wait 2s..."],
    [1, 1, "Add up to 3 more files · Wait 1s..."],
    [3, 2, "Add up to 1 more file · Wait 2s..."],
    [4, 1, "Max 4 files · Wait 1s..."],
  ])("%i attachments, cooldown %i", (count, seconds, expected) => {
    expect(statusLine(count, seconds)).toBe(expected);
  });

  it("shortens names over 16 characters to 13 and an ellipsis", () => {
    expect(shortName("abcdefghijkl.log")).toBe("abcdefghijkl.log");
    expect(shortName("abcdefghijklm.log")).toBe("abcdefghijklm...");
  });

  it("the locale: the language tag, else the interface language, else en", () => {
    expect(sendLocale("de-DE", "fr")).toBe("de-DE");
    expect(sendLocale(null, "fr")).toBe("fr");
    expect(sendLocale(null, "")).toBe("en");
  });
});

describe("typing signal and draft", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("ten seconds of keys: on at 0, 3, 6 and 9 s, one off 3 s after the last key", () => {
    const sent: [number, string][] = [];
    const signal = new TypingSignal((s) => sent.push([Date.now(), s]), 3000, systemClock);
    const start = Date.now();
    for (let t = 0; t <= 10000; t += 250) {
      signal.changed();
      vi.advanceTimersByTime(250);
    }
    vi.advanceTimersByTime(10000);
    expect(sent.map(([at, s]) => [at - start, s])).toEqual([
      [0, "on"],
      [3000, "on"],
      [6000, "on"],
      [9000, "on"],
      [13000, "off"],
    ]);
  });

  it("leaving sends off at once, only while on; the next key sends on again", () => {
    const sent: string[] = [];
    const signal = new TypingSignal((s) => sent.push(s), 3000, systemClock);
    signal.stop();
    signal.changed();
    vi.advanceTimersByTime(100);
    signal.stop();
    signal.stop();
    signal.changed();
    vi.advanceTimersByTime(5000);
    expect(sent).toEqual(["on", "off", "on", "off"]);
  });

  it("the draft is written once, 500 ms after the last key; empty text removes it; a send removes it", () => {
    const items = new Map<string, string>();
    const storage = {
      getItem: vi.fn((k: string) => items.get(k) ?? null),
      setItem: vi.fn((k: string, v: string) => void items.set(k, v)),
      removeItem: vi.fn((k: string) => void items.delete(k)),
    };
    const key = draftKey("user-1");
    expect(key).toBe("chat-draft-user-1");
    expect(draftKey(null)).toBe("chat-draft-anon");
    const draft = new DraftStore(key, storage, 500, systemClock);
    expect(draft.read()).toBe("");
    let text = "";
    for (const ch of "hello") {
      text += ch;
      draft.changed(text);
      vi.advanceTimersByTime(200);
    }
    expect(storage.setItem).not.toHaveBeenCalled();
    vi.advanceTimersByTime(300);
    expect(storage.setItem.mock.calls).toEqual([[key, "hello"]]);
    expect(new DraftStore(key, storage).read()).toBe("hello");
    draft.changed("");
    vi.advanceTimersByTime(500);
    expect(items.has(key)).toBe(false);
    draft.changed("again");
    draft.remove();
    vi.advanceTimersByTime(1000);
    expect(items.has(key)).toBe(false);
  });
});
