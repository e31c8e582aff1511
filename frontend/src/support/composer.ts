// The support composer's rules apart from its drawing: the attachment checks, the send-error
// texts, the status line, file-name shortening, the typing signal and the draft writer.
import { accountErrorCode, accountErrorText } from "../account/errors";
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";

export const composerLimits = {
  maxAttachments: 4,
  maxTextLength: 10000,
  counterBelow: 200,
  cooldownMs: 2000,
  expiryMs: 1800000,
  errorShownMs: 5000,
  draftDelayMs: 500,
  typingMs: 3000,
};

export type AttachmentKind = "image" | "log" | "bin";

export interface AttachmentRule {
  type: AttachmentKind;
  mimeType: string;
  extension: string;
}

const MiB = 1024 * 1024;
const imageExtensions: Record<string, string> = {
  "image/jpeg": "jpg",
  "image/png": "png",
  "image/gif": "gif",
  "image/webp": "webp",
};
export const acceptList = "image/jpeg,image/png,image/gif,image/webp,.log,.bin";

// The kind, MIME type and extension a file is sent with, or the error that refuses it. Only name,
// size and declared type are looked at: nothing is read before the file passes.
export function checkFile(file: { name: string; size: number; type: string }): AttachmentRule | { error: string } {
  const lower = file.name.toLowerCase();
  const [rule, limitMiB]: [AttachmentRule | null, number] = lower.endsWith(".log")
    ? [{ type: "log", mimeType: "text/plain", extension: "log" }, 2]
    : lower.endsWith(".bin")
      ? [{ type: "bin", mimeType: "application/octet-stream", extension: "bin" }, 8]
      : [
          Object.hasOwn(imageExtensions, file.type)
            ? { type: "image", mimeType: file.type, extension: imageExtensions[file.type] ?? "" }
            : null,
          5,
        ];
  if (file.size > limitMiB * MiB) return { error: textOf("supFileTooLarge", { 0: limitMiB }) };
  if (file.size === 0) return { error: textOf("supFileEmpty") };
  if (!rule) return { error: textOf("supFileTypeUnsupported") };
  return rule;
}

// The refusal when more files arrive than places are left, else null.
export function limitError(arriving: number, current: number): string | null {
  const remaining = Math.max(0, composerLimits.maxAttachments - current);
  return arriving > remaining ? textOf("supAttachLimit", { max: composerLimits.maxAttachments, remaining }) : null;
}

const sendErrorKeys: [string[], string][] = [
  [["rate_limited"], "supErrorRateLimited"],
  [["attachment_not_found"], "supErrorAttachmentNotFound"],
  [["attachment_expired"], "supErrorAttachmentExpired"],
  [["invalid_request"], "supErrorInvalidRequest"],
  [["conversation_not_found"], "supErrorConversationNotFound"],
  [["payload_too_large"], "supErrorPayloadTooLarge"],
  [["service_unavailable", "server_error"], "supServiceUnavailable"],
  [["unauthorized"], "supErrorUnauthorized"],
];

// The toast's text for a failed send: first match wins.
export function sendErrorText(error: unknown, fallback?: string): string {
  if (accountErrorCode(error) !== null) return accountErrorText(error, "");
  const lower = errorText(error).toLowerCase();
  for (const [keys, name] of sendErrorKeys) if (keys.some((k) => lower.includes(k))) return textOf(name);
  return fallback ?? textOf("supSendFailed");
}

export const isRateLimited = (error: unknown) => errorText(error).includes("rate_limited");

// The line above the text area.
export function statusLine(count: number, cooldownSeconds: number): string {
  const max = composerLimits.maxAttachments;
  const places =
    count === 0
      ? textOf("supAddFiles", { count: max })
      : count < max
        ? textOf("supAddMoreFiles", { count: max - count })
        : textOf("supMaxFiles", { count: max });
  return cooldownSeconds > 0 ? `${places} · ${textOf("supWait", { cooldownSeconds })}` : places;
}

export const shortName = (name: string) => (name.length > 16 ? `${name.slice(0, 13)}...` : name);

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// Typing "on" at most once per period while the text changes, "off" a period after the last
// change or at once when asked.
export class TypingSignal {
  private lastOn = -Infinity;
  private timer: unknown = null;
  constructor(
    private readonly send: (status: "on" | "off") => void,
    private readonly periodMs = composerLimits.typingMs,
    private readonly clock: Clock = systemClock,
  ) {}

  changed(): void {
    const now = this.clock.now();
    if (now - this.lastOn >= this.periodMs) {
      this.lastOn = now;
      this.send("on");
    }
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = this.clock.setTimeout(() => this.stop(), this.periodMs);
  }

  // Sends "off" when an "on" period is still running.
  stop(): void {
    if (this.timer === null) return;
    this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.lastOn = -Infinity;
    this.send("off");
  }

  cancel(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}

export const draftKey = (sub: string | null) => `chat-draft-${sub || "anon"}`;

// The draft in session storage, written a delay after the last change (removed when empty).
export class DraftStore {
  private timer: unknown = null;
  constructor(
    private readonly key: string,
    private readonly storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null,
    private readonly delayMs = composerLimits.draftDelayMs,
    private readonly clock: Clock = systemClock,
  ) {}

  read(): string {
    try {
      return this.storage?.getItem(this.key) ?? "";
    } catch {
      return "";
    }
  }

  changed(text: string): void {
    this.cancel();
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.write(text);
    }, this.delayMs);
  }

  remove(): void {
    this.cancel();
    this.write("");
  }

  cancel(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private write(text: string): void {
    try {
      if (text) this.storage?.setItem(this.key, text);
      else this.storage?.removeItem(this.key);
    } catch {
      // A full or refused storage only loses the draft.
    }
  }
}

// The locale a message is sent with.
export const sendLocale = (languageTag: string | null, interfaceLanguage: string | null | undefined) =>
  languageTag || interfaceLanguage || "en";
