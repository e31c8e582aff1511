// How the support page draws a message: who wrote it, its initials and time, its attachments
// (which are pictures, what they are called, how large), and its text made safe.
import DOMPurify from "dompurify";
import type { NatterAttachment } from "../contract/support_chat";
import type { ChatMessage } from "./session";

const imageExtensions = ["jpg", "jpeg", "png", "gif", "webp"];
const imageTypes = ["image/jpeg", "image/jpg", "image/png", "image/gif", "image/webp"];
const imageDataAddress = /^data:image\/(jpeg|jpg|png|gif|webp)[;,]/i;

type Attachment = Partial<NatterAttachment>;

function httpPath(address: string): string | null {
  try {
    const url = new URL(address);
    return url.protocol === "http:" || url.protocol === "https:" ? url.pathname : null;
  } catch {
    return null;
  }
}

export const isHttpAddress = (address: string | null | undefined): address is string =>
  !!address && httpPath(address) !== null;

export function isImageAttachment(a: Attachment): boolean {
  const extension = (a.extension ?? "").toLowerCase().replace(/^\./, "");
  if (imageExtensions.includes(extension)) return true;
  if (imageTypes.includes((a.file_type ?? "").trim().toLowerCase())) return true;
  const address = a.data_url ?? "";
  if (imageDataAddress.test(address)) return true;
  const path = httpPath(address);
  return path !== null && imageExtensions.some((e) => path.toLowerCase().endsWith(`.${e}`));
}

// An address a picture may be drawn from: http, https or a data address of a picture type.
export function safeImageSource(address: string | null | undefined): string | null {
  if (!address) return null;
  if (/^data:image\/(jpeg|png|gif|webp)[;,]/i.test(address)) return address;
  return isHttpAddress(address) ? address : null;
}

export function displayName(a: Attachment): string {
  if (a.name) return a.name;
  const path = a.data_url ? httpPath(a.data_url) : null;
  if (path) {
    const last = path.split("/").pop() ?? "";
    let decoded = last;
    try {
      decoded = decodeURIComponent(last);
    } catch {
      // A malformed escape keeps the raw segment.
    }
    if (decoded.includes(".")) return decoded;
  }
  if (a.extension) return `File.${a.extension}`;
  return "Attachment";
}

export function sizeText(bytes: number | null | undefined): string {
  if (!bytes || !(bytes > 0)) return "0 B";
  const units = ["B", "KB", "MB", "GB"];
  const power = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), units.length - 1);
  const value = Math.round((bytes / 1024 ** power) * 10) / 10;
  return `${String(value)} ${units[power]}`;
}

export function initials(name: string | null | undefined): string {
  const letters = (name ?? "")
    .split(" ")
    .filter(Boolean)
    .map((w) => [...w][0]!)
    .join("")
    .toUpperCase();
  return [...letters].slice(0, 2).join("") || "?";
}

export const gridColumns = (images: number): number => (images >= 4 ? 2 : Math.max(1, Math.min(images, 3)));

export function isGenericSupportName(name: string | null | undefined): boolean {
  const n = (name ?? "").trim().toLowerCase();
  return n === "vexa support" || n === "vexa (vexa support)";
}

export type RelativeTime =
  | { unit: "none" }
  | { unit: "now" }
  | { unit: "minutes" | "hours" | "days"; count: number }
  | { unit: "date"; date: Date };

export function relativeTime(createdAt: number | null | undefined, nowMs: number): RelativeTime {
  if (typeof createdAt !== "number") return { unit: "none" };
  const seconds = Math.floor(nowMs / 1000 - createdAt);
  if (seconds < 60) return { unit: "now" };
  if (seconds < 3600) return { unit: "minutes", count: Math.floor(seconds / 60) };
  if (seconds < 86400) return { unit: "hours", count: Math.floor(seconds / 3600) };
  if (seconds < 7 * 86400) return { unit: "days", count: Math.floor(seconds / 86400) };
  return { unit: "date", date: new Date(createdAt * 1000) };
}

// The messages the list shows, in order: activity notices and private notes left out.
export function shownMessages(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages
    .filter((m) => m.message_type !== 2 && !m.is_private)
    .sort((a, b) => (a.created_at ?? 0) - (b.created_at ?? 0) || a.id - b.id);
}

// "sending" | "sent" | "failed" | "seen" | "delivered": the mark under a user's message.
export function deliveryMark(
  m: ChatMessage,
  agentLastSeenAt: number | null,
): "sending" | "sent" | "failed" | "seen" | "delivered" {
  if (m.status === "sending") return "sending";
  if (m.status === "failed") return "failed";
  const seen = agentLastSeenAt !== null && m.created_at !== null && m.created_at <= agentLastSeenAt;
  if (seen) return "seen";
  if (m.status === "sent") return "sent";
  return "delivered";
}

const allowedTags = [
  "p",
  "br",
  "b",
  "i",
  "u",
  "strong",
  "em",
  "s",
  "strike",
  "ul",
  "ol",
  "li",
  "blockquote",
  "code",
  "pre",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "a",
  "span",
  "div",
];
const allowedAttributes = ["href", "title", "target", "rel"];

// Only an absolute address: a relative one would point into the program's own pages.
function linkAddress(href: string): string | null {
  try {
    const url = new URL(href.trim());
    if (url.protocol === "http:" || url.protocol === "https:" || url.protocol === "mailto:") return href.trim();
  } catch {
    // Unparseable: no address.
  }
  return null;
}

let purifier: ReturnType<typeof DOMPurify> | null = null;
function messagePurifier(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  const purify = DOMPurify();
  purify.addHook("afterSanitizeAttributes", (node) => {
    if (node.nodeName !== "A") return;
    const href = node.getAttribute("href");
    const address = href === null ? null : linkAddress(href);
    if (address === null) node.removeAttribute("href");
    else node.setAttribute("href", address);
    node.setAttribute("target", "_blank");
    const rel = new Set((node.getAttribute("rel") ?? "").split(/\s+/).filter(Boolean));
    rel.add("noopener");
    rel.add("noreferrer");
    node.setAttribute("rel", [...rel].join(" "));
  });
  // Set once: a configuration passed with every call is parsed again each time.
  purify.setConfig({ ALLOWED_TAGS: allowedTags, ALLOWED_ATTR: allowedAttributes, ALLOW_DATA_ATTR: false });
  purifier = purify;
  return purify;
}

// The last texts made safe, so redrawing a long conversation does not sanitise it again.
const sanitised = new Map<string, string>();
const sanitisedKept = 1000;

// Markup that is already what the sanitiser would keep: bare opening and closing tags of the
// allowed elements but links (which get their target and rel), no attribute, no comment, no
// other "<" or ">", and only named or numeric character references. None of these elements
// changes how the parser reads what follows, so the text parses to exactly these elements and
// their text. Most messages are like this; skipping the parse makes a long history draw faster.
const plainTag = /^<\/?(?:p|br|b|i|u|strong|em|s|strike|ul|ol|li|blockquote|code|pre|h[1-6]|span|div)\/?>/i;
export function isPlainSafeHtml(html: string): boolean {
  for (let at = 0; at < html.length;) {
    const c = html[at];
    if (c === "<") {
      const tag = plainTag.exec(html.slice(at, at + 14));
      if (!tag) return false;
      at += tag[0].length;
    } else if (c === ">") {
      return false;
    } else if (c === "&") {
      const reference = /^&(?:[a-z][a-z0-9]{1,31}|#[0-9]{1,7}|#x[0-9a-f]{1,6});/i.exec(html.slice(at, at + 40));
      if (!reference) return false;
      at += reference[0].length;
    } else {
      at += 1;
    }
  }
  return true;
}

// Message HTML with only the allowed elements and attributes; links keep an absolute http, https
// or mailto address, open in a new window, without opener or referrer.
export function sanitiseMessageHtml(html: string): string {
  if (isPlainSafeHtml(html)) return html;
  const known = sanitised.get(html);
  if (known !== undefined) return known;
  const safe = messagePurifier().sanitize(html);
  if (sanitised.size >= sanitisedKept) sanitised.delete(sanitised.keys().next().value!);
  sanitised.set(html, safe);
  return safe;
}
