"use client";
// The platform capabilities: "loading" with a 5000 ms limit, then "ready" with an answer of
// exactly the fifteen keys, else "failed". A newer attempt voids the answers of older ones.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { allCapabilities, isCapabilities, type Capabilities } from "../../contract/capabilities";
import { invoke } from "../bridge/bridge";

export const capabilitiesTimeoutMs = 5000;
export type CapabilityStatus = "loading" | "ready" | "failed";

export interface CapabilityState {
  status: CapabilityStatus;
  capabilities: Capabilities;
  platform: Capabilities["platform"] | "unknown";
  retry(): void;
}

const none = allCapabilities("unsupported", false);
const Context = createContext<CapabilityState>({
  status: "loading",
  capabilities: none,
  platform: "unknown",
  retry: () => {},
});

export function CapabilitiesProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<{ status: CapabilityStatus; capabilities: Capabilities }>({
    status: "loading",
    capabilities: none,
  });
  const attempt = useRef(0);
  const start = useCallback(() => {
    const mine = ++attempt.current;
    setState({ status: "loading", capabilities: none });
    const timer = setTimeout(() => {
      if (attempt.current === mine)
        setState((s) => (s.status === "loading" ? { status: "failed", capabilities: none } : s));
    }, capabilitiesTimeoutMs);
    invoke("get_capabilities").then(
      (answer) => {
        clearTimeout(timer);
        if (attempt.current !== mine) return;
        setState((s) =>
          s.status !== "loading"
            ? s
            : isCapabilities(answer)
              ? { status: "ready", capabilities: answer }
              : { status: "failed", capabilities: none },
        );
      },
      () => {
        clearTimeout(timer);
        if (attempt.current === mine) setState({ status: "failed", capabilities: none });
      },
    );
  }, []);
  useEffect(() => start(), [start]);
  // The same value while nothing changed, so a re-render of the frame above re-renders no reader.
  const value = useMemo<CapabilityState>(
    () => ({
      status: state.status,
      capabilities: state.capabilities,
      platform: state.status === "ready" ? state.capabilities.platform : "unknown",
      retry: start,
    }),
    [state, start],
  );
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export const useCapabilities = () => useContext(Context);
