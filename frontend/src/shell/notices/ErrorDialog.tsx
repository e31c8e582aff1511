"use client";
// The error dialog: texts from `error_event`, queued without duplicates, the first one shown.
// It sits outside the catalogue provider: the option store's load failure is announced before
// any language is active, so its texts fall back to English.
import { Button, Group, Modal, Text as KitText } from "@mantine/core";
import { useEffect } from "react";
import { create } from "zustand";
import { subscribe } from "../bridge/bridge";
import { textOf } from "../frame/texts";

export const loginFailedPayload = "login-failed";

export const useErrorQueue = create<{ queue: string[]; push(text: string): void; shift(): void; clear(): void }>((set) => ({
  queue: [],
  push: (text) => set((s) => (s.queue.includes(text) ? s : { queue: [...s.queue, text] })),
  shift: () => set((s) => ({ queue: s.queue.slice(1) })),
  clear: () => set({ queue: [] }),
}));

export function errorEventText(payload: unknown): string {
  if (payload === loginFailedPayload) return textOf("loginFailed");
  return typeof payload === "string" ? payload : JSON.stringify(payload);
}

// Mounted before the option store, so it hears that store's load failure.
export function ErrorEventListener() {
  useEffect(() => subscribe("error_event", (e) => useErrorQueue.getState().push(errorEventText(e.payload))), []);
  return null;
}

export function ErrorDialog() {
  const first = useErrorQueue((s) => s.queue[0]);
  const shift = useErrorQueue((s) => s.shift);
  return (
    <Modal opened={first !== undefined} onClose={shift} title={textOf("errorDialogTitle")} centered radius="lg" zIndex={400}>
      <KitText c="red">{first}</KitText>
      <Group justify="flex-end" mt="lg">
        <Button onClick={shift}>{textOf("close")}</Button>
      </Group>
    </Modal>
  );
}
