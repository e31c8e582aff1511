"use client";
// The main window's e-mail verification: one store (verificationStore.ts) following the auth
// state, an automatic check whenever the window gains focus (the shell's window focus change; the
// document's focus outside the shell), and the sidebar's marks.
import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";
import { inShell } from "../shell/bridge/bridge";
import { currentWindow } from "../shell/bridge/platform";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { VerificationMarksContext, type VerificationMarks } from "./verification";
import {
  createVerificationStore,
  needsAttention,
  verificationNeeded,
  type VerificationActions,
  type VerificationState,
  type VerificationStore,
} from "./verificationStore";

const StoreContext = createContext<VerificationStore | null>(null);

export function useVerificationStore(): VerificationStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useVerificationStore must be used within an EmailVerificationProvider");
  return store;
}

// A part of the verification state and operations, for pages of the main window.
export function useEmailVerification<T>(select: (s: VerificationState & VerificationActions) => T): T {
  return useStore(useVerificationStore(), select);
}

// Calls `gained` on every focus gain of this window; returns the clean-up.
function onFocusGain(gained: () => void): () => void {
  if (!inShell()) {
    addEventListener("focus", gained);
    return () => removeEventListener("focus", gained);
  }
  let release: (() => void) | null = null;
  let stopped = false;
  currentWindow()
    .onFocusChanged((focused) => {
      if (focused && !stopped) gained();
    })
    .then(
      (r) => (stopped ? r() : (release = r)),
      () => {},
    );
  return () => {
    stopped = true;
    release?.();
  };
}

export function EmailVerificationProvider({ children }: { children: ReactNode }) {
  const { authState } = useGlobalState();
  const [store] = useState(() => createVerificationStore());
  // Before paint, so the sidebar and the dialog never show one account's marks with another's.
  useLayoutEffect(() => store.getState().followAuthState(authState), [store, authState]);
  useEffect(() => onFocusGain(() => store.getState().focusGained()), [store]);
  const marks = useStore(
    store,
    useShallow((s) => ({ attention: needsAttention(s), needed: verificationNeeded(s) })),
  );
  const value = useMemo<VerificationMarks>(
    () => ({
      needsAttention: marks.attention,
      verificationNeeded: marks.needed,
      openVerification: store.getState().openDialog,
    }),
    [marks.attention, marks.needed, store],
  );
  return (
    <StoreContext.Provider value={store}>
      <VerificationMarksContext.Provider value={value}>{children}</VerificationMarksContext.Provider>
    </StoreContext.Provider>
  );
}
