"use client";
// The page /get-help: the user's conversation with support. Loading, signed out (a sign-in
// card) or the conversation card: warning bar, the states, the message list, the resolved bar
// and the composer.
import { useLingui } from "@lingui/react";
import { useState } from "react";
import { signIn } from "../account/AccountControl";
import { signedInProfile } from "../account/profile";
import { useProfileIcon } from "../account/profileIcon";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useOptionValues } from "../shell/options/OptionsStateProvider";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { MessageList } from "./MessageList";
import { useSupport } from "./SupportProvider";
import { Composer } from "./Composer";
import { useConversation } from "./useConversation";
import shimmer from "../shell/kit/shimmer.module.css";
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

function StateBlock({
  icon,
  title,
  line,
  children,
}: {
  icon: string;
  title: string;
  line: string;
  children?: React.ReactNode;
}) {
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
  const conversationId = useSupport((s) => s.conversationId);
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
        <button
          type="button"
          className={css.iconButton}
          aria-label={textOf("supReload")}
          title={textOf("supReload")}
          onClick={() => void conversation.loadHistory()}
        >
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
            <button
              type="button"
              className={css.iconButton}
              aria-label={textOf("supDismissWarning")}
              onClick={() => setWarningDismissed(true)}
            >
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
            sub={sub}
            disabled={loadingEmpty}
            hasConversation={conversationId !== null}
            interfaceLanguage={i18n.locale}
            sendMessage={conversation.sendMessage}
            emitTyping={conversation.emitTyping}
            emitStopTyping={conversation.emitStopTyping}
          />
        )}
      </div>
    </div>
  );
}
