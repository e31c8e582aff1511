// The support chat's history (`fetch_natter_history`): every key present, none as null.
import { isBool, isI64, isText, listOf, orNull, recordGuard, recordMismatch, type Field } from "./guard";

export interface NatterSender {
  id: number;
  name: string | null;
  sender_type: string;
  type: string | null;
  avatar_url: string | null;
  email: string | null;
}
export interface NatterAttachment {
  id: number;
  name: string | null;
  file_type: string | null;
  file_size: number | null;
  extension: string | null;
  data_url: string | null;
}
export interface NatterMessage {
  id: number;
  conversation_id: number;
  content: string | null;
  message_type: number;
  created_at: number | null;
  sender: NatterSender | null;
  is_private: boolean;
  attachments: NatterAttachment[];
  echo_id: string | null;
  detected_language: string | null;
  conversation_status: string | null;
}
export interface NatterHistoryResponse {
  conversation_id: number | null;
  messages: NatterMessage[];
  agent_last_seen_at: number | null;
  contact_last_seen_at: number | null;
}

const text = orNull(isText);
const senderFields: readonly Field[] = [
  ["id", isI64],
  ["name", text],
  ["sender_type", isText],
  ["type", text],
  ["avatar_url", text],
  ["email", text],
];
const attachmentFields: readonly Field[] = [
  ["id", isI64],
  ["name", text],
  ["file_type", text],
  ["file_size", orNull(isI64)],
  ["extension", text],
  ["data_url", text],
];
const messageFields: readonly Field[] = [
  ["id", isI64],
  ["conversation_id", isI64],
  ["content", text],
  ["message_type", isI64],
  ["created_at", orNull(isI64)],
  ["sender", orNull(recordGuard(senderFields))],
  ["is_private", isBool],
  ["attachments", listOf(recordGuard(attachmentFields))],
  ["echo_id", text],
  ["detected_language", text],
  ["conversation_status", text],
];
export const natterSenderMismatch = (v: unknown): string | null => recordMismatch(v, senderFields);
export const natterAttachmentMismatch = (v: unknown): string | null => recordMismatch(v, attachmentFields);
export const natterMessageMismatch = (v: unknown): string | null => recordMismatch(v, messageFields);
export const natterHistoryResponseMismatch = (v: unknown): string | null =>
  recordMismatch(v, [
    ["conversation_id", orNull(isI64)],
    ["messages", listOf(recordGuard(messageFields))],
    ["agent_last_seen_at", orNull(isI64)],
    ["contact_last_seen_at", orNull(isI64)],
  ]);
