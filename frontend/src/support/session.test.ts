import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { NatterHistoryResponse, NatterMessage } from "../contract/support_chat";
import { MemoryStorage } from "../shell/testing/memoryStorage";
import { SupportSession, type SupportDeps, type SupportSocket } from "./session";
import { countFrame, reconnectDelayMs, type CountState } from "./unread";

class FakeSocket implements SupportSocket {
  readyState = 0;
  readonly sent: string[] = [];
  onopen: SupportSocket["onopen"] = null;
  onmessage: SupportSocket["onmessage"] = null;
  onclose: SupportSocket["onclose"] = null;
  onerror: SupportSocket["onerror"] = null;
  constructor(readonly url: string) {}
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  frame(frame: object | string) {
    this.onmessage?.({ data: typeof frame === "string" ? frame : JSON.stringify(frame) });
  }
  send(text: string) {
    this.sent.push(text);
  }
  close(code = 1000) {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({ code });
  }
}

const msg = (id: number, type: number, at: number | null, extra: Partial<NatterMessage> = {}): NatterMessage => ({
  id,
  conversation_id: 5,
  content: "hello",
  message_type: type,
  created_at: at,
  sender: null,
  is_private: false,
  attachments: [],
  echo_id: null,
  detected_language: null,
  conversation_status: "open",
  ...extra,
});
const history = (
  messages: NatterMessage[],
  contact: number | null = null,
  agent: number | null = null,
): NatterHistoryResponse => ({
  conversation_id: messages.length ? 5 : null,
  messages,
  agent_last_seen_at: agent,
  contact_last_seen_at: contact,
});

function setup() {
  const local = new MemoryStorage();
  const session = new MemoryStorage();
  const sockets: FakeSocket[] = [];
  const calls: { cmd: string; at: number }[] = [];
  const answers: Record<string, () => unknown> = {
    get_natter_token: () => ({ token: "sup_a b&c", wsUrl: "ws://chat.test" }),
    fetch_natter_history: () => history([]),
  };
  let visible = true;
  const consoleError = vi.fn();
  const deps: SupportDeps = {
    invoke: async <T>(cmd: string) => {
      calls.push({ cmd, at: Date.now() });
      return answers[cmd]!() as T;
    },
    openSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    setRepeat: (fn, ms) => setInterval(fn, ms),
    clearRepeat: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    now: () => Date.now(),
    random: () => 0,
    visible: () => visible,
    local,
    session,
    consoleError,
  };
  const support = new SupportSession(deps);
  const state = () => support.store.getState();
  const count = (cmd: string, from = 0) => calls.filter((c) => c.cmd === cmd && c.at >= from).length;
  const setVisible = (v: boolean) => {
    visible = v;
    support.setVisible(v);
  };
  return {
    support,
    state,
    local,
    session,
    sockets,
    calls,
    count,
    answers,
    setVisible,
    consoleError,
    socket: () => sockets.at(-1)!,
  };
}

const fail = (text: string) => () => {
  throw new Error(text);
};
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

describe("reconnect delay", () => {
  test.each([
    [0, 1000, 2000],
    [1, 2000, 3000],
    [2, 4000, 5000],
    [3, 8000, 9000],
    [4, 16000, 17000],
  ])("attempt %i waits within [%i, %i)", (attempt, low, high) => {
    expect(reconnectDelayMs(attempt, () => 0)).toBe(low);
    expect(reconnectDelayMs(attempt, () => 0.9999)).toBeLessThan(high);
    expect(reconnectDelayMs(attempt, () => 0.9999)).toBeGreaterThanOrEqual(low);
  });
  test.each([5, 6, 40])("attempt %i waits 300 s", (attempt) =>
    expect(reconnectDelayMs(attempt, () => 0.5)).toBe(300000),
  );
});

describe("unread counting", () => {
  const start: CountState = {
    unread: 0,
    lastKnownId: 0,
    agentLastSeenAt: null,
    customerLastSeenAt: 100,
    viewing: false,
  };
  const frame = (type: string, body: object) => ({ type, ...body });

  test("a history counts the agent's public messages after the user's last-seen time", () => {
    const messages = [
      msg(1, 1, 90),
      msg(2, 1, 150),
      msg(3, 1, 160, { is_private: true }),
      msg(4, 0, 170),
      msg(5, 2, 180),
      msg(6, 1, 200),
    ];
    const next = countFrame(start, frame("history", { messages, contact_last_seen_at: 120, agent_last_seen_at: 175 }));
    expect(next).toMatchObject({ unread: 2, lastKnownId: 6, customerLastSeenAt: 120, agentLastSeenAt: 175 });
    // Without a last-seen time every agent message is unread.
    expect(countFrame({ ...start, customerLastSeenAt: null }, frame("history", { messages })).unread).toBe(3);
  });

  test.each([
    [
      "read forward",
      frame("conversation.read", { data: { contact_last_seen_at: 300, agent_last_seen_at: 250 } }),
      { unread: 0, customerLastSeenAt: 300, agentLastSeenAt: 250 },
    ],
    [
      "read backward",
      frame("conversation.read", { data: { contact_last_seen_at: 50 } }),
      { unread: 4, customerLastSeenAt: 100 },
    ],
    [
      "created at the last known id",
      frame("message.created", { data: msg(10, 1, 500) }),
      { unread: 4, lastKnownId: 10 },
    ],
    ["created below the last known id", frame("message.created", { data: msg(9, 1, 500) }), { unread: 4 }],
    ["created above, agent", frame("message.created", { data: msg(11, 1, 500) }), { unread: 5, lastKnownId: 11 }],
    ["created above, user", frame("message.created", { data: msg(11, 0, 500) }), { unread: 4, lastKnownId: 11 }],
    ["created above, already seen", frame("message.created", { data: msg(11, 1, 99) }), { unread: 4, lastKnownId: 11 }],
    ["created without data", frame("message.created", {}), { unread: 4 }],
  ])("%s", (_, f, expected) => {
    expect(countFrame({ ...start, unread: 4, lastKnownId: 10 }, f)).toMatchObject(expected);
  });

  test("while viewing a new agent message does not count", () => {
    expect(countFrame({ ...start, viewing: true }, frame("message.created", { data: msg(11, 1, 500) })).unread).toBe(0);
  });
});

describe("support session", () => {
  test("signed in: one poll and a connect to the encoded token's address; frames count and persist", async () => {
    const t = setup();
    t.support.setAccount("u1", 1);
    await flush();
    expect(t.calls.map((c) => c.cmd).sort()).toEqual(["fetch_natter_history", "get_natter_token"]);
    expect(t.socket().url).toBe("ws://chat.test/ws/chat?token=sup_a%20b%26c");
    expect(t.state().wsReadyState).toBe("connecting");
    t.socket().open();
    expect(t.state().wsReadyState).toBe("open");
    t.socket().frame({ type: "message.created", data: msg(12, 1, 2000) });
    t.socket().frame({ type: "message.created", data: msg(12, 1, 2000) });
    t.socket().frame("not json {");
    expect(t.state().unreadSupportCount).toBe(1);
    expect(t.local.getItem("support_unread_u1")).toBe("1");
    expect(t.local.getItem("support_last_known_message_id_u1")).toBe("12");
  });

  test("frame handlers each get every frame; a failing one is logged and the others still run", async () => {
    const t = setup();
    t.support.setAccount("u1", 1);
    await flush();
    const seen: string[] = [];
    t.support.registerFrameHandler(() => {
      throw new Error("broken");
    });
    const keep = (text: string) => seen.push(text);
    t.support.registerFrameHandler(keep);
    expect(t.support.sendFrame({ type: "read" })).toBe(false);
    t.socket().open();
    t.socket().frame('{"type":"heartbeat"}');
    t.support.unregisterFrameHandler(keep);
    t.socket().frame('{"type":"heartbeat"}');
    expect(seen).toEqual(['{"type":"heartbeat"}']);
    expect(t.consoleError).toHaveBeenCalledWith("Support WebSocket frame handler failed", expect.any(Error));
    expect(t.support.sendFrame({ type: "read" })).toBe(true);
    expect(t.socket().sent).toEqual(['{"type":"read"}']);
  });

  test("the watchdog closes a socket silent for over 25 s at the next 5 s check, then reconnects and polls", async () => {
    const t = setup();
    t.support.setAccount("u1", 1);
    await flush();
    t.socket().open();
    await vi.advanceTimersByTimeAsync(25000);
    expect(t.socket().readyState).toBe(1);
    await vi.advanceTimersByTimeAsync(4999);
    expect(t.socket().readyState).toBe(1);
    const at = Date.now();
    await vi.advanceTimersByTimeAsync(1);
    expect(t.socket().readyState).toBe(3);
    expect(t.state().wsReadyState).toBe("closed");
    expect(t.count("fetch_natter_history", at)).toBe(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(t.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.sockets).toHaveLength(2);
  });

  test("with the socket and the history down the sixth reconnect waits 300 s; a poll success then reconnects within 2 s", async () => {
    const t = setup();
    t.answers.get_natter_token = fail("connection refused");
    t.answers.fetch_natter_history = fail("status 500");
    t.support.setAccount("u1", 1);
    await vi.advanceTimersByTimeAsync(40000);
    // Attempts at 1, 3, 7, 15 and 31 s after the first; the next is 300 s after the fifth.
    const tokenTimes = t.calls.filter((c) => c.cmd === "get_natter_token").map((c) => c.at - 1_000_000);
    expect(tokenTimes).toEqual([0, 1000, 3000, 7000, 15000, 31000]);
    t.answers.fetch_natter_history = () => history([msg(40, 1, 5000)], 1000);
    const pollAt = 1_000_000 + 45000;
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.count("fetch_natter_history", pollAt)).toBe(1);
    expect(t.state().unreadSupportCount).toBe(1);
    expect(t.count("get_natter_token", pollAt)).toBe(0);
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.count("get_natter_token", pollAt)).toBe(1);
    // Polls go on every 45 s while the socket is down.
    await vi.advanceTimersByTimeAsync(45000);
    expect(t.count("fetch_natter_history", pollAt)).toBe(2);
  });

  test("a refused token stops polling and reconnecting until another account signs in", async () => {
    const t = setup();
    t.answers.get_natter_token = fail("ERROR_AUTH");
    t.support.setAccount("u1", 1);
    await flush();
    expect(t.state().tokenAuthError).toBe(true);
    const before = t.calls.length;
    await vi.advanceTimersByTimeAsync(600000);
    t.support.setAccount("u1", 2);
    await flush();
    expect(t.calls.length).toBe(before);
    t.answers.get_natter_token = () => ({ token: "sup_b", wsUrl: "ws://chat.test" });
    t.support.setAccount("u2", 1);
    await flush();
    expect(t.state().tokenAuthError).toBe(false);
    expect(t.socket().url).toContain("token=sup_b");
  });

  test("refresh pending pauses everything until the page is visible again", async () => {
    const t = setup();
    t.answers.get_natter_token = fail("ERROR_AUTH_REFRESH_PENDING");
    t.support.setAccount("u1", 1);
    await flush();
    const before = t.calls.length;
    await vi.advanceTimersByTimeAsync(600000);
    expect(t.calls.length).toBe(before);
    t.answers.get_natter_token = () => ({ token: "sup_a", wsUrl: "ws://chat.test" });
    t.setVisible(false);
    t.setVisible(true);
    await flush();
    expect(t.count("fetch_natter_history", Date.now())).toBe(1);
    expect(t.sockets).toHaveLength(1);
  });

  test("a new token generation ends a pause, reconnects at once and raises the epoch", async () => {
    const t = setup();
    t.answers.get_natter_token = fail("ERROR_AUTH_REFRESH_UNAVAILABLE");
    t.support.setAccount("u1", 1);
    await flush();
    t.answers.get_natter_token = () => ({ token: "sup_new", wsUrl: "ws://chat.test" });
    t.support.setAccount("u1", 2);
    await flush();
    expect(t.state().tokenEpoch).toBe(1);
    expect(t.socket().url).toContain("sup_new");
    // With the socket open a new generation only raises the epoch.
    t.socket().open();
    t.support.setAccount("u1", 3);
    await flush();
    expect(t.sockets).toHaveLength(1);
    expect(t.state().tokenEpoch).toBe(2);
  });

  test("an answer without an address polls and reconnects; a result overtaken by an account change is dropped", async () => {
    const t = setup();
    t.answers.get_natter_token = () => ({ token: "sup_a" });
    t.support.setAccount("u1", 1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.sockets).toHaveLength(0);
    expect(t.count("get_natter_token")).toBe(2);
    let answer!: (v: unknown) => void;
    t.answers.get_natter_token = () => new Promise((r) => (answer = r));
    await vi.advanceTimersByTimeAsync(2000);
    t.support.setAccount(null, null);
    answer({ token: "sup_a", wsUrl: "ws://chat.test" });
    await flush();
    expect(t.sockets).toHaveLength(0);
  });

  test("an account change restores the new account's count and clears the old one's entries; sign-out clears them", async () => {
    const t = setup();
    t.local.setItem("support_unread_u1", "2");
    t.local.setItem("support_last_known_message_id_u1", "30");
    t.session.setItem("chat-draft-u1", "half a question");
    t.local.setItem("support_unread_u2", "3");
    t.local.setItem("support_last_known_message_id_u2", "50");
    t.local.setItem("support_unread_u3", "-4");
    t.support.setAccount("u1", 1);
    expect(t.state()).toMatchObject({ unreadSupportCount: 2, lastKnownMessageId: 30 });
    t.support.setAccount("u2", 1);
    expect(t.state()).toMatchObject({ unreadSupportCount: 3, lastKnownMessageId: 50 });
    expect([
      t.local.getItem("support_unread_u1"),
      t.local.getItem("support_last_known_message_id_u1"),
      t.session.getItem("chat-draft-u1"),
    ]).toEqual([null, null, null]);
    t.support.setAccount(null, null);
    expect(t.local.length).toBe(1);
    expect(t.state().unreadSupportCount).toBe(0);
    t.support.setAccount("u3", 1);
    expect(t.state().unreadSupportCount).toBe(0);
  });

  test("viewing clears the count and keeps it at 0; increments are ignored meanwhile", async () => {
    const t = setup();
    t.local.setItem("support_unread_u1", "2");
    t.support.setAccount("u1", 1);
    await flush();
    t.support.setViewingSupport(true);
    expect(t.local.getItem("support_unread_u1")).toBe("0");
    t.support.incrementUnread();
    t.socket().open();
    t.socket().frame({ type: "history", messages: [msg(3, 1, 9)], contact_last_seen_at: null });
    expect(t.state().unreadSupportCount).toBe(0);
    t.support.setViewingSupport(false);
    t.support.incrementUnread(0);
    t.support.incrementUnread();
    expect(t.state().unreadSupportCount).toBe(1);
  });

  test("polls are skipped while hidden or held by a support page", async () => {
    const t = setup();
    t.answers.get_natter_token = fail("connection refused");
    t.support.setAccount("u1", 1);
    await flush();
    t.support.setChatHistoryReconciliationActive(true);
    t.support.setChatHistoryReconciliationActive(true);
    t.support.setChatHistoryReconciliationActive(false);
    const from = Date.now() + 1;
    await vi.advanceTimersByTimeAsync(45000);
    expect(t.count("fetch_natter_history", from)).toBe(0);
    t.support.setChatHistoryReconciliationActive(false);
    t.setVisible(false);
    await vi.advanceTimersByTimeAsync(45000);
    expect(t.count("fetch_natter_history", from)).toBe(0);
    t.setVisible(true);
    await flush();
    expect(t.count("fetch_natter_history", from)).toBe(1);
  });

  test("signed out nothing runs: no timer and no request over five minutes", async () => {
    const t = setup();
    t.support.setAccount("u1", 1);
    await flush();
    t.socket().open();
    t.support.setAccount(null, null);
    expect(t.socket().readyState).toBe(3);
    expect(t.state().wsReadyState).toBe("closed");
    const before = t.calls.length;
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(300000);
    expect(t.calls.length).toBe(before);
  });
});
