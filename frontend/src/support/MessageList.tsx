"use client";
// The conversation's message list: day separators, the user's and the agents' bubbles with their
// delivery marks, sanitised text, attachments with the image viewer, the typing bubble, and the
// scrolling rules of the "Message thread" log.
import { useLingui } from "@lingui/react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { openUrl } from "../shell/bridge/platform";
import { dateFormat } from "../shell/i18n/catalogue";
import { inShell } from "../shell/bridge/bridge";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { trapFocus } from "../shell/kit/focusTrap";
import type { NatterAttachment } from "../contract/support_chat";
import type { ProfilePicture } from "../account/profileIcon";
import {
  deliveryMark,
  displayName,
  gridColumns,
  initials,
  isGenericSupportName,
  isHttpAddress,
  isImageAttachment,
  relativeTime,
  safeImageSource,
  sanitiseMessageHtml,
  shownMessages,
  sizeText,
} from "./messageView";
import type { ChatMessage } from "./session";
import css from "./support.module.css";

const bottomSlackPx = 100;

// Links and downloads leave the program: the system browser in the shell, a new window outside.
export function openOutside(address: string): void {
  if (inShell()) void openUrl(address).catch(() => {});
  else window.open(address, "_blank", "noopener,noreferrer");
}

// Kept per locale and style by the catalogue: building one per message is what makes long lists slow.
const formatter = (locale: string, style: "day" | "moment"): Intl.DateTimeFormat =>
  dateFormat(
    style === "day"
      ? { month: "short", day: "numeric" }
      : { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" },
    locale,
  );

function timeText(createdAt: number | null, locale: string, now: number): string {
  const t = relativeTime(createdAt, now);
  switch (t.unit) {
    case "none":
      return "";
    case "now":
      return textOf("supNow");
    case "minutes":
      return textOf("supMinutesAgo", { count: t.count });
    case "hours":
      return textOf("supHoursAgo", { count: t.count });
    case "days":
      return textOf("supDaysAgo", { count: t.count });
    case "date":
      return formatter(locale, "moment").format(t.date);
  }
}

const dayKey = (createdAt: number | null) => (createdAt === null ? "none" : new Date(createdAt * 1000).toDateString());

function ProductIcon() {
  return (
    <span className={css.productIcon} aria-hidden>
      <img src="/trademarks/wordmark-dark.svg" alt="" className={css.productIconDark} />
      <img src="/trademarks/wordmark-light.svg" alt="" className={css.productIconLight} />
    </span>
  );
}

function Face({ source, name, product }: { source: string | null; name: string | null; product?: boolean }) {
  // A picture that does not load falls back to the initials (or the product icon).
  const [failed, setFailed] = useState<string | null>(null);
  if (source && failed !== source)
    return <img className={css.face} src={source} alt="" onError={() => setFailed(source)} />;
  if (product) return <ProductIcon />;
  return (
    <span className={css.face} aria-hidden>
      {initials(name)}
    </span>
  );
}

function FileButton({ attachment }: { attachment: Partial<NatterAttachment> }) {
  const name = displayName(attachment);
  const known = typeof attachment.file_size === "number" && attachment.file_size > 0;
  return (
    <button
      type="button"
      className={css.fileButton}
      aria-label={textOf("supDownload", { fileName: name })}
      onClick={() => {
        if (isHttpAddress(attachment.data_url)) openOutside(attachment.data_url);
      }}
    >
      <Icon name="download" size={16} />
      <span className={css.fileName}>{name}</span>
      {known && <span className={css.fileSize}>({sizeText(attachment.file_size)})</span>}
    </button>
  );
}

function Attachments({
  attachments,
  onView,
  onImageLoad,
}: {
  attachments: NatterAttachment[];
  onView: (a: NatterAttachment) => void;
  onImageLoad?: () => void;
}) {
  const [failed, setFailed] = useState<ReadonlySet<number>>(new Set());
  const images = attachments.filter((a) => isImageAttachment(a) && safeImageSource(a.data_url) && !failed.has(a.id));
  const files = attachments.filter((a) => !images.includes(a));
  if (attachments.length === 0) return null;
  return (
    <div className={css.attachments}>
      {files.map((a) => (
        <FileButton key={`f${a.id}`} attachment={a} />
      ))}
      {images.length > 0 && (
        <div
          className={css.imageGrid}
          style={{ gridTemplateColumns: `repeat(${gridColumns(images.length)}, 120px)` }}
          data-image-grid
        >
          {images.map((a) => {
            const name = displayName(a);
            return (
              <button
                key={`i${a.id}`}
                type="button"
                className={css.thumb}
                aria-label={textOf("supView", { fileName: name })}
                onClick={() => onView(a)}
              >
                <img
                  src={safeImageSource(a.data_url)!}
                  alt=""
                  onLoad={onImageLoad}
                  onError={() => setFailed((f) => new Set(f).add(a.id))}
                />
                <span className={css.thumbCaption}>
                  {name} · {sizeText(a.file_size)}
                </span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

function ImageViewer({ attachment, onClose }: { attachment: NatterAttachment; onClose: () => void }) {
  const closeRef = useRef<HTMLButtonElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const release = trapFocus(layerRef.current!, closeRef.current);
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.body.style.overflow = overflow;
      release();
    };
  }, [onClose]);
  return (
    <div
      ref={layerRef}
      className={css.viewer}
      role="dialog"
      aria-modal="true"
      aria-label={textOf("supImageViewer")}
      onClick={(e) => {
        if (e.target === layerRef.current) onClose();
      }}
    >
      <div className={css.viewerBox}>
        <img src={safeImageSource(attachment.data_url)!} alt={displayName(attachment)} className={css.viewerImage} />
      </div>
      <button ref={closeRef} type="button" className={css.viewerClose} onClick={onClose}>
        <Icon name="close" size={16} />
        {textOf("supClose")}
      </button>
    </div>
  );
}

function DeliveryMark({ mark }: { mark: ReturnType<typeof deliveryMark> }) {
  switch (mark) {
    case "sending":
      return <span className={css.spinner} data-mark="sending" aria-hidden />;
    case "sent":
      return (
        <span data-mark="sent">
          <Icon name="check" size={14} />
        </span>
      );
    case "failed":
      return (
        <span data-mark="failed">
          <Icon name="warning" size={14} />
        </span>
      );
    default:
      return (
        <span data-mark={mark} className={mark === "seen" ? css.seen : undefined}>
          <Icon name="checkDouble" size={14} />
        </span>
      );
  }
}

// The first row reaching into the list's view and how far its top lies below the view's top.
function rowAtTop(log: HTMLElement): { id: string; offset: number } | null {
  const rows = log.querySelectorAll<HTMLElement>("[data-message-id]");
  const top = log.getBoundingClientRect().top;
  let [low, high, found] = [0, rows.length - 1, -1];
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (rows[mid]!.getBoundingClientRect().bottom > top) [found, high] = [mid, mid - 1];
    else low = mid + 1;
  }
  if (found < 0) return null;
  const row = rows[found]!;
  return { id: row.dataset.messageId!, offset: row.getBoundingClientRect().top - top };
}

export interface MessageListProps {
  messages: ChatMessage[];
  isLoading: boolean;
  isAgentTyping: boolean;
  agentLastSeenAt: number | null;
  userPicture: ProfilePicture;
  userName: string | null;
  onRetry: (tempId: number) => void;
  onVisible: () => void;
}

export function MessageList({
  messages,
  isLoading,
  isAgentTyping,
  agentLastSeenAt,
  userPicture,
  userName,
  onRetry,
  onVisible,
}: MessageListProps) {
  const { i18n } = useLingui();
  const locale = i18n.locale || "en";
  const shown = useMemo(() => shownMessages(messages), [messages]);
  const [viewing, setViewing] = useState<NatterAttachment | null>(null);
  const closeViewer = useCallback(() => setViewing(null), []);
  const [seenCount, setSeenCount] = useState(0);
  const logRef = useRef<HTMLDivElement>(null);
  const drawn = useRef<{ count: number; newest: number | null }>({ count: 0, newest: null });
  // The messages of the first arrival: the list jumps to the end again as their pictures load.
  const firstBatch = useRef<ReadonlySet<number>>(new Set());
  // Whether the list sat at the bottom when it was last scrolled (by hand or by the rules).
  const pinned = useRef(true);
  const now = Date.now();

  const atBottom = () => {
    const el = logRef.current;
    return !el || el.scrollHeight - el.scrollTop - el.clientHeight <= bottomSlackPx;
  };
  // The position before this render's rows reach the page: "at the bottom" is judged before a
  // new message (taller than the slack) is added, and older messages added above keep the rows
  // in view where they are.
  const el = logRef.current;
  const growing = shown.length > drawn.current.count && drawn.current.count > 0;
  const before = { atBottom: atBottom(), anchor: growing && el ? rowAtTop(el) : null };
  const beforeRef = useRef(before);
  beforeRef.current = before;

  // While one of the list's own smooth scrolls runs, its steps do not unpin the list.
  const gliding = useRef(false);
  const toEnd = (smooth: boolean) => {
    const el = logRef.current;
    pinned.current = true;
    gliding.current = smooth;
    if (el) el.scrollTo?.({ top: el.scrollHeight, behavior: smooth ? "smooth" : "auto" });
  };
  // Pinned to the bottom: rows that grow once drawn (pictures, rows coming into view, the typing
  // bubble) keep the end in view.
  const contentRef = useRef<HTMLDivElement>(null);
  const hasRows = shown.length > 0;
  useEffect(() => {
    const content = contentRef.current;
    if (!content || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const el = logRef.current;
      if (el && pinned.current && !gliding.current) el.scrollTop = el.scrollHeight;
    });
    observer.observe(content);
    return () => observer.disconnect();
  }, [hasRows]);
  const seeAll = () => setSeenCount(shown.length);

  useLayoutEffect(() => {
    const { count, newest } = drawn.current;
    const latest = shown.at(-1);
    drawn.current = { count: shown.length, newest: latest?.id ?? null };
    if (shown.length === 0 || shown.length <= count) {
      if (shown.length < count) setSeenCount((s) => Math.min(s, shown.length));
      return;
    }
    const was = beforeRef.current;
    if (count === 0) {
      firstBatch.current = new Set(shown.map((m) => m.id));
      toEnd(false);
      seeAll();
      onVisible();
      return;
    }
    if (latest!.id === newest) {
      // Only older messages came (a history merge): the rows in view stay where they are, and
      // what was seen stays seen.
      const log = logRef.current;
      const row = log && was.anchor ? log.querySelector(`[data-message-id="${was.anchor.id}"]`) : null;
      if (log && row)
        log.scrollTop += row.getBoundingClientRect().top - log.getBoundingClientRect().top - was.anchor!.offset;
      setSeenCount((s) => (s >= count ? shown.length : s + shown.length - count));
      return;
    }
    if (latest!.message_type === 0) {
      toEnd(true);
      seeAll();
    } else if (was.atBottom) {
      toEnd(true);
      seeAll();
      onVisible();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);

  useLayoutEffect(() => {
    if (isAgentTyping && beforeRef.current.atBottom) toEnd(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isAgentTyping]);

  // A picture of the first messages, or one that loads while the list is pinned to the bottom,
  // keeps the end in view.
  const onImageLoad = (messageId: number) => {
    if (firstBatch.current.has(messageId) || pinned.current) toEnd(false);
  };

  if (shown.length === 0 && isLoading) {
    return (
      <div className={css.thread} aria-busy="true">
        {[0, 1, 2, 3].map((i) => (
          <div key={i} className={i % 2 ? css.rowUser : css.rowAgent}>
            <div className={css.skeletonBubble} />
          </div>
        ))}
      </div>
    );
  }
  if (shown.length === 0) return null;

  const items: ReactNode[] = [];
  let lastDay = "";
  for (const m of shown) {
    const day = dayKey(m.created_at);
    if (day !== lastDay && m.created_at !== null) {
      items.push(
        <div key={`d${day}`} className={css.daySeparator} data-day-separator>
          — {formatter(locale, "day").format(new Date(m.created_at * 1000))} —
        </div>,
      );
    }
    lastDay = day;
    const hasBody = !!m.content || m.attachments.length > 0;
    const html = m.content ? sanitiseMessageHtml(m.content) : "";
    const body = (
      <>
        {html && <div className={css.text} dangerouslySetInnerHTML={{ __html: html }} />}
        <Attachments attachments={m.attachments} onView={setViewing} onImageLoad={() => onImageLoad(m.id)} />
      </>
    );
    if (m.message_type === 0) {
      items.push(
        <div key={m.id} className={css.rowUser} data-message-id={m.id} data-status={m.status ?? "delivered"}>
          <div className={css.column}>
            <div className={css.bubbleLine}>
              {m.status === "failed" && (
                <button
                  type="button"
                  className={css.retry}
                  aria-label={textOf("supRetry")}
                  title={textOf("supRetry")}
                  onClick={() => onRetry(m.id)}
                >
                  <Icon name="refresh" size={14} />
                </button>
              )}
              {hasBody && (
                <div
                  className={`${css.bubble} ${css.bubbleUser} ${m.status === "failed" ? css.bubbleFailed : ""} ${m.status === "sending" ? css.bubbleSending : ""}`}
                >
                  {body}
                </div>
              )}
            </div>
            <div className={css.meta}>
              <span>{m.sender?.name || userName || textOf("supYou")}</span>
              <DeliveryMark mark={deliveryMark(m, agentLastSeenAt)} />
              <span>{timeText(m.created_at, locale, now)}</span>
            </div>
          </div>
          <Face source={userPicture.source} name={m.sender?.name || userName} />
        </div>,
      );
    } else {
      const name = m.sender?.name ?? null;
      const product = !name?.trim() || isGenericSupportName(name);
      items.push(
        <div key={m.id} className={css.rowAgent} data-message-id={m.id}>
          <Face source={safeImageSource(m.sender?.avatar_url)} name={name} product={product} />
          <div className={css.column}>
            {hasBody && <div className={`${css.bubble} ${css.bubbleAgent}`}>{body}</div>}
            <div className={css.meta}>
              <span>{name || textOf("supAgentName")}</span>
              <span>{timeText(m.created_at, locale, now)}</span>
            </div>
          </div>
        </div>,
      );
    }
  }
  if (isAgentTyping) {
    items.push(
      <div key="typing" className={css.rowAgent} data-typing role="status" aria-label={textOf("supAgentTyping")}>
        <ProductIcon />
        <div className={`${css.bubble} ${css.bubbleAgent} ${css.typing}`}>
          <span />
          <span />
          <span />
        </div>
      </div>,
    );
  }

  return (
    <div className={css.threadWrap}>
      <div
        ref={logRef}
        className={css.thread}
        role="log"
        aria-label={textOf("supThread")}
        tabIndex={0}
        onScroll={() => {
          const bottom = atBottom();
          if (!gliding.current) pinned.current = bottom;
          if (bottom) seeAll();
        }}
        onScrollEnd={() => {
          // A glide that ended short of an end that moved meanwhile finishes at once.
          if (gliding.current && pinned.current && !atBottom()) toEnd(false);
          gliding.current = false;
          pinned.current = atBottom();
        }}
        onWheel={() => {
          gliding.current = false;
        }}
        onKeyDown={() => {
          gliding.current = false;
        }}
      >
        <div ref={contentRef} className={css.threadContent}>
          {items}
        </div>
      </div>
      {seenCount < shown.length && (
        <button
          type="button"
          className={css.newMessages}
          onClick={() => {
            toEnd(true);
            seeAll();
            onVisible();
          }}
        >
          <Icon name="chevronDown" size={14} />
          {textOf("supNewMessages")}
        </button>
      )}
      {viewing && <ImageViewer attachment={viewing} onClose={closeViewer} />}
    </div>
  );
}
