"use client";
// A menu with entries that open a dialog. A closing menu gives the focus back to its button a
// moment later, and so took it from the dialog an entry had just opened: the dialog stood with the
// focus behind it. Such an entry hands the focus over instead: the menu's button takes it at once
// (the dialog, when it closes, gives it back there) and the menu returns none of its own.
import { useRef, useState, type RefObject } from "react";

export type MenuHandOff<T extends HTMLElement> = {
  // Spread on the menu.
  menu: { returnFocus: boolean; onOpen(): void };
  // On the menu's button.
  target: RefObject<T | null>;
  // Wraps an entry's action that opens a dialog.
  handOff(open: () => void): () => void;
};

export function useMenuHandOff<T extends HTMLElement = HTMLButtonElement>(): MenuHandOff<T> {
  const [returnFocus, setReturnFocus] = useState(true);
  const target = useRef<T | null>(null);
  return {
    menu: { returnFocus, onOpen: () => setReturnFocus(true) },
    target,
    handOff: (open) => () => {
      setReturnFocus(false);
      target.current?.focus({ preventScroll: true });
      open();
    },
  };
}
