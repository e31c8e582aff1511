"use client";
// The page /get-help: the user's conversation with support. Loading, signed out (a sign-in
// card) or the conversation card: warning bar, the states, the message list, the resolved bar
// and the composer.
import { notifications } from "@mantine/notifications";
import { useLingui } from "@lingui/react";
import { useRef, useState, type KeyboardEvent } from "react";
import { accountErrorText } from "../account/errors";
import { signIn } from "../account/AccountControl";
import { signedInProfile } from "../account/profile";
import { useProfileIcon } from "../account/profileIcon";
import { Icon } from "../shell/frame/icons";
import { textOf } from "../shell/frame/texts";
import { useOptionValues } from "../shell/options/OptionsStateProvider";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { MessageList } from "./MessageList";
import { useSupport } from "./SupportProvider";
import { StaleAccountError, useConversation, type OutgoingAttachment } from "./useConversation";
import shimmer from "../shell/frame/shimmer.module.css";
import css from "./support.module.css";

export function SupportPage() {
  useLingui();
  const { authState, authLoading } = useGlobalState();
  const profile = signedInProfile(authState);
  if (authLoading)
    return (
      <div className={css.centre}>
        <span className={shimmer.text}>{textOf("supLoading")}</span>
      </div>
    );
  if (!profile)
    return (
      <div className={css.centre}>
        <div className={css.signInCard} data-support-signed-out>
          <Icon name="chat" size={28} />
          <p>{textOf("supSignInPrompt")}</p>
          <button type="button" className={css.primary} onClick={signIn}>
            {textOf("accountSignIn")}
          </button>
        </div>
      </div>
    );
  return <Conversation key={profile.sub} sub={profile.sub} userName={profile.name} />;
}

function StateBlock({ icon, title, line, children }: { icon: string; title: string; line: string; children?: React.ReactNode }) {
  return (
    <div className={css.stateBlock}>
      <Icon name={icon} size={32} />
      <h2>{title}</h2>
      <p>{line}</p>
      {children}
    </div>
  );
}

function Conversation({ sub, userName }: { sub: string; userName: string | null }) {
  const { i18n } = useLingui();
  const conversation = useConversation(sub);
  const messages = useSupport((s) => s.messages);
  const isChatLoading = useSupport((s) => s.isChatLoading);
  const status = useSupport((s) => s.conversationStatus);
  const agentLastSeenAt = useSupport((s) => s.agentLastSeenAt);
  const { authState, profileIconRefreshKey } = useGlobalState();
  const { hasCustomIcon } = useOptionValues("hasCustomIcon");
  const picture = useProfileIcon(authState, hasCustomIcon, profileIconRefreshKey);
  const [warningDismissed, setWarningDismissed] = useState(false);
  const loadingEmpty = isChatLoading && messages.length === 0;
  const warning = conversation.connectionWarning;

  let body: React.ReactNode;
  if (conversation.expired)
    body = <StateBlock icon="lock" title={textOf("supSessionExpired")} line={textOf("supSessionExpiredLine")} />;
  else if (conversation.historyError)
    body = (
      <StateBlock icon="warning" title={textOf("supHistoryError")} line={textOf("supHistoryErrorLine")}>
        <button type="button" className={css.iconButton} aria-label={textOf("supReload")} title={textOf("supReload")} onClick={() => void conversation.loadHistory()}>
          <Icon name="refresh" size={18} />
        </button>
      </StateBlock>
    );
  else if (!loadingEmpty && messages.filter((m) => m.message_type !== 2 && !m.is_private).length === 0)
    body = <StateBlock icon="chat" title={textOf("supEmptyTitle")} line={textOf("supEmptyLine")} />;
  else
    body = (
      <MessageList
        messages={messages}
        isLoading={isChatLoading}
        isAgentTyping={conversation.isAgentTyping}
        agentLastSeenAt={agentLastSeenAt}
        userPicture={picture}
        userName={userName}
        onRetry={(id) => void conversation.retryMessage(id)}
        onVisible={conversation.markAsRead}
      />
    );

  return (
    <div className={css.page} data-support-page>
      <div className={css.card} data-artwork-surface="panel">
        {warning && !warningDismissed && (
          <div className={css.warningBar} role="alert">
            <Icon name="wifi" size={16} />
            <span>{textOf(warning === "server_error" ? "supServiceUnavailable" : "supConnectionLost")}</span>
            <button type="button" className={css.iconButton} aria-label={textOf("supDismissWarning")} onClick={() => setWarningDismissed(true)}>
              <Icon name="close" size={14} />
            </button>
          </div>
        )}
        <div className={css.body}>{body}</div>
        {status === "resolved" && (
          <div className={css.resolvedBar} role="status">
            <Icon name="check" size={16} />
            {textOf("supResolved")}
          </div>
        )}
        {!conversation.expired && (
          <Composer
            disabled={loadingEmpty}
            locale={i18n.locale || "en"}
            onSend={(text, attachments, locale) => conversation.sendMessage(text, attachments, locale)}
          />
        )}
      </div>
    </div>
  );
}

function Composer({ disabled, locale, onSend }: { disabled: boolean; locale: string; onSend: (text: string, attachments: OutgoingAttachment[], locale: string) => Promise<void> }) {
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const canSend = !disabled && !sending && text.trim().length > 0;

  const send = async () => {
    const trimmed = text.trim();
    if (!canSend || !trimmed) return;
    setSending(true);
    try {
      await onSend(trimmed, [], locale);
      setText("");
      setTimeout(() => area.current?.focus(), 0);
    } catch (error) {
      if (!(error instanceof StaleAccountError)) {
        console.error("Failed to send message:", error instanceof Error ? error.message : String(error));
        notifications.show({ color: "red", message: accountErrorText(error, textOf("supSendFailed")) });
      }
    } finally {
      setSending(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    void send();
  };

  return (
    <div className={css.composer}>
      <textarea
        ref={area}
        className={css.textArea}
        aria-label={textOf("supMessageContent")}
        placeholder={textOf("supPlaceholder")}
        value={text}
        maxLength={10000}
        rows={1}
        disabled={disabled || sending}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <button
        type="button"
        className={css.sendButton}
        aria-label={textOf(sending ? "supSendingMessage" : "supSendMessage")}
        disabled={!canSend}
        onClick={() => void send()}
      >
        {sending ? <span className={css.spinner} aria-hidden /> : <Icon name="send" size={18} />}
      </button>
    </div>
  );
}
