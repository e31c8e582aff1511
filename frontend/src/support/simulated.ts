// The support chat of the simulated back-end (outside the shell): sample histories picked by the
// query string, and an in-page stand-in for the chat socket.
//   mock_support_history=empty|conversation|resolved|attachments|hostile|large|fail|expired   (empty)
//   (large: 300 messages over 30 days, 20 of them with a picture)
//   mock_support_socket=open|refuse                                  (open)
//   mock_support_send=ok|fail|duplicate|rate_limited|server_error     (ok)
//   mock_support_store=ok|fail                                       (ok)
// `fetch_natter_history` answers the sample; "fail" fails with a text, "expired" with
// `support_session_expired`. The stand-in socket opens, sends a "history" frame of the same
// sample and a heartbeat every 10 s; "refuse" closes it at once with 1008. The attachment store
// keeps what it stored and what was cleared in `globalThis.__VEXA_SIM_ATTACHMENTS__`, and every
// send's arguments in `globalThis.__VEXA_SIM_SENDS__`, for the page's checks. While the stand-in
// socket is open, `globalThis.__VEXA_SIM_SUPPORT_PUSH__(frame)` delivers a frame to the page as
// if the back-end had sent it, and the frames the page sends collect in
// `globalThis.__VEXA_SIM_SUPPORT_FRAMES__`.
import type { NatterHistoryResponse, NatterMessage } from "../contract/support_chat";
import { registerSimulatedCommands } from "../shell/simulated/backend";
import type { SupportSocket } from "./session";

const query = (name: string): string | null =>
  typeof location === "undefined" ? null : new URLSearchParams(location.search).get(name);

export const simulatedSocketAddress = "sim://support";
const heartbeatMs = 10000;

const day = 86400;
const base = 1767225600; // a fixed day, so screenshots stay the same

function message(
  id: number,
  type: 0 | 1,
  content: string,
  at: number,
  extra: Partial<NatterMessage> = {},
): NatterMessage {
  return {
    id,
    conversation_id: 7,
    content,
    message_type: type,
    created_at: at,
    sender:
      type === 1
        ? { id: 2, name: "Mara Quill", sender_type: "user", type: "user", avatar_url: null, email: null }
        : null,
    is_private: false,
    attachments: [],
    echo_id: null,
    detected_language: "en",
    conversation_status: "open",
    ...extra,
  };
}

// A small picture for the attachment samples (a 2×2 PNG).
const png =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGPQqDgBRAwQCgAk7gWh8YchJQAAAABJRU5ErkJggg==";
const picture = (id: number) => ({
  id,
  name: `screenshot-${id}.png`,
  file_type: "image/png",
  file_size: 1536 * id,
  extension: "png",
  data_url: png,
});

export function sampleHistory(kind: string | null): NatterHistoryResponse {
  if (kind === "hostile")
    return {
      conversation_id: 7,
      messages: [
        message(
          201,
          1,
          '<p onclick="window.__clicked=1">Hello<script>window.__ran=1</script></p><a href="javascript:window.__ran=1">bad</a> <a href="/settings">inside</a> <a href="mailto:help@vexa.invalid">mail</a> <a href="https://vexa.invalid/help" target="_self">web</a><img src=x onerror="window.__ran=1">',
          base,
        ),
      ],
      agent_last_seen_at: null,
      contact_last_seen_at: base,
    };
  if (kind === "large")
    return {
      conversation_id: 7,
      messages: Array.from({ length: 300 }, (_, i) =>
        message(1000 + i, (i % 2) as 0 | 1, `<p>Message ${i + 1} of the long conversation.</p>`, base + i * 8640, {
          attachments: i % 15 === 0 ? [picture(i + 1)] : [],
        }),
      ),
      agent_last_seen_at: base + 300 * 8640,
      contact_last_seen_at: base + 300 * 8640,
    };
  if (kind === "attachments") {
    const history = sampleHistory("conversation");
    history.messages.push(
      message(105, 0, "Here are the screenshots and the log.", base + day + 200, {
        attachments: [1, 2, 3, 4, 5].map(picture).concat({
          id: 6,
          name: "vexa.log",
          file_type: "text/plain",
          file_size: 2048,
          extension: "log",
          data_url: "https://files.vexa.invalid/logs/vexa.log",
        }),
      }),
      message(106, 1, "<p>Thanks, that helps.</p>", base + day + 260, {
        sender: { id: 2, name: "VEXA Support", sender_type: "user", type: "user", avatar_url: null, email: null },
      }),
    );
    return history;
  }
  if (kind !== "conversation" && kind !== "resolved")
    return { conversation_id: null, messages: [], agent_last_seen_at: null, contact_last_seen_at: null };
  const status = kind === "resolved" ? "resolved" : "open";
  return {
    conversation_id: 7,
    messages: [
      message(101, 0, "My frame rate drops after a few minutes of play.", base),
      message(102, 1, "<p>Thanks for writing! Which game is it?</p>", base + 120),
      message(103, 0, "It happens in every game.", base + day),
      message(104, 1, "<p>Could you send us a <strong>debug file</strong>?</p>", base + day + 60, {
        conversation_status: status,
      }),
    ],
    agent_last_seen_at: base + day + 30,
    contact_last_seen_at: base + day,
  };
}

const simulatedGlobals = () =>
  globalThis as { __VEXA_SIM_SUPPORT_PUSH__?: (frame: unknown) => void; __VEXA_SIM_SUPPORT_FRAMES__?: string[] };

class SimulatedSocket implements SupportSocket {
  readyState = 0;
  onopen: SupportSocket["onopen"] = null;
  onmessage: SupportSocket["onmessage"] = null;
  onclose: SupportSocket["onclose"] = null;
  onerror: SupportSocket["onerror"] = null;
  private heartbeat: ReturnType<typeof setInterval> | null = null;

  constructor() {
    setTimeout(() => {
      if (this.readyState !== 0) return;
      if (query("mock_support_socket") === "refuse") return this.finish(1008);
      this.readyState = 1;
      this.onopen?.({});
      this.onmessage?.({ data: JSON.stringify({ type: "history", ...sampleHistory(query("mock_support_history")) }) });
      this.heartbeat = setInterval(() => this.onmessage?.({ data: '{"type":"heartbeat"}' }), heartbeatMs);
      simulatedGlobals().__VEXA_SIM_SUPPORT_PUSH__ = (frame: unknown) => {
        if (this.readyState === 1)
          this.onmessage?.({ data: typeof frame === "string" ? frame : JSON.stringify(frame) });
      };
    }, 0);
  }

  send(text: string): void {
    (simulatedGlobals().__VEXA_SIM_SUPPORT_FRAMES__ ??= []).push(text);
  }

  close(code = 1000): void {
    if (this.readyState < 2) setTimeout(() => this.finish(code), 0);
    this.readyState = 2;
  }

  private finish(code: number): void {
    if (this.heartbeat !== null) clearInterval(this.heartbeat);
    this.readyState = 3;
    this.onclose?.({ code });
  }
}

let sentCount = 0;
let storedCount = 0;

interface SimulatedAttachments {
  stored: { id: string; filename: string; mimeType: string; size: number }[];
  cleared: string[][];
}
const simulatedRecord = () => {
  const g = globalThis as { __VEXA_SIM_ATTACHMENTS__?: SimulatedAttachments; __VEXA_SIM_SENDS__?: unknown[] };
  g.__VEXA_SIM_ATTACHMENTS__ ??= { stored: [], cleared: [] };
  g.__VEXA_SIM_SENDS__ ??= [];
  return { attachments: g.__VEXA_SIM_ATTACHMENTS__, sends: g.__VEXA_SIM_SENDS__ };
};

export const openSimulatedSocket = (): SupportSocket => new SimulatedSocket();

export function registerSupportCommands(): void {
  registerSimulatedCommands({
    get_natter_token: () => ({ token: "simulated", wsUrl: simulatedSocketAddress, httpUrl: "" }),
    fetch_natter_history: () => {
      const kind = query("mock_support_history");
      if (kind === "fail") throw new Error("history unavailable");
      if (kind === "expired") throw new Error("support_session_expired");
      return sampleHistory(kind);
    },
    store_attachment_data: (args) => {
      if (query("mock_support_store") === "fail") throw new Error("Attachment store is full");
      const data = args.data;
      if (
        typeof args.filename !== "string" ||
        !(Array.isArray(data) || data instanceof Uint8Array) ||
        typeof args.mimeType !== "string"
      )
        throw new Error("Invalid request");
      const id = `att-${String(++storedCount)}`;
      simulatedRecord().attachments.stored.push({
        id,
        filename: args.filename,
        mimeType: args.mimeType,
        size: data.length,
      });
      return { id };
    },
    clear_attachment_data: (args) => {
      simulatedRecord().attachments.cleared.push(Array.isArray(args.ids) ? args.ids.map(String) : []);
      return null;
    },
    generate_debug_log_for_support: () => {
      const id = `att-${String(++storedCount)}`;
      simulatedRecord().attachments.stored.push({
        id,
        filename: "vexa-debug.zst",
        mimeType: "application/octet-stream",
        size: 4,
      });
      return { id, filename: "vexa-debug.zst", mime_type: "application/octet-stream" };
    },
    send_natter_message: (args) => {
      const mode = query("mock_support_send");
      simulatedRecord().sends.push(args);
      if (mode === "fail") throw new Error("service_unavailable");
      if (mode === "duplicate") throw new Error("duplicate_send");
      if (mode === "rate_limited") throw new Error("HTTP 429: rate_limited");
      if (mode === "server_error") throw new Error("HTTP 500");
      if (typeof args.text !== "string" || typeof args.echoId !== "string") throw new Error("Invalid request");
      sentCount += 1;
      return {
        message_id: 900 + sentCount,
        conversation_id: typeof args.conversationId === "number" ? args.conversationId : 7,
      };
    },
  });
}
