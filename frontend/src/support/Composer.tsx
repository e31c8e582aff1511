"use client";
// The support page's composer: the text with its draft, up to four attachments handed to the
// back-end's attachment store, the send button and its cooldown, typing signals, and the debug
// upload. Mounted once per account: an account change mounts a new one.
import { notifications } from "@mantine/notifications";
import { useEffect, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from "react";
import { isRefreshPending, isRefreshUnavailable } from "../account/errors";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { TextWithElements } from "../shell/i18n/CatalogueProvider";
import { ids } from "../i18n/ids";
import {
  acceptList,
  checkFile,
  composerLimits,
  DraftStore,
  draftKey,
  isRateLimited,
  limitError,
  sendErrorText,
  sendLocale,
  shortName,
  statusLine,
  TypingSignal,
  type AttachmentKind,
} from "./composer";
import { sizeText } from "./messageView";
import { supportInvoke as invoke } from "./SupportProvider";
import { StaleAccountError, type OutgoingAttachment } from "./useConversation";
import css from "./support.module.css";

interface Entry {
  id: string;
  name: string;
  size: number;
  preview: string;
  mimeType: string;
  extension: string;
  type: AttachmentKind;
  created_at: number;
}

interface ComposerProps {
  sub: string;
  disabled: boolean;
  hasConversation: boolean;
  interfaceLanguage: string;
  sendMessage: (text: string, attachments: OutgoingAttachment[], locale: string) => Promise<void>;
  emitTyping: () => void;
  emitStopTyping: () => void;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

const readPreview = (file: File) =>
  new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === "string" ? resolve(reader.result) : reject(new Error("no preview"));
    reader.onerror = () => reject(reader.error ?? new Error("no preview"));
    reader.readAsDataURL(file);
  });

// The file's bytes: the bridge passes them as binary, never as a JSON list of numbers.
const bytesOf = async (file: File) => new Uint8Array(await file.arrayBuffer());

const clearIds = (list: string[], what: string) => {
  if (list.length > 0)
    void invoke("clear_attachment_data", { ids: list }).catch((error: unknown) =>
      console.error(what, messageOf(error)),
    );
};

export function Composer({
  sub,
  disabled,
  hasConversation,
  interfaceLanguage,
  sendMessage,
  emitTyping,
  emitStopTyping,
}: ComposerProps) {
  const draft = useRef<DraftStore | null>(null);
  draft.current ??= new DraftStore(draftKey(sub), typeof sessionStorage === "undefined" ? null : sessionStorage);
  const [text, setText] = useState(() => draft.current?.read() ?? "");
  const [sending, setSending] = useState(false);
  const [debugRunning, setDebugRunning] = useState(false);
  const [cooldown, setCooldown] = useState(0);
  const [entries, setEntries] = useState<Entry[]>([]);
  const [errorLines, setErrorLines] = useState<string[]>([]);
  const [expiring, setExpiring] = useState(false);
  const [dragging, setDragging] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const busy = useRef(false);
  const cooling = useRef(false);
  const alive = useRef(true);
  const orphans = useRef(new Set<string>());
  const listed = useRef<Entry[]>([]);
  listed.current = entries;
  const languageTag = useRef<string | null>(null);
  const typingSends = useRef({ emitTyping, emitStopTyping });
  typingSends.current = { emitTyping, emitStopTyping };
  const typing = useRef<TypingSignal | null>(null);
  typing.current ??= new TypingSignal((s) =>
    s === "on" ? typingSends.current.emitTyping() : typingSends.current.emitStopTyping(),
  );
  const cooldownTimer = useRef<ReturnType<typeof setInterval> | null>(null);
  const errorTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    alive.current = true;
    invoke<unknown>("get_language").then(
      (tag) => {
        if (typeof tag === "string" && tag) languageTag.current = tag;
      },
      (error: unknown) => console.error("Failed to read the language:", messageOf(error)),
    );
    return () => {
      alive.current = false;
      draft.current?.cancel();
      typing.current?.cancel();
      if (cooldownTimer.current !== null) clearInterval(cooldownTimer.current);
      if (errorTimer.current !== null) clearTimeout(errorTimer.current);
      const left = [...listed.current.map((e) => e.id), ...orphans.current];
      orphans.current.clear();
      clearIds(left, "Failed to clear attachments:");
    };
  }, []);

  // The expiry warning, from the oldest entry's storing time.
  useEffect(() => {
    if (entries.length === 0) return setExpiring(false);
    const oldest = Math.min(...entries.map((e) => e.created_at));
    const due = oldest + composerLimits.expiryMs - Date.now();
    if (due <= 0) return setExpiring(true);
    setExpiring(false);
    const timer = setTimeout(() => setExpiring(true), due);
    return () => clearTimeout(timer);
  }, [entries]);

  // The text area is disabled while sending and cooling down: it takes the focus once free again.
  const refocus = useRef(false);
  useEffect(() => {
    if (!refocus.current || sending || cooldown > 0) return;
    refocus.current = false;
    area.current?.focus();
  }, [sending, cooldown]);

  const startCooldown = () => {
    if (cooldownTimer.current !== null) clearInterval(cooldownTimer.current);
    let left = Math.ceil(composerLimits.cooldownMs / 1000);
    cooling.current = true;
    setCooldown(left);
    cooldownTimer.current = setInterval(() => {
      left -= 1;
      setCooldown(left);
      if (left > 0) return;
      cooling.current = false;
      if (cooldownTimer.current !== null) clearInterval(cooldownTimer.current);
      cooldownTimer.current = null;
    }, 1000);
  };

  const showErrors = (lines: string[]) => {
    if (errorTimer.current !== null) clearTimeout(errorTimer.current);
    setErrorLines(lines);
    errorTimer.current = setTimeout(() => setErrorLines([]), composerLimits.errorShownMs);
  };

  const addFiles = async (files: File[]) => {
    if (files.length === 0 || busy.current || cooling.current) return;
    const refusal = limitError(files.length, listed.current.length);
    if (refusal) return showErrors([refusal]);
    const lines: string[] = [];
    const added: Entry[] = [];
    const stored: string[] = [];
    for (const file of files) {
      const rule = checkFile(file);
      if ("error" in rule) {
        lines.push(`${file.name}: ${rule.error}`);
        continue;
      }
      let id: string;
      try {
        const data = await bytesOf(file);
        const answer = await invoke<{ id?: unknown }>("store_attachment_data", {
          filename: file.name,
          data,
          mimeType: rule.mimeType,
        });
        if (typeof answer?.id !== "string" || !answer.id) throw new Error("");
        id = answer.id;
      } catch (error) {
        const failure = typeof error === "string" ? error : error instanceof Error ? error.message : "";
        lines.push(`${file.name}: ${failure || textOf("supFileFailed")}`);
        continue;
      }
      orphans.current.add(id);
      stored.push(id);
      let preview = "";
      if (rule.type === "image") {
        try {
          preview = await readPreview(file);
        } catch {
          orphans.current.delete(id);
          clearIds([id], "Failed to clear attachment:");
          lines.push(`${file.name}: ${textOf("supFileFailed")}`);
          continue;
        }
      }
      added.push({
        id,
        name: file.name,
        size: file.size,
        preview,
        mimeType: rule.mimeType,
        extension: rule.extension,
        type: rule.type,
        created_at: Date.now(),
      });
    }
    if (!alive.current) {
      // The page closed meanwhile: what it did not clear on closing is cleared now.
      const left = stored.filter((id) => orphans.current.delete(id));
      clearIds(left, "Failed to clear attachments:");
      return;
    }
    for (const e of added) orphans.current.delete(e.id);
    if (lines.length > 0) showErrors(lines);
    if (added.length > 0) setEntries((current) => [...current, ...added]);
  };

  const remove = (id: string) => {
    clearIds([id], "Failed to remove attachment:");
    setEntries((current) => current.filter((e) => e.id !== id));
  };

  const locale = () => sendLocale(languageTag.current, interfaceLanguage);
  const idle = !disabled && !sending && !debugRunning && cooldown === 0;
  const canSend = idle && (text.trim().length > 0 || entries.length > 0);

  const send = async () => {
    const trimmed = text.trim();
    if (disabled || busy.current || cooling.current || (!trimmed && listed.current.length === 0)) return;
    const sent = listed.current;
    busy.current = true;
    typing.current?.stop();
    setSending(true);
    try {
      await sendMessage(
        trimmed,
        sent.map((e) => ({
          id: e.id,
          filename: e.name,
          mime_type: e.mimeType,
          ...(e.preview ? { preview: e.preview } : {}),
          file_size: e.size,
        })),
        locale(),
      );
      if (!alive.current) return;
      draft.current?.remove();
      setText("");
      clearIds(
        sent.map((e) => e.id),
        "Failed to clear attachments:",
      );
      setEntries((current) => current.filter((e) => !sent.includes(e)));
      startCooldown();
      refocus.current = true;
    } catch (error) {
      if (error instanceof StaleAccountError || !alive.current) return;
      console.error("Failed to send message:", messageOf(error));
      if (isRateLimited(error)) startCooldown();
      notifications.show({ color: "red", message: sendErrorText(error) });
    } finally {
      busy.current = false;
      if (alive.current) setSending(false);
    }
  };

  const uploadDebug = async () => {
    if (disabled || busy.current || cooling.current) return;
    busy.current = true;
    setDebugRunning(true);
    let archive: { id: string; filename: string } | null = null;
    try {
      const answer = await invoke<{ id?: unknown; filename?: unknown }>("generate_debug_log_for_support");
      if (typeof answer?.id !== "string" || typeof answer.filename !== "string")
        throw new Error("Failed to process file");
      archive = { id: answer.id, filename: answer.filename };
      await sendMessage(
        textOf("supDebugText"),
        [{ id: archive.id, filename: archive.filename, mime_type: "application/octet-stream" }],
        locale(),
      );
      if (!alive.current) return;
      startCooldown();
      notifications.show({ color: "green", message: textOf("supDebugSent") });
    } catch (error) {
      if (error instanceof StaleAccountError) return;
      console.error("Failed to send debug info:", messageOf(error));
      if (archive && !isRefreshPending(error) && !isRefreshUnavailable(error))
        clearIds([archive.id], "Failed to clean up debug attachment:");
      if (alive.current) notifications.show({ color: "red", message: sendErrorText(error, textOf("supDebugFailed")) });
    } finally {
      busy.current = false;
      if (alive.current) setDebugRunning(false);
    }
  };

  const onChange = (value: string) => {
    setText(value);
    draft.current?.changed(value);
    typing.current?.changed();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    void send();
  };

  const filesOf = (list: FileList | null | undefined) => Array.from(list ?? []);
  const onDrop = (e: DragEvent) => {
    if (!e.dataTransfer.types.includes("Files")) return;
    e.preventDefault();
    setDragging(false);
    void addFiles(filesOf(e.dataTransfer.files));
  };
  const onDragOver = (e: DragEvent) => {
    if (!e.dataTransfer.types.includes("Files")) return;
    e.preventDefault();
    setDragging(true);
  };
  const onPaste = (e: ClipboardEvent) => {
    const files = filesOf(e.clipboardData.files);
    if (files.length === 0) return;
    e.preventDefault();
    void addFiles(files);
  };

  const left = composerLimits.maxTextLength - text.length;
  const boxLines = expiring ? [...errorLines, textOf("supExpirySoon")] : errorLines;
  const sendName =
    cooldown > 0
      ? textOf("supCooldown", { cooldownSeconds: cooldown })
      : textOf(sending ? "supSendingMessage" : "supSendMessage");

  return (
    <div
      className={css.composer}
      data-dragging={dragging || undefined}
      data-support-composer
      onDragOver={onDragOver}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
      }}
      onDrop={onDrop}
    >
      {boxLines.length > 0 && (
        <div className={css.errorBox} role="alert" data-composer-errors>
          {boxLines.map((line, i) => (
            <div key={i}>{line}</div>
          ))}
        </div>
      )}
      <div className={css.statusRow}>
        <span className={css.statusLine} data-composer-status>
          {statusLine(entries.length, cooldown)}
        </span>
        {hasConversation && (
          <button
            type="button"
            className={css.debugButton}
            aria-label={textOf("supSendDebug")}
            disabled={!idle}
            onClick={() => void uploadDebug()}
          >
            {debugRunning && <span className={css.spinner} aria-hidden />}
            {textOf("supUploadDebug")}
          </button>
        )}
      </div>
      <div className={css.inputRow}>
        <div className={css.inputBox}>
          <div className={css.chips}>
            {entries.map((e) => (
              <Chip key={e.id} entry={e} sending={sending} onRemove={() => remove(e.id)} />
            ))}
            <button
              type="button"
              className={css.attachButton}
              aria-label={textOf("supAttachFile")}
              title={textOf("supAttachFile")}
              disabled={!idle || entries.length >= composerLimits.maxAttachments}
              onClick={() => chooser.current?.click()}
            >
              <Icon name="plus" size={16} />
            </button>
            <input
              ref={chooser}
              type="file"
              hidden
              multiple
              accept={acceptList}
              aria-label={textOf("supAttachFiles")}
              onChange={(e) => {
                const files = filesOf(e.target.files);
                e.target.value = "";
                void addFiles(files);
              }}
            />
          </div>
          <textarea
            ref={area}
            className={css.textArea}
            aria-label={textOf("supMessageContent")}
            placeholder={textOf(dragging ? "supDropPlaceholder" : "supPlaceholder")}
            value={text}
            maxLength={composerLimits.maxTextLength}
            rows={1}
            disabled={disabled || sending || cooldown > 0}
            onChange={(e) => onChange(e.target.value)}
            onKeyDown={onKeyDown}
            onBlur={() => typing.current?.stop()}
            onPaste={onPaste}
          />
          {left < composerLimits.counterBelow && (
            <span className={css.counter} data-composer-counter>
              {left}
            </span>
          )}
        </div>
        <div className={css.sendColumn}>
          <button
            type="button"
            className={css.sendButton}
            aria-label={sendName}
            title={sendName}
            disabled={!canSend}
            onClick={() => void send()}
          >
            {sending ? <span className={css.spinner} aria-hidden /> : <Icon name="send" size={18} />}
          </button>
        </div>
      </div>
      <span className={css.hint}>
        <TextWithElements id={ids.supEnterHint} elements={{ 0: <kbd /> }} />
      </span>
    </div>
  );
}

function Chip({ entry, sending, onRemove }: { entry: Entry; sending: boolean; onRemove: () => void }) {
  const removeName = textOf("supRemoveAttachment", { 0: entry.name });
  return (
    <div className={entry.type === "image" ? css.pictureChip : css.fileChip} data-attachment-chip={entry.type}>
      {entry.type === "image" ? (
        <img src={entry.preview} alt={entry.name} />
      ) : (
        <>
          <Icon name="document" size={16} />
          <span title={entry.name}>{shortName(entry.name)}</span>
        </>
      )}
      <span className={css.chipSize}>{sizeText(entry.size)}</span>
      {!sending && (
        <button
          type="button"
          className={css.chipRemove}
          aria-label={removeName}
          title={textOf("supRemove")}
          onClick={onRemove}
        >
          <Icon name="close" size={10} />
        </button>
      )}
      {sending && (
        <span className={css.chipBusy} aria-hidden>
          <span className={css.spinner} />
        </span>
      )}
    </div>
  );
}
