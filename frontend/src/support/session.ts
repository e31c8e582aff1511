// The support chat of one window: the conversation state every support view shares, the unread
// count with its per-account storage, and the live line to support (the chat socket, its
// reconnects with back-off, the history polling while it is down, the silence watchdog).
// `SupportSession` is framework-free: the window's provider feeds it the account, visibility and
// online changes and reads its store; tests drive it with fake timers and a fake socket.
//
// Nothing here writes the socket address, the chat token or a frame's text anywhere: failures
// name only the state and the close code.
import { createStore, type StoreApi } from "zustand/vanilla";
import { accountErrorCode, isRefreshPending, isRefreshUnavailable } from "../account/errors";
import type { NatterHistoryResponse, NatterMessage } from "../contract/support_chat";
import {
  countFrame,
  draftKey,
  highestId,
  asTime,
  laterOf,
  lastKnownIdKey,
  parseFrame,
  readStoredCount,
  reconnectDelayMs,
  supportTimings,
  unreadCount,
  unreadKey,
  type CountState,
} from "./unread";

export type DeliveryStatus = "sending" | "sent" | "delivered" | "failed";
export type ChatMessage = NatterMessage & { status?: DeliveryStatus };
export type WsReadyState = "connecting" | "open" | "closing" | "closed";

export interface SupportState {
  messages: ChatMessage[];
  isChatLoading: boolean;
  conversationId: number | null;
  conversationStatus: string | null;
  agentLastSeenAt: number | null;
  customerLastSeenAt: number | null;
  unreadSupportCount: number;
  viewingSupport: boolean;
  lastKnownMessageId: number;
  wsReadyState: WsReadyState;
  tokenAuthError: boolean;
  tokenEpoch: number;
  // How many support views hold the reconciliation flag; the flag is this above 0.
  reconciliationHolds: number;
}

export const chatHistoryReconciliationActive = (s: SupportState) => s.reconciliationHolds > 0;

const emptyConversation = {
  messages: [] as ChatMessage[],
  isChatLoading: true,
  conversationId: null,
  conversationStatus: null,
  agentLastSeenAt: null,
  customerLastSeenAt: null,
  unreadSupportCount: 0,
  lastKnownMessageId: 0,
  wsReadyState: "closed" as WsReadyState,
  tokenAuthError: false,
};

// The part of a browser WebSocket the session uses.
export interface SupportSocket {
  readonly readyState: number;
  send(text: string): void;
  close(code?: number): void;
  onopen: ((e: unknown) => void) | null;
  onmessage: ((e: { data: unknown }) => void) | null;
  onclose: ((e: { code?: number }) => void) | null;
  onerror: ((e: unknown) => void) | null;
}
const socketOpen = 1;
const socketConnecting = 0;

export interface SupportDeps {
  invoke<T>(command: string): Promise<T>;
  openSocket(url: string): SupportSocket;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  setRepeat(fn: () => void, ms: number): unknown;
  clearRepeat(handle: unknown): void;
  now(): number;
  random(): number;
  // The page is visible and the native window shown.
  visible(): boolean;
  local: Storage | null;
  session: Storage | null;
  consoleError(message: string, error: unknown): void;
}

export type FrameHandler = (text: string) => void;

interface ChatToken {
  token?: unknown;
  wsUrl?: unknown;
}

export function socketAddress(wsUrl: string, token: string): string {
  return `${wsUrl}/ws/chat?token=${encodeURIComponent(token)}`;
}

function safeStorage(action: () => void): void {
  try {
    action();
  } catch {
    // A full or refused storage keeps the in-memory value.
  }
}

// The connection of one signed-in account; ended for good on an account change or sign-out.
class AccountLink {
  private ended = false;
  private paused = false;
  private socket: SupportSocket | null = null;
  private lastFrameAt: number | null = null;
  private attempts = 0;
  private connectSeq = 0;
  private reconnectTimer: unknown = null;
  private pollTimer: unknown = null;
  private polling = false;
  // Raised by every start and stop of the polling, so an older loop ends after its await.
  private pollRun = 0;
  private readonly watchdog: unknown;

  constructor(
    private readonly deps: SupportDeps,
    private readonly session: SupportSession,
  ) {
    this.watchdog = deps.setRepeat(() => this.checkSilence(), supportTimings.watchdogMs);
    void this.poll();
    void this.connect();
  }

  private get state(): SupportState {
    return this.session.store.getState();
  }

  private get stopped(): boolean {
    return this.ended || this.paused || this.state.tokenAuthError;
  }

  get socketIsOpen(): boolean {
    return this.socket?.readyState === socketOpen;
  }

  send(text: string): boolean {
    if (!this.socket || this.socket.readyState !== socketOpen) return false;
    this.socket.send(text);
    return true;
  }

  private async connect(): Promise<void> {
    const seq = ++this.connectSeq;
    this.dropSocket();
    let answer: ChatToken;
    try {
      answer = (await this.deps.invoke<ChatToken>("get_natter_token")) ?? {};
    } catch (error) {
      if (seq !== this.connectSeq || this.ended) return;
      if (isRefreshPending(error) || isRefreshUnavailable(error)) return this.pause();
      if (accountErrorCode(error) !== null) this.session.setState({ tokenAuthError: true });
      this.startPolling();
      this.scheduleReconnect();
      return;
    }
    if (seq !== this.connectSeq || this.ended) return;
    if (typeof answer.wsUrl !== "string" || !answer.wsUrl || typeof answer.token !== "string" || !answer.token) {
      this.startPolling();
      this.scheduleReconnect();
      return;
    }
    let socket: SupportSocket;
    try {
      socket = this.deps.openSocket(socketAddress(answer.wsUrl, answer.token));
    } catch (error) {
      this.deps.consoleError("Support WebSocket could not be opened", error instanceof Error ? error.name : "error");
      this.startPolling();
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    this.session.setState({ wsReadyState: "connecting" });
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.lastFrameAt = this.deps.now();
      this.attempts = 0;
      this.stopPolling();
      this.session.setState({ wsReadyState: "open", tokenAuthError: false });
    };
    socket.onmessage = (e) => {
      if (this.socket !== socket) return;
      this.lastFrameAt = this.deps.now();
      if (typeof e.data === "string") this.session.dispatch(e.data);
    };
    socket.onerror = () => {
      if (this.socket !== socket) return;
      this.lastFrameAt = null;
      this.closeSocket();
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.session.setState({ wsReadyState: "closed" });
      this.scheduleReconnect();
      this.startPolling();
    };
  }

  private closeSocket(): void {
    const socket = this.socket;
    if (!socket) return;
    this.session.setState({ wsReadyState: "closing" });
    try {
      socket.close();
    } catch {
      // Closing a socket that never opened may throw; its close event still follows.
    }
  }

  // Forgets the current socket without reacting to its end.
  private dropSocket(): void {
    const socket = this.socket;
    if (!socket) return;
    this.socket = null;
    socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
    try {
      socket.close();
    } catch {
      // See closeSocket.
    }
  }

  private checkSilence(): void {
    if (!this.socketIsOpen) return;
    if (this.lastFrameAt === null || this.deps.now() - this.lastFrameAt > supportTimings.silenceMs) this.closeSocket();
  }

  private scheduleReconnect(): void {
    if (this.reconnectTimer !== null || this.stopped) return;
    const delay = reconnectDelayMs(this.attempts, this.deps.random);
    this.attempts += 1;
    this.reconnectTimer = this.deps.setTimer(() => {
      this.reconnectTimer = null;
      if (!this.stopped) void this.connect();
    }, delay);
  }

  private dropReconnect(): void {
    if (this.reconnectTimer !== null) this.deps.clearTimer(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  private startPolling(): void {
    if (this.polling || this.stopped) return;
    this.polling = true;
    void this.pollLoop(++this.pollRun);
  }

  private async pollLoop(run: number): Promise<void> {
    this.pollTimer = null;
    await this.poll();
    if (run !== this.pollRun) return;
    if (this.stopped) this.polling = false;
    else this.pollTimer = this.deps.setTimer(() => void this.pollLoop(run), supportTimings.pollMs);
  }

  private stopPolling(): void {
    this.pollRun += 1;
    this.polling = false;
    if (this.pollTimer !== null) this.deps.clearTimer(this.pollTimer);
    this.pollTimer = null;
  }

  private async poll(): Promise<void> {
    const s = this.state;
    if (this.stopped || !this.deps.visible() || this.socketIsOpen || chatHistoryReconciliationActive(s)) return;
    let history: NatterHistoryResponse;
    try {
      history = await this.deps.invoke<NatterHistoryResponse>("fetch_natter_history");
    } catch (error) {
      if (this.ended) return;
      if (isRefreshPending(error) || isRefreshUnavailable(error)) return this.pause();
      if (accountErrorCode(error) !== null) {
        this.session.setState({ tokenAuthError: true });
        this.stopPolling();
        this.dropReconnect();
      }
      return;
    }
    if (this.ended) return;
    this.session.applyPolledHistory(history);
    if (this.attempts > 0) {
      this.attempts = 0;
      if (!this.socket) {
        this.dropReconnect();
        this.scheduleReconnect();
      }
    }
  }

  private pause(): void {
    this.paused = true;
    this.stopPolling();
    this.dropReconnect();
  }

  becameVisible(): void {
    if (this.ended) return;
    if (this.paused) {
      this.paused = false;
      this.attempts = 0;
    }
    if (this.stopped) return;
    void this.poll();
    if (!this.socket && this.reconnectTimer === null) void this.connect();
  }

  cameOnline(): void {
    if (this.ended || !this.deps.visible()) return;
    this.paused = false;
    this.attempts = 0;
    this.dropReconnect();
    if (!this.socket && !this.stopped) void this.connect();
  }

  newToken(): void {
    if (this.ended) return;
    this.paused = false;
    const live = this.socket && (this.socket.readyState === socketOpen || this.socket.readyState === socketConnecting);
    if (!this.state.tokenAuthError && !live) {
      this.dropReconnect();
      void this.connect();
    }
  }

  end(): void {
    this.ended = true;
    this.connectSeq += 1;
    this.stopPolling();
    this.dropReconnect();
    this.deps.clearRepeat(this.watchdog);
    this.dropSocket();
    this.session.setState({ wsReadyState: "closed" });
  }
}

export class SupportSession {
  readonly store: StoreApi<SupportState>;
  private sub: string | null = null;
  private generation: number | null = null;
  private link: AccountLink | null = null;
  private wasVisible: boolean;
  private readonly handlers = new Set<FrameHandler>();

  constructor(private readonly deps: SupportDeps) {
    this.store = createStore<SupportState>()(() => ({
      ...emptyConversation,
      viewingSupport: false,
      tokenEpoch: 0,
      reconciliationHolds: 0,
    }));
    this.wasVisible = deps.visible();
  }

  setState(patch: Partial<SupportState>): void {
    const before = this.store.getState().unreadSupportCount;
    this.store.setState(patch);
    const after = this.store.getState().unreadSupportCount;
    if (after !== before && this.sub !== null) {
      const key = unreadKey(this.sub);
      safeStorage(() => this.deps.local?.setItem(key, String(after)));
    }
  }

  // The signed-in account (null: nobody) and its token generation, on every auth-state change.
  setAccount(sub: string | null, generation: number | null): void {
    if (sub === this.sub) {
      if (sub !== null && generation !== this.generation) {
        this.generation = generation;
        this.link?.newToken();
        this.store.setState((s) => ({ tokenEpoch: s.tokenEpoch + 1 }));
      }
      return;
    }
    this.link?.end();
    this.link = null;
    const previous = this.sub;
    if (previous !== null) this.clearStored(previous);
    this.sub = sub;
    this.generation = generation;
    this.store.setState({ ...emptyConversation });
    if (sub === null) return;
    const unread = readStoredCount(this.deps.local, unreadKey(sub));
    const lastKnown = readStoredCount(this.deps.local, lastKnownIdKey(sub));
    this.store.setState({
      unreadSupportCount: this.store.getState().viewingSupport ? 0 : unread,
      lastKnownMessageId: lastKnown,
    });
    this.link = new AccountLink(this.deps, this);
  }

  private clearStored(sub: string): void {
    safeStorage(() => {
      this.deps.local?.removeItem(unreadKey(sub));
      this.deps.local?.removeItem(lastKnownIdKey(sub));
    });
    safeStorage(() => this.deps.session?.removeItem(draftKey(sub)));
  }

  // The page's visibility (document and native window) as it changes.
  setVisible(visible: boolean): void {
    const became = visible && !this.wasVisible;
    this.wasVisible = visible;
    if (became) this.link?.becameVisible();
  }

  cameOnline(): void {
    this.link?.cameOnline();
  }

  // Window closing (or the provider unmounting): the stored entries stay for the next start.
  dispose(): void {
    this.link?.end();
    this.link = null;
    this.sub = null;
    this.generation = null;
  }

  // Every received text frame: the count first, then every registered handler.
  dispatch(text: string): void {
    const frame = parseFrame(text);
    if (frame) this.applyCount(countFrame(this.countState(), frame));
    for (const handler of [...this.handlers]) {
      try {
        handler(text);
      } catch (error) {
        this.deps.consoleError("Support WebSocket frame handler failed", error);
      }
    }
  }

  applyPolledHistory(history: NatterHistoryResponse): void {
    const s = this.store.getState();
    const messages = Array.isArray(history?.messages) ? history.messages : [];
    const customer = laterOf(s.customerLastSeenAt, asTime(history?.contact_last_seen_at));
    const agent = laterOf(s.agentLastSeenAt, asTime(history?.agent_last_seen_at));
    this.raiseLastKnown(highestId(messages));
    this.setState({
      customerLastSeenAt: customer,
      agentLastSeenAt: agent,
      unreadSupportCount: s.viewingSupport ? 0 : unreadCount(messages, customer),
    });
  }

  private countState(): CountState {
    const s = this.store.getState();
    return {
      unread: s.unreadSupportCount,
      lastKnownId: s.lastKnownMessageId,
      agentLastSeenAt: s.agentLastSeenAt,
      customerLastSeenAt: s.customerLastSeenAt,
      viewing: s.viewingSupport,
    };
  }

  private applyCount(next: CountState): void {
    this.raiseLastKnown(next.lastKnownId);
    this.setState({
      unreadSupportCount: next.unread,
      agentLastSeenAt: next.agentLastSeenAt,
      customerLastSeenAt: next.customerLastSeenAt,
    });
  }

  private raiseLastKnown(id: number): void {
    if (!(id > this.store.getState().lastKnownMessageId)) return;
    this.store.setState({ lastKnownMessageId: id });
    if (this.sub !== null) {
      const key = lastKnownIdKey(this.sub);
      safeStorage(() => this.deps.local?.setItem(key, String(id)));
    }
  }

  // The operations support views use.
  resetUnreadCount = (): void => this.setState({ unreadSupportCount: 0 });
  setViewingSupport = (viewing: boolean): void =>
    this.setState(viewing ? { viewingSupport: true, unreadSupportCount: 0 } : { viewingSupport: false });
  incrementUnread = (n = 1): void => {
    const s = this.store.getState();
    if (s.viewingSupport || !(n > 0)) return;
    this.setState({ unreadSupportCount: s.unreadSupportCount + n });
  };
  syncLastKnownMessageIdFromHistory = (id: number): void => this.raiseLastKnown(id);
  getLastKnownMessageId = (): number => this.store.getState().lastKnownMessageId;
  // Sent only while the socket is open; dropped otherwise.
  sendFrame = (frame: object): boolean => this.link?.send(JSON.stringify(frame)) ?? false;
  registerFrameHandler = (handler: FrameHandler): void => void this.handlers.add(handler);
  unregisterFrameHandler = (handler: FrameHandler): void => void this.handlers.delete(handler);
  setChatHistoryReconciliationActive = (active: boolean): void =>
    this.store.setState((s) => ({ reconciliationHolds: Math.max(0, s.reconciliationHolds + (active ? 1 : -1)) }));
  setMessages = (update: ChatMessage[] | ((m: ChatMessage[]) => ChatMessage[])): void =>
    this.store.setState((s) => ({ messages: typeof update === "function" ? update(s.messages) : update }));
  setIsChatLoading = (isChatLoading: boolean): void => this.store.setState({ isChatLoading });
  setConversationId = (conversationId: number | null): void => this.store.setState({ conversationId });
  setConversationStatus = (conversationStatus: string | null): void => this.store.setState({ conversationStatus });
  setAgentLastSeenAt = (agentLastSeenAt: number | null): void => this.store.setState({ agentLastSeenAt });
  setCustomerLastSeenAt = (customerLastSeenAt: number | null): void => this.store.setState({ customerLastSeenAt });
}
