"use client";
// The kit's dialog, giving the focus back when it goes. The kit returns the focus only from a
// dialog it saw opening; most of ours are mounted already open (shown while their state says so),
// and when such a dialog went the focus fell to the page's body: a keyboard user started again at
// the top of the page. This one remembers what had the focus when it opened and, once it has gone
// with the focus nowhere else, gives it back there (if that control is still on the page).
import { Modal as KitModal, type ModalProps } from "@mantine/core";
import { useLayoutEffect } from "react";

export function Modal(props: ModalProps) {
  const { opened } = props;
  useLayoutEffect(() => {
    if (!opened) return;
    const active = document.activeElement;
    const before = active instanceof HTMLElement && active !== document.body ? active : null;
    return () => {
      if (!before) return;
      // After the commit that took the dialog away.
      queueMicrotask(() => {
        const now = document.activeElement;
        if ((now === null || now === document.body) && before.isConnected) before.focus({ preventScroll: true });
      });
    };
  }, [opened]);
  return <KitModal {...props} />;
}
