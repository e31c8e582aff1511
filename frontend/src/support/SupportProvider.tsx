"use client";
// The main window's support provider: one `SupportSession` for the window, fed with the signed-in
// account, the window's visibility and the browser's online event. Views read its store.
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { invoke, shellBridge } from "../shell/bridge/bridge";
import { useNativeWindowVisible } from "../shell/bridge/nativeVisibility";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { SupportSession, type SupportDeps, type SupportSocket, type SupportState } from "./session";

// Outside the shell the simulated back-end learns the support commands before the first call.
let simulated: Promise<typeof import("./simulated")> | null = null;
const simulatedSupport = () => {
  simulated ??= import("./simulated").then((m) => {
    m.registerSupportCommands();
    return m;
  });
  return simulated;
};

// A support command, outside the shell once the simulated back-end knows the support commands.
export async function supportInvoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  if (shellBridge() === undefined) await simulatedSupport();
  return invoke<T>(command, args);
}

class PendingSocket implements SupportSocket {
  readyState = 0;
  onopen: SupportSocket["onopen"] = null;
  onmessage: SupportSocket["onmessage"] = null;
  onclose: SupportSocket["onclose"] = null;
  onerror: SupportSocket["onerror"] = null;
  private inner: SupportSocket | null = null;
  private closed = false;

  constructor(made: Promise<SupportSocket>) {
    void made.then((inner) => {
      this.inner = inner;
      inner.onopen = (e) => ((this.readyState = 1), this.onopen?.(e));
      inner.onmessage = (e) => this.onmessage?.(e);
      inner.onerror = (e) => this.onerror?.(e);
      inner.onclose = (e) => ((this.readyState = 3), this.onclose?.(e));
      if (this.closed) inner.close();
    });
  }

  send(text: string): void {
    this.inner?.send(text);
  }

  close(code?: number): void {
    this.closed = true;
    this.readyState = Math.max(this.readyState, 2);
    this.inner?.close(code);
  }
}

function browserDeps(visible: () => boolean): SupportDeps {
  const inShell = shellBridge() !== undefined;
  const storage = (kind: "localStorage" | "sessionStorage"): Storage | null => {
    try {
      return globalThis[kind] ?? null;
    } catch {
      return null;
    }
  };
  return {
    invoke: supportInvoke,
    openSocket: (url) =>
      inShell
        ? (new WebSocket(url) as unknown as SupportSocket)
        : new PendingSocket(simulatedSupport().then((m) => m.openSimulatedSocket())),
    setTimer: (fn, ms) => setTimeout(fn, ms),
    clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    setRepeat: (fn, ms) => setInterval(fn, ms),
    clearRepeat: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    now: () => Date.now(),
    random: Math.random,
    visible,
    local: storage("localStorage"),
    session: storage("sessionStorage"),
    consoleError: (message, error) => console.error(message, error),
  };
}

const Context = createContext<SupportSession | null>(null);

function accountOf(authState: unknown): { sub: string | null; generation: number | null } {
  if (typeof authState !== "object" || authState === null) return { sub: null, generation: null };
  const { sub, token_generation } = authState as { sub?: unknown; token_generation?: unknown };
  if (typeof sub !== "string" || !sub) return { sub: null, generation: null };
  return { sub, generation: typeof token_generation === "number" ? token_generation : null };
}

export function SupportProvider({ children }: { children: ReactNode }) {
  const { authState } = useGlobalState();
  const visible = useNativeWindowVisible();
  const visibleNow = useRef(visible);
  visibleNow.current = visible;
  const [session] = useState(() => new SupportSession(browserDeps(() => visibleNow.current)));
  const { sub, generation } = accountOf(authState);

  useEffect(() => session.setAccount(sub, generation), [session, sub, generation]);
  useEffect(() => session.setVisible(visible), [session, visible]);
  useEffect(() => {
    const online = () => session.cameOnline();
    window.addEventListener("online", online);
    return () => {
      window.removeEventListener("online", online);
      session.dispose();
    };
  }, [session]);

  return <Context.Provider value={session}>{children}</Context.Provider>;
}

export function useSupportSession(): SupportSession {
  const session = useContext(Context);
  if (!session) throw new Error("useSupportSession must be used within a SupportProvider");
  return session;
}

export function useSupport<T>(select: (s: SupportState) => T): T {
  return useStore(useSupportSession().store, select);
}

export const useSupportUnread = () => ({ count: useSupport((s) => s.unreadSupportCount) });
