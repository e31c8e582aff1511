"use client";
import { notifications } from "@mantine/notifications";
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { invoke, listen } from "./bridge";
import {
  optimizerFailureToast,
  ServiceConnectionMachine,
  ToastDeduplicator,
  type ConnectionState,
} from "./serviceConnection";

export interface ServiceConnection {
  isConnected: boolean;
  isReconnecting: boolean;
  reconnectAttempts: number;
  optimizerError: unknown;
  initialCheckComplete: boolean;
  markFailureShown(payload: unknown): void;
}

const Context = createContext<ServiceConnection | null>(null);

const neutral: ServiceConnection = {
  isConnected: true,
  isReconnecting: false,
  reconnectAttempts: 0,
  optimizerError: null,
  initialCheckComplete: true,
  markFailureShown: () => {},
};

export function ServiceConnectionProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<ConnectionState>({
    status: "disconnected",
    reconnectAttempts: 0,
    initialCheckComplete: false,
    optimizerError: null,
  });
  const shown = useRef(new Set<unknown>());
  const [toasts] = useState(() => new ToastDeduplicator(() => Date.now()));
  useEffect(() => {
    const machine = new ServiceConnectionMachine({
      log: (line) => console.info(line),
      toast: (text) => notifications.show({ color: "green", message: text }),
      now: () => Date.now(),
    });
    let cancelled = false;
    let release: (() => Promise<void>) | null = null;
    const releaseOptimizer = listen("optimizer_failed", (e) => {
      const payload = e.payload;
      setState((s) => ({ ...s, optimizerError: payload }));
      // After the event's other handlers, so the page can mark the payload as shown first.
      setTimeout(() => {
        const toast = optimizerFailureToast(payload, shown.current, toasts);
        if (toast) notifications.show({ color: "red", message: toast });
      }, 0);
    });
    (async () => {
      try {
        const r = await listen<{ connected?: unknown }>("service_connection_changed", (e) => {
          if (!cancelled)
            setState((s) => ({ ...machine.changed(e.payload?.connected === true), optimizerError: s.optimizerError }));
        });
        if (cancelled) return void r();
        release = r;
        const connected = await invoke<unknown>("get_service_connection_status");
        if (!cancelled) setState((s) => ({ ...machine.initial(connected === true), optimizerError: s.optimizerError }));
      } catch (error) {
        if (!cancelled) setState((s) => ({ ...machine.initial(null, error), optimizerError: s.optimizerError }));
      }
    })();
    return () => {
      cancelled = true;
      if (release) void release();
      void releaseOptimizer.then((r) => r());
    };
  }, []);
  const value: ServiceConnection = {
    isConnected: state.status === "connected",
    isReconnecting: state.status === "reconnecting",
    reconnectAttempts: state.reconnectAttempts,
    optimizerError: state.optimizerError,
    initialCheckComplete: state.initialCheckComplete,
    markFailureShown: (payload) => shown.current.add(payload),
  };
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

// The neutral answer outside the provider.
export function useServiceConnection(): ServiceConnection {
  return useContext(Context) ?? neutral;
}

export function useRequiredServiceConnection(): ServiceConnection {
  const value = useContext(Context);
  if (!value) throw new Error("useServiceConnection must be used within ServiceConnectionProvider");
  return value;
}
