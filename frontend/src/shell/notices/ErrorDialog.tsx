"use client";
// The error dialog: texts from `error_event`, queued without duplicates, the first one shown.
// It sits outside the catalogue provider: the option store's load failure is announced before
// any language is active, so its texts fall back to English.
import { Button, Group, Text as KitText } from "@mantine/core";
import { useEffect } from "react";
import { create } from "zustand";
import { subscribe } from "../bridge/bridge";
import { Modal } from "../kit/Modal";
import { textOf } from "../kit/texts";
import { useActiveLanguage } from "../i18n/catalogue";

export const loginFailedPayload = "login-failed";

// How long a dialog asked to open may take to reach the page before a clean-up counts it as stale.
export const errorDialogOpeningGraceMs = 1000;

type ErrorQueue = {
  queue: string[];
  // When the dialog was asked to open and has not yet reached the page (its element appears a frame or
  // two after the queue fills), else null.
  openingSince: number | null;
  push(text: string): void;
  shift(): void;
  clear(): void;
  entered(): void;
};

export const useErrorQueue = create<ErrorQueue>((set) => ({
  queue: [],
  openingSince: null,
  push: (text) =>
    set((s) => {
      if (s.queue.includes(text)) return s;
      return { queue: [...s.queue, text], openingSince: s.queue.length === 0 ? performance.now() : s.openingSince };
    }),
  shift: () => set((s) => ({ queue: s.queue.slice(1), openingSince: s.queue.length > 1 ? s.openingSince : null })),
  clear: () => set({ queue: [], openingSince: null }),
  entered: () => set({ openingSince: null }),
}));

// True while the dialog has been asked to open and may still be on its way to the page.
export function errorDialogOpening(now = performance.now()): boolean {
  const since = useErrorQueue.getState().openingSince;
  return since !== null && now < since + errorDialogOpeningGraceMs;
}

export function errorEventText(payload: unknown): string {
  if (payload === loginFailedPayload) return textOf("loginFailed");
  return typeof payload === "string" ? payload : JSON.stringify(payload);
}

// Mounted before the option store, so it hears that store's load failure.
export function ErrorEventListener() {
  useEffect(() => subscribe("error_event", (e) => useErrorQueue.getState().push(errorEventText(e.payload))), []);
  return null;
}

// Above the catalogue provider: it follows the language itself.
export function ErrorDialog() {
  useActiveLanguage();
  const first = useErrorQueue((s) => s.queue[0]);
  const shift = useErrorQueue((s) => s.shift);
  const entered = useErrorQueue((s) => s.entered);
  return (
    <Modal
      opened={first !== undefined}
      onClose={shift}
      title={textOf("errorDialogTitle")}
      centered
      radius="lg"
      zIndex={400}
      transitionProps={{ onEnter: entered }}
    >
      <KitText c="red">{first}</KitText>
      <Group justify="flex-end" mt="lg">
        <Button onClick={shift}>{textOf("close")}</Button>
      </Group>
    </Modal>
  );
}
