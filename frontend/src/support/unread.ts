// The unread count of the support chat: which messages count, how the provider's own frame
// handler moves the count, and where each account's count and last known message id are kept.
import type { NatterMessage } from "../contract/support_chat";

// The durations of the support connection, in one place so tests can drive them.
export const supportTimings = {
  pollMs: 45000,
  watchdogMs: 5000,
  silenceMs: 25000,
  maxBackoffMs: 30000,
  longWaitMs: 300000,
  longWaitFromAttempt: 5,
} as const;

// Delay before reconnect attempt `attempt` (from 0); `random` gives [0, 1).
export function reconnectDelayMs(attempt: number, random: () => number = Math.random): number {
  if (attempt >= supportTimings.longWaitFromAttempt) return supportTimings.longWaitMs;
  return Math.min(2 ** attempt * 1000 + Math.floor(random() * 1000), supportTimings.maxBackoffMs);
}

export const unreadKey = (sub: string) => `support_unread_${sub}`;
export const lastKnownIdKey = (sub: string) => `support_last_known_message_id_${sub}`;
export const draftKey = (sub: string) => `chat-draft-${sub}`;

// A stored whole number above 0, else 0.
export function readStoredCount(storage: Storage | null, key: string): number {
  const text = storage?.getItem(key);
  if (!text || !/^\d+$/.test(text.trim())) return 0;
  const n = Number(text.trim());
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

// The fields the count reads; frames may lack any of them.
export type CountedMessage = Partial<Pick<NatterMessage, "id" | "message_type" | "is_private" | "created_at">>;

// An agent's public message the user has not seen (every one when the user's last-seen time is unknown).
export function isUnread(m: CountedMessage, customerLastSeenAt: number | null): boolean {
  return (
    m.message_type === 1 &&
    m.is_private !== true &&
    (customerLastSeenAt === null || (m.created_at ?? 0) > customerLastSeenAt)
  );
}

export function unreadCount(messages: readonly CountedMessage[], customerLastSeenAt: number | null): number {
  return messages.filter((m) => isUnread(m, customerLastSeenAt)).length;
}

export function highestId(messages: readonly CountedMessage[]): number {
  let top = 0;
  for (const m of messages) if (typeof m.id === "number" && m.id > top) top = m.id;
  return top;
}

export const asTime = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
export const laterOf = (a: number | null, b: number | null): number | null =>
  a === null ? b : b === null ? a : Math.max(a, b);

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// A frame's text as an object with a text `type`, else null (not JSON, or not a frame).
export function parseFrame(text: string): (Record<string, unknown> & { type: string }) | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  return isRecord(value) && typeof value.type === "string"
    ? (value as Record<string, unknown> & { type: string })
    : null;
}

export interface CountState {
  unread: number;
  lastKnownId: number;
  agentLastSeenAt: number | null;
  customerLastSeenAt: number | null;
  viewing: boolean;
}

// The count after one frame; the same state object when the frame changes nothing the count reads.
export function countFrame(state: CountState, frame: Record<string, unknown> & { type: string }): CountState {
  const data = isRecord(frame.data) ? frame.data : null;
  switch (frame.type) {
    case "history": {
      const messages = Array.isArray(frame.messages) ? (frame.messages.filter(isRecord) as CountedMessage[]) : [];
      const agent = asTime(frame.agent_last_seen_at);
      const customer = asTime(frame.contact_last_seen_at);
      const next = {
        ...state,
        agentLastSeenAt: agent ?? state.agentLastSeenAt,
        customerLastSeenAt: customer ?? state.customerLastSeenAt,
        lastKnownId: Math.max(state.lastKnownId, highestId(messages)),
      };
      return { ...next, unread: state.viewing ? 0 : unreadCount(messages, next.customerLastSeenAt) };
    }
    case "conversation.read": {
      if (!data) return state;
      const agent = asTime(data.agent_last_seen_at);
      const customer = asTime(data.contact_last_seen_at);
      const next = { ...state, agentLastSeenAt: agent ?? state.agentLastSeenAt };
      if (customer !== null) {
        const moved = state.customerLastSeenAt === null || customer > state.customerLastSeenAt;
        next.customerLastSeenAt = laterOf(state.customerLastSeenAt, customer);
        if (moved) next.unread = 0;
      }
      return next;
    }
    case "message.created": {
      if (!data || typeof data.id !== "number" || data.id <= state.lastKnownId) return state;
      const add = !state.viewing && isUnread(data as CountedMessage, state.customerLastSeenAt) ? 1 : 0;
      return { ...state, lastKnownId: data.id, unread: state.unread + add };
    }
    default:
      return state;
  }
}
