import { afterEach, describe, expect, test, vi } from "vitest";
import {
  lastStatus,
  mergeHistory,
  messageFromData,
  echoIdOf,
  PendingSends,
  placeCreated,
  ReadGate,
  replaceFromFrame,
  sortMessages,
  TypingIndicator,
} from "./conversation";
import {
  deliveryMark,
  displayName,
  gridColumns,
  initials,
  isImageAttachment,
  isPlainSafeHtml,
  relativeTime,
  safeImageSource,
  sizeText,
} from "./messageView";
import type { ChatMessage } from "./session";

const m = (id: number, at: number | null, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  conversation_id: 4,
  content: `text ${id}`,
  message_type: 1,
  created_at: at,
  sender: null,
  is_private: false,
  attachments: [],
  echo_id: null,
  detected_language: null,
  conversation_status: null,
  status: "delivered",
  ...extra,
});
const ids = (list: ChatMessage[]) => list.map((x) => x.id);

function pendingWith(tempId: number, echoId: string, content = "hi") {
  const p = new PendingSends();
  p.add(tempId, { content, attachments: [], locale: "en", echoId });
  return p;
}

describe("order and merge", () => {
  test("by created_at (missing = 0) then id", () => {
    expect(ids(sortMessages([m(5, 10), m(3, 10), m(9, null), m(1, 20)]))).toEqual([9, 3, 5, 1]);
  });

  test("a history of the same conversation drops echoed sends, replaces present messages, keeps and adds the rest", () => {
    const pending = pendingWith(-1, "echo-1");
    const current = [m(1, 10), m(2, 20, { content: "old" }), m(-1, 30, { status: "sending", message_type: 0 })];
    const answer = [m(2, 20, { content: "edited" }), m(7, 30, { echo_id: "echo-1", message_type: 0 }), m(8, 40)];
    const merged = mergeHistory(current, answer, pending);
    expect(ids(merged)).toEqual([1, 2, 7, 8]);
    expect(merged[1]!.content).toBe("edited");
    expect(pending.sends.size + pending.sending.size + pending.echoes.size).toBe(0);
  });

  test("a history frame keeps sending and failed messages it lacks", () => {
    const current = [m(1, 10), m(-1, 50, { status: "sending" }), m(-2, 60, { status: "failed" }), m(3, 5)];
    expect(ids(replaceFromFrame(current, [m(1, 10), m(4, 55)]))).toEqual([1, -1, 4, -2]);
  });

  test("the conversation status is the last non-empty one", () => {
    expect(
      lastStatus([m(1, 1, { conversation_status: "resolved" }), m(2, 2, { conversation_status: "" }), m(3, 3)]),
    ).toBe("resolved");
    expect(lastStatus([])).toBe(null);
  });
});

describe("message.created placement", () => {
  const sending = m(-1, 100, { status: "sending", message_type: 0, content: "hi" });
  test.each([
    ["same id", [m(5, 90), sending], { id: 5, content: "new", created_at: 90 }, null, [5, -1]],
    ["echo id in data", [m(5, 90), sending], { id: 6, echo_id: "e1", content: "hi" }, "e1", [5, 6]],
    [
      "echo id in content_attributes",
      [m(5, 90), sending],
      { id: 6, content_attributes: { echo_id: "e1" } },
      "e1",
      [5, 6],
    ],
    ["same content within 10 s", [m(5, 90), sending], { id: 6, content: "hi", created_at: 109 }, null, [5, 6]],
    ["same content 10 s later", [m(5, 90), sending], { id: 6, content: "hi", created_at: 110 }, null, [5, -1, 6]],
    ["other content", [m(5, 90), sending], { id: 6, content: "other", created_at: 101 }, null, [5, -1, 6]],
  ])("%s", (_, current, data, echo, expected) => {
    const pending = pendingWith(-1, "e1");
    const record = { created_at: 100, message_type: 0, ...data };
    const message = messageFromData(record, 4)!;
    expect(echoIdOf(record)).toBe(echo);
    const placed = placeCreated(current, message, echoIdOf(record), pending);
    expect(ids(placed)).toEqual(expected);
    if (expected.includes(6) && !expected.includes(-1)) expect(pending.echoes.size).toBe(0);
  });

  test("an echo whose temporary message is gone is appended; without pending sends the content match is off", () => {
    const pending = pendingWith(-1, "e1");
    expect(
      ids(placeCreated([m(5, 90)], messageFromData({ id: 6, echo_id: "e1", created_at: 95 }, 4)!, "e1", pending)),
    ).toEqual([5, 6]);
    const none = new PendingSends();
    const stale = m(-3, 100, { status: "sending", content: "hi" });
    expect(
      ids(placeCreated([stale], messageFromData({ id: 6, content: "hi", created_at: 100 }, 4)!, null, none)),
    ).toEqual([-3, 6]);
  });

  test("a frame message takes the current conversation, else 0, and type 0 by default", () => {
    expect(messageFromData({ id: 1 }, 9)).toMatchObject({ conversation_id: 9, message_type: 0, status: "delivered" });
    expect(messageFromData({ id: 1 }, null)!.conversation_id).toBe(0);
    expect(messageFromData({ content: "no id" }, 9)).toBe(null);
  });
});

describe("message view", () => {
  test.each([
    [{ extension: ".PNG" }, true],
    [{ file_type: " image/jpg " }, true],
    [{ data_url: "data:image/webp;base64,AAAA" }, true],
    [{ data_url: "https://files.test/a/b.JPEG?x=1" }, true],
    [{ data_url: "https://files.test/a/report.pdf" }, false],
    [{ data_url: "data:image/svg+xml;base64,AAAA" }, false],
    [{ file_type: "application/pdf", extension: "pdf" }, false],
  ])("image test %j → %s", (a, image) => expect(isImageAttachment(a)).toBe(image));

  test.each([
    [{ name: "shot.png", data_url: "https://x.test/other.png" }, "shot.png"],
    [{ data_url: "https://x.test/files/crash%20log.txt" }, "crash log.txt"],
    [{ data_url: "https://x.test/files/blob", extension: "bin" }, "File.bin"],
    [{ data_url: "https://x.test/files/blob" }, "Attachment"],
    [{}, "Attachment"],
  ])("display name %j → %s", (a, name) => expect(displayName(a)).toBe(name));

  test.each([
    [0, "0 B"],
    [null, "0 B"],
    [512, "512 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5 MB"],
    [3 * 1024 ** 4, "3072 GB"],
  ])("size %s → %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));

  test.each([
    ["Ann Lee", "AL"],
    ["ann  marie lee", "AM"],
    ["", "?"],
    [null, "?"],
  ])("initials of %j → %s", (name, text) => expect(initials(name)).toBe(text));

  // Markup taken as it is, without the sanitiser's parse; everything else goes through it.
  test.each([
    ["plain text", true],
    ["<p>Thanks for writing!</p><br/><STRONG>debug</STRONG> &amp; &#60;script&#x3E; &nbsp;", true],
    ["<ul><li>one</li></ul><blockquote>q</blockquote><h6>t</h6><pre>x</pre>", true],
    ['<p onclick="x()">hi</p>', false],
    ["<p >hi</p>", false],
    ['<a href="https://x.test">link</a>', false],
    ["<a>bare link</a>", false],
    ["<script>x()</script>", false],
    ["<img src=x onerror=x()>", false],
    ["<svg><p>x</p></svg>", false],
    ["<style>p{}</style>", false],
    ["<textarea><p>x</p></textarea>", false],
    ["<!-- c --><p>x</p>", false],
    ["1 < 2", false],
    ["2 > 1", false],
    ["Tom & Jerry", false],
    ["&amp", false],
    ["<paragraph>", false],
  ])("plain safe markup %j → %s", (html, plain) => expect(isPlainSafeHtml(html)).toBe(plain));

  test.each([
    [1, 1],
    [3, 3],
    [4, 2],
    [5, 2],
  ])("%i images → %i columns", (n, columns) => expect(gridColumns(n)).toBe(columns));

  test("relative times", () => {
    const now = 1_000_000 * 1000;
    expect(relativeTime(null, now)).toEqual({ unit: "none" });
    expect(relativeTime(1_000_000 - 59, now)).toEqual({ unit: "now" });
    expect(relativeTime(1_000_000 - 60, now)).toEqual({ unit: "minutes", count: 1 });
    expect(relativeTime(1_000_000 - 3599, now)).toEqual({ unit: "minutes", count: 59 });
    expect(relativeTime(1_000_000 - 7200, now)).toEqual({ unit: "hours", count: 2 });
    expect(relativeTime(1_000_000 - 86400 * 6, now)).toEqual({ unit: "days", count: 6 });
    expect(relativeTime(1_000_000 - 86400 * 7, now).unit).toBe("date");
  });

  test("image sources: http(s) and picture data addresses only", () => {
    expect(safeImageSource("https://x.test/a.png")).toBe("https://x.test/a.png");
    expect(safeImageSource("data:image/png;base64,AA")).toBe("data:image/png;base64,AA");
    expect(safeImageSource("data:image/svg+xml;base64,AA")).toBe(null);
    expect(safeImageSource("javascript:alert(1)")).toBe(null);
    expect(safeImageSource("file:///etc/passwd")).toBe(null);
  });

  test("delivery marks: a read receipt past a sent message makes it seen", () => {
    expect(deliveryMark(m(1, 100, { status: "sent" }), 99)).toBe("sent");
    expect(deliveryMark(m(1, 100, { status: "sent" }), 100)).toBe("seen");
    expect(deliveryMark(m(1, 100, { status: undefined }), null)).toBe("delivered");
    expect(deliveryMark(m(1, 100, { status: "sending" }), 200)).toBe("sending");
    expect(deliveryMark(m(1, 100, { status: "failed" }), 200)).toBe("failed");
  });
});

describe("read receipts and typing", () => {
  afterEach(() => vi.useRealTimers());

  test("read receipts go out at most once per 5 s, and one asked for meanwhile when the 5 s end", () => {
    vi.useFakeTimers({ now: 10_000 });
    const sent: number[] = [];
    const gate = new ReadGate(5000, () => Date.now());
    const ask = () => gate.request(() => sent.push(Date.now() - 10_000));
    ask();
    expect(sent).toEqual([0]);
    vi.advanceTimersByTime(1000);
    ask();
    vi.advanceTimersByTime(3000);
    ask();
    expect(sent).toEqual([0]);
    vi.advanceTimersByTime(1000);
    expect(sent).toEqual([0, 5000]);
    vi.advanceTimersByTime(5000);
    expect(sent).toEqual([0, 5000]);
    ask();
    expect(sent).toEqual([0, 5000, 10000]);
  });

  test("closing the page sends a waiting read receipt at once, and nothing when none waits", () => {
    vi.useFakeTimers({ now: 0 });
    const sent: string[] = [];
    const gate = new ReadGate(5000, () => Date.now());
    gate.request(() => sent.push("first"));
    gate.flush();
    expect(sent).toEqual(["first"]);
    vi.advanceTimersByTime(2000);
    gate.request(() => sent.push("waiting"));
    gate.flush();
    expect(sent).toEqual(["first", "waiting"]);
    vi.advanceTimersByTime(10_000);
    expect(sent).toEqual(["first", "waiting"]);
  });

  test("typing shows until 5 s after the last frame; a stop hides it at once", () => {
    vi.useFakeTimers();
    const shown: boolean[] = [];
    const typing = new TypingIndicator(5000, (t) => shown.push(t));
    typing.frame(false);
    vi.advanceTimersByTime(4000);
    typing.frame(false);
    vi.advanceTimersByTime(4999);
    expect(shown).toEqual([true, true]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual([true, true, false]);
    typing.frame(false);
    typing.frame(true);
    vi.advanceTimersByTime(10000);
    expect(shown).toEqual([true, true, false, true, false]);
  });
});
