"use client";
// The support page's conversation for one signed-in account: history loads (each superseding
// the earlier), the live frames, optimistic sends with echo ids and their retries, read receipts
// and typing signals, and the page's error and warning state. The conversation itself lives in
// the window's support session, so reopening the page shows the last list at once.
import { useCallback, useEffect, useRef, useState } from "react";
import { accountErrorCode, isRefreshPending, isRefreshUnavailable } from "../account/errors";
import type { NatterHistoryResponse } from "../contract/support_chat";
import { errorText } from "../shell/bridge/errors";
import { useNativeWindowVisible } from "../shell/bridge/nativeVisibility";
import {
  echoIdOf,
  highestPositiveId,
  lastStatus,
  mergeHistory,
  messageFromData,
  PendingSends,
  placeCreated,
  ReadGate,
  TypingIndicator,
  replaceFromFrame,
  sortMessages,
  type AttachmentRef,
  type PendingSend,
} from "./conversation";
import type { ChatMessage } from "./session";
import { supportInvoke as invoke, useSupport, useSupportSession } from "./SupportProvider";
import { asTime, parseFrame } from "./unread";

export const conversationTimings = { typingShownMs: 5000, readEveryMs: 5000, contentMatchSeconds: 10 };

// A send answered after another account signed in ends with this; the composer ignores it.
export class StaleAccountError extends Error {
  constructor() {
    super("stale_account");
  }
}

export type ConnectionWarning = "connection_lost" | "server_error" | null;

// An attachment as the composer hands it over.
export interface OutgoingAttachment {
  id: string;
  filename: string;
  mime_type: string;
  preview?: string;
  file_size?: number;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const delivered = (messages: unknown): ChatMessage[] =>
  (Array.isArray(messages) ? messages : [])
    .filter(isRecord)
    .map((m) => ({ ...(m as unknown as ChatMessage), status: "delivered" as const }));

interface SendResult {
  message_id?: number | null;
  conversation_id?: number | null;
}

export function useConversation(sub: string) {
  const session = useSupportSession();
  const wsReadyState = useSupport((s) => s.wsReadyState);
  const tokenEpoch = useSupport((s) => s.tokenEpoch);
  const tokenAuthError = useSupport((s) => s.tokenAuthError);
  const [historyError, setHistoryError] = useState(false);
  const [authError, setAuthError] = useState(false);
  const [connectionWarning, setConnectionWarning] = useState<ConnectionWarning>(null);
  const [isAgentTyping, setAgentTyping] = useState(false);
  const pending = useRef(new PendingSends());
  const nextTempId = useRef(-1);
  const loadSeq = useRef(0);
  const alive = useRef(true);
  const account = useRef(sub);
  account.current = sub;
  const readGate = useRef(new ReadGate(conversationTimings.readEveryMs, () => Date.now()));
  const typingIndicator = useRef<TypingIndicator | null>(null);
  typingIndicator.current ??= new TypingIndicator(conversationTimings.typingShownMs, setAgentTyping);
  const expired = authError || tokenAuthError;
  const expiredRef = useRef(expired);
  expiredRef.current = expired;

  const state = () => session.store.getState();
  const subscribe = useCallback(
    (conversationId: number, lastMessageId: number) =>
      session.sendFrame({
        type: "subscribe",
        conversation_id: conversationId,
        ...(lastMessageId > 0 ? { last_message_id: lastMessageId } : {}),
      }),
    [session],
  );

  const loadHistory = useCallback(async (): Promise<void> => {
    const seq = ++loadSeq.current;
    setHistoryError(false);
    setAuthError(false);
    let answer: NatterHistoryResponse;
    try {
      answer = await invoke<NatterHistoryResponse>("fetch_natter_history");
    } catch (error) {
      if (seq !== loadSeq.current || !alive.current) return;
      if (!isRefreshPending(error) && !isRefreshUnavailable(error)) {
        if (accountErrorCode(error) !== null) setAuthError(true);
        else setHistoryError(true);
      }
      session.setIsChatLoading(false);
      return;
    }
    if (seq !== loadSeq.current || !alive.current) return;
    const messages = delivered(answer?.messages);
    const conversationId = typeof answer?.conversation_id === "number" ? answer.conversation_id : null;
    if (conversationId === null) {
      // No conversation yet; a first message still on its way stays shown.
      session.setConversationId(null);
      session.setConversationStatus(null);
      session.setMessages((current) => replaceFromFrame(current, []));
      session.setAgentLastSeenAt(null);
      session.setCustomerLastSeenAt(null);
    } else {
      const agent = asTime(answer.agent_last_seen_at);
      const customer = asTime(answer.contact_last_seen_at);
      if (agent !== null) session.setAgentLastSeenAt(agent);
      if (customer !== null) session.setCustomerLastSeenAt(customer);
      const top = highestPositiveId(messages);
      if (conversationId !== state().conversationId) {
        pending.current.clear();
        session.setConversationId(conversationId);
        session.setConversationStatus(lastStatus(messages));
        session.setMessages(sortMessages(messages));
        subscribe(conversationId, top);
      } else {
        session.setMessages((current) => mergeHistory(current, messages, pending.current));
        session.setConversationStatus(lastStatus(messages) ?? state().conversationStatus);
      }
      session.syncLastKnownMessageIdFromHistory(top);
    }
    session.setIsChatLoading(false);
  }, [session, subscribe]);

  // The live frames, while the page is open.
  useEffect(() => {
    const handler = (text: string) => {
      const frame = parseFrame(text);
      if (!frame) return;
      const data = isRecord(frame.data) ? frame.data : null;
      switch (frame.type) {
        case "history": {
          const agent = asTime(frame.agent_last_seen_at);
          const customer = asTime(frame.contact_last_seen_at);
          if (agent !== null) session.setAgentLastSeenAt(agent);
          if (customer !== null) session.setCustomerLastSeenAt(customer);
          const messages = delivered(frame.messages);
          session.setConversationId(typeof frame.conversation_id === "number" ? frame.conversation_id : null);
          session.setConversationStatus(lastStatus(messages));
          session.setMessages((current) => replaceFromFrame(current, messages));
          setHistoryError(false);
          session.setIsChatLoading(false);
          session.syncLastKnownMessageIdFromHistory(highestPositiveId(messages));
          break;
        }
        case "message.created": {
          const message = messageFromData(data, state().conversationId);
          if (!message || !data) return;
          if (typeof data.conversation_status === "string" && data.conversation_status)
            session.setConversationStatus(data.conversation_status);
          session.setMessages((current) => placeCreated(current, message, echoIdOf(data), pending.current));
          break;
        }
        case "message.updated": {
          if (!data || typeof data.id !== "number") return;
          session.setMessages((current) =>
            current.map((m) =>
              m.id !== data.id
                ? m
                : {
                    ...m,
                    ...("content" in data ? { content: typeof data.content === "string" ? data.content : null } : {}),
                    ...(Array.isArray(data.attachments)
                      ? { attachments: data.attachments as ChatMessage["attachments"] }
                      : {}),
                  },
            ),
          );
          if (typeof data.conversation_status === "string" && data.conversation_status)
            session.setConversationStatus(data.conversation_status);
          break;
        }
        case "typing": {
          if (!data || !(data.direction === "agent" || data.is_agent === true)) return;
          typingIndicator.current?.frame(data.stopped === true);
          break;
        }
        case "conversation.read": {
          const agent = asTime(data?.agent_last_seen_at);
          const customer = asTime(data?.contact_last_seen_at);
          if (agent !== null) session.setAgentLastSeenAt(agent);
          if (customer !== null) session.setCustomerLastSeenAt(customer);
          break;
        }
        case "conversation.agent_read": {
          const agent = asTime(data?.agent_last_seen_at);
          if (agent !== null) session.setAgentLastSeenAt(agent);
          break;
        }
        case "conversation.status_changed":
          if (data && typeof data.status === "string" && data.status) session.setConversationStatus(data.status);
          break;
        case "error":
          if (data) setConnectionWarning("server_error");
          break;
        default:
          break;
      }
    };
    session.registerFrameHandler(handler);
    return () => session.unregisterFrameHandler(handler);
  }, [session]);

  // Opening the page: viewing (the count clears), holding the provider's polling, first load.
  useEffect(() => {
    alive.current = true;
    session.setViewingSupport(true);
    session.setChatHistoryReconciliationActive(true);
    return () => {
      alive.current = false;
      session.setViewingSupport(false);
      session.setChatHistoryReconciliationActive(false);
      typingIndicator.current?.cancel();
      readGate.current.flush();
    };
  }, [session]);

  // The socket's state: the warning, and on every reopening a subscribe and a reload.
  const wasOpen = useRef<boolean | null>(null);
  useEffect(() => {
    const open = wsReadyState === "open";
    const before = wasOpen.current;
    wasOpen.current = open;
    if (open) {
      setConnectionWarning(null);
      if (before === false) {
        const { conversationId, lastKnownMessageId } = state();
        if (conversationId !== null) subscribe(conversationId, lastKnownMessageId);
        void loadHistory();
      }
    } else if (before === true && !expiredRef.current) {
      setConnectionWarning("connection_lost");
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wsReadyState]);

  // The first load, and one for every new token.
  useEffect(() => {
    void loadHistory();
  }, [loadHistory, tokenEpoch]);

  // Becoming visible again.
  const visible = useNativeWindowVisible();
  const wasVisible = useRef(visible);
  useEffect(() => {
    if (visible && !wasVisible.current) void loadHistory();
    wasVisible.current = visible;
  }, [visible, loadHistory]);

  const deliver = useCallback(
    async (tempId: number, send: PendingSend, passOn: boolean): Promise<void> => {
      const started = account.current;
      const before = state().conversationId;
      let result: SendResult;
      try {
        result =
          (await invoke<SendResult>("send_natter_message", {
            text: send.content,
            locale: send.locale,
            echoId: send.echoId,
            conversationId: before,
            attachments: send.attachments,
          })) ?? {};
      } catch (error) {
        if (!alive.current) return;
        if (account.current !== started) throw new StaleAccountError();
        if (errorText(error).includes("duplicate_send")) {
          pending.current.forget(tempId);
          session.setMessages((current) => current.filter((m) => m.id !== tempId));
          void loadHistory();
          return;
        }
        pending.current.sending.delete(tempId);
        session.setMessages((current) =>
          current.map((m) => (m.id === tempId ? { ...m, status: "failed" as const } : m)),
        );
        if (accountErrorCode(error) !== null && !isRefreshPending(error) && !isRefreshUnavailable(error))
          setAuthError(true);
        if (passOn) throw error;
        return;
      }
      if (!alive.current) return;
      if (account.current !== started) throw new StaleAccountError();
      pending.current.forget(tempId);
      const messageId = typeof result.message_id === "number" ? result.message_id : null;
      const conversationId = typeof result.conversation_id === "number" ? result.conversation_id : null;
      session.setMessages((current) =>
        sortMessages(
          current.map((m) =>
            m.id === tempId
              ? {
                  ...m,
                  id: messageId ?? m.id,
                  conversation_id: conversationId ?? m.conversation_id,
                  status: "sent" as const,
                }
              : m,
          ),
        ),
      );
      if (before === null && conversationId !== null) {
        session.setConversationId(conversationId);
        session.setConversationStatus(null);
        session.sendFrame({
          type: "subscribe",
          conversation_id: conversationId,
          ...(messageId !== null ? { last_message_id: messageId } : {}),
        });
        void loadHistory();
      }
    },
    [session, loadHistory],
  );

  const sendMessage = useCallback(
    (text: string, attachments: OutgoingAttachment[], locale: string): Promise<void> => {
      const tempId = nextTempId.current--;
      const echoId = crypto.randomUUID();
      const refs: AttachmentRef[] = attachments.map((a) => ({ id: a.id, filename: a.filename }));
      const send: PendingSend = { content: text, attachments: refs, locale, echoId };
      pending.current.add(tempId, send);
      const optimistic: ChatMessage = {
        id: tempId,
        conversation_id: state().conversationId ?? 0,
        content: text,
        message_type: 0,
        created_at: Math.floor(Date.now() / 1000),
        sender: null,
        is_private: false,
        attachments: attachments.map((a, i) => ({
          id: -(i + 1),
          name: a.filename,
          file_type: a.mime_type,
          file_size: a.file_size ?? null,
          extension: null,
          data_url: a.preview ?? null,
        })),
        echo_id: echoId,
        detected_language: null,
        conversation_status: null,
        status: "sending",
      };
      session.setMessages((current) => [...current, optimistic]);
      return deliver(tempId, send, true);
    },
    [session, deliver],
  );

  const retryMessage = useCallback(
    async (tempId: number): Promise<void> => {
      const send = pending.current.sends.get(tempId);
      if (!send) return;
      pending.current.sending.add(tempId);
      session.setMessages((current) =>
        current.map((m) => (m.id === tempId ? { ...m, status: "sending" as const } : m)),
      );
      await deliver(tempId, send, false).catch(() => {});
    },
    [session, deliver],
  );

  const markAsRead = useCallback(() => {
    if (state().conversationId === null) return;
    const reader = account.current;
    readGate.current.request(() => {
      if (account.current === reader) session.sendFrame({ type: "read" });
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [session]);

  const typing = useCallback(
    (status: "on" | "off") => {
      if (state().conversationId !== null) session.sendFrame({ type: "typing", status });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [session],
  );

  return {
    historyError,
    authError,
    expired,
    connectionWarning: expired ? null : connectionWarning,
    isAgentTyping,
    loadHistory,
    sendMessage,
    retryMessage,
    markAsRead,
    emitTyping: () => typing("on"),
    emitStopTyping: () => typing("off"),
  };
}
