// The support page's conversation rules: message order, merging a history into the list, the
// placement of a live "message.created" (by id, echo id, or matching content of a send still
// on its way), and the page's pending sends.
import type { NatterAttachment } from "../contract/support_chat";
import type { ChatMessage } from "./session";

export const byOrder = (a: ChatMessage, b: ChatMessage): number =>
  (a.created_at ?? 0) - (b.created_at ?? 0) || a.id - b.id;
export const sortMessages = (messages: readonly ChatMessage[]): ChatMessage[] => [...messages].sort(byOrder);

// The last non-empty `conversation_status` of a list, searching from its end.
export function lastStatus(messages: readonly { conversation_status?: string | null }[]): string | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const status = messages[i]!.conversation_status;
    if (typeof status === "string" && status) return status;
  }
  return null;
}

export const highestPositiveId = (messages: readonly ChatMessage[]): number =>
  messages.reduce((top, m) => (m.id > top ? m.id : top), 0);

export interface AttachmentRef {
  id: string;
  filename: string;
}
export interface PendingSend {
  content: string;
  attachments: AttachmentRef[];
  locale: string;
  echoId: string;
}

// The sends of the page still without their final answer. `sends` and `sending`: temporary id ->
// the send, and the temporary ids still "sending"; `echoes`: echo id -> temporary id.
export class PendingSends {
  readonly sends = new Map<number, PendingSend>();
  readonly sending = new Set<number>();
  readonly echoes = new Map<string, number>();

  add(tempId: number, send: PendingSend): void {
    this.sends.set(tempId, send);
    this.sending.add(tempId);
    this.echoes.set(send.echoId, tempId);
  }

  forget(tempId: number): void {
    const send = this.sends.get(tempId);
    if (send) this.echoes.delete(send.echoId);
    this.sends.delete(tempId);
    this.sending.delete(tempId);
  }

  clear(): void {
    this.sends.clear();
    this.sending.clear();
    this.echoes.clear();
  }
}

// A history answer for the conversation already shown: echoed sends drop their temporary copy,
// messages present take the answer's version, the others stay, new ones join; sorted.
export function mergeHistory(
  current: readonly ChatMessage[],
  answer: readonly ChatMessage[],
  pending: PendingSends,
): ChatMessage[] {
  const dropped = new Set<number>();
  for (const m of answer) {
    const temp = m.echo_id ? pending.echoes.get(m.echo_id) : undefined;
    if (temp !== undefined) {
      dropped.add(temp);
      pending.forget(temp);
    }
  }
  const fresh = new Map(answer.map((m) => [m.id, m]));
  const kept = current.filter((m) => !dropped.has(m.id)).map((m) => fresh.get(m.id) ?? m);
  const present = new Set(kept.map((m) => m.id));
  return sortMessages([...kept, ...answer.filter((m) => !present.has(m.id))]);
}

// A "history" frame: its messages replace the list, keeping what is still sending or failed.
export function replaceFromFrame(current: readonly ChatMessage[], frame: readonly ChatMessage[]): ChatMessage[] {
  const ids = new Set(frame.map((m) => m.id));
  const unsettled = current.filter((m) => (m.status === "sending" || m.status === "failed") && !ids.has(m.id));
  return sortMessages([...frame, ...unsettled]);
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const str = (v: unknown): string | null => (typeof v === "string" ? v : null);

// A frame's message as the list keeps it; null without a numeric id.
export function messageFromData(data: unknown, conversationId: number | null): ChatMessage | null {
  if (!isRecord(data) || num(data.id) === null) return null;
  return {
    id: data.id as number,
    conversation_id: num(data.conversation_id) ?? conversationId ?? 0,
    content: str(data.content),
    message_type: num(data.message_type) ?? 0,
    created_at: num(data.created_at),
    sender: isRecord(data.sender) ? (data.sender as unknown as ChatMessage["sender"]) : null,
    is_private: data.is_private === true,
    attachments: Array.isArray(data.attachments)
      ? (data.attachments.filter(isRecord) as unknown as NatterAttachment[])
      : [],
    echo_id: str(data.echo_id),
    detected_language: str(data.detected_language),
    conversation_status: str(data.conversation_status),
    status: "delivered",
  };
}

export function echoIdOf(data: Record<string, unknown>): string | null {
  if (typeof data.echo_id === "string" && data.echo_id) return data.echo_id;
  const attributes = data.content_attributes;
  return isRecord(attributes) && typeof attributes.echo_id === "string" && attributes.echo_id
    ? attributes.echo_id
    : null;
}

// Where a live message goes; the pending sends it settles are forgotten.
export function placeCreated(
  current: readonly ChatMessage[],
  message: ChatMessage,
  echoId: string | null,
  pending: PendingSends,
): ChatMessage[] {
  const replace = (id: number) => sortMessages(current.map((m) => (m.id === id ? message : m)));
  if (current.some((m) => m.id === message.id)) return replace(message.id);
  const temp = echoId ? pending.echoes.get(echoId) : undefined;
  if (temp !== undefined) {
    pending.forget(temp);
    return current.some((m) => m.id === temp) ? replace(temp) : sortMessages([...current, message]);
  }
  if (pending.sending.size > 0) {
    const content = message.content ?? "";
    const match = current.find(
      (m) =>
        m.status === "sending" &&
        (m.content ?? "") === content &&
        Math.abs((m.created_at ?? 0) - (message.created_at ?? 0)) < 10,
    );
    if (match) {
      pending.forget(match.id);
      return replace(match.id);
    }
  }
  return sortMessages([...current, message]);
}

// Read receipts: at most one per `everyMs`. One asked for while the gate is shut goes out when it
// opens again (one at most, whatever was asked meanwhile), so the last messages seen are always
// reported read; `flush` sends a waiting one at once (the page closing).
export class ReadGate {
  private last = -Infinity;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private waiting: (() => void) | null = null;
  constructor(
    private readonly everyMs: number,
    private readonly now: () => number,
  ) {}

  request(send: () => void): void {
    const wait = this.last + this.everyMs - this.now();
    if (wait <= 0) {
      this.cancel();
      this.run(send);
      return;
    }
    this.waiting = send;
    this.timer ??= setTimeout(() => this.flush(), wait);
  }

  flush(): void {
    const send = this.waiting;
    this.cancel();
    if (send) this.run(send);
  }

  private run(send: () => void): void {
    this.last = this.now();
    send();
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.waiting = null;
  }
}

// The agent's typing indicator: shown by a frame, hidden at once by a stop or `shownMs` after
// the last frame.
export class TypingIndicator {
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(
    private readonly shownMs: number,
    private readonly show: (typing: boolean) => void,
  ) {}

  frame(stopped: boolean): void {
    this.cancel();
    this.show(!stopped);
    if (stopped) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.show(false);
    }, this.shownMs);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
