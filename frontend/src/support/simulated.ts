// The support chat of the simulated back-end (outside the shell): sample histories picked by the
// query string, and an in-page stand-in for the chat socket.
//   mock_support_history=empty|conversation|resolved|fail|expired   (empty)
//   mock_support_socket=open|refuse                                  (open)
// `fetch_natter_history` answers the sample; "fail" fails with a text, "expired" with
// `support_session_expired`. The stand-in socket opens, sends a "history" frame of the same
// sample and a heartbeat every 10 s; "refuse" closes it at once with 1008.
import type { NatterHistoryResponse, NatterMessage } from "../contract/support_chat";
import { registerSimulatedCommands } from "../shell/simulated/backend";
import type { SupportSocket } from "./session";

const query = (name: string): string | null =>
  typeof location === "undefined" ? null : new URLSearchParams(location.search).get(name);

export const simulatedSocketAddress = "sim://support";
const heartbeatMs = 10000;

const day = 86400;
const base = 1767225600; // a fixed day, so screenshots stay the same

function message(id: number, type: 0 | 1, content: string, at: number, extra: Partial<NatterMessage> = {}): NatterMessage {
  return {
    id,
    conversation_id: 7,
    content,
    message_type: type,
    created_at: at,
    sender: type === 1 ? { id: 2, name: "Mara Quill", sender_type: "user", type: "user", avatar_url: null, email: null } : null,
    is_private: false,
    attachments: [],
    echo_id: null,
    detected_language: "en",
    conversation_status: "open",
    ...extra,
  };
}

export function sampleHistory(kind: string | null): NatterHistoryResponse {
  if (kind !== "conversation" && kind !== "resolved")
    return { conversation_id: null, messages: [], agent_last_seen_at: null, contact_last_seen_at: null };
  const status = kind === "resolved" ? "resolved" : "open";
  return {
    conversation_id: 7,
    messages: [
      message(101, 0, "My frame rate drops after a few minutes of play.", base),
      message(102, 1, "<p>Thanks for writing! Which game is it?</p>", base + 120),
      message(103, 0, "It happens in every game.", base + day),
      message(104, 1, "<p>Could you send us a <strong>debug file</strong>?</p>", base + day + 60, { conversation_status: status }),
    ],
    agent_last_seen_at: base + day + 30,
    contact_last_seen_at: base + day,
  };
}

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
    }, 0);
  }

  send(): void {}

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
  });
}
