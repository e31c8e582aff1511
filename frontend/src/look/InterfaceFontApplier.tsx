"use client";
// Makes the user's selected font the interface font of its window: a "block" face and a style
// rule for the root (unless an artwork style brings its own lettering) and for the standard-look
// previews. The code font is never replaced.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { errorDetail, safeLogError } from "../shell/bridge/errors";
import { InterfaceFontContext } from "./context";
import { createFace, fontStore } from "./fontStore";
import { standardFontStacks } from "./tokens";

export function interfaceFontRule(family: string): string {
  const name = JSON.stringify(family);
  return (
    ":root:not([data-artwork-language]), [data-interface-font-preview] {\n" +
    `  --font-heading: ${name}, ${standardFontStacks.heading};\n` +
    `  --font-body: ${name}, ${standardFontStacks.body};\n` +
    `  --font-label: ${name}, ${standardFontStacks.label};\n` +
    "}"
  );
}

export function InterfaceFontApplier({ children }: { children: ReactNode }) {
  const { store, start } = fontStore();
  useEffect(start, [start]);
  const status = useStore(store, (s) => s.status);
  const selectedPath = useStore(store, (s) => s.selectedFontPath);
  const fonts = useStore(store, (s) => s.customFonts);
  const entry = useMemo(() => fonts.find((f) => f.path === selectedPath) ?? null, [fonts, selectedPath]);
  const [prepared, setPrepared] = useState<string | null>(null);
  const current = useRef<{ rule: HTMLStyleElement; face: FontFace | null } | null>(null);

  useLayoutEffect(() => {
    if (status === "loading") return;
    const remove = (old: typeof current.current) => {
      if (!old) return;
      old.rule.remove();
      if (old.face) document.fonts.delete(old.face);
    };
    if (!entry) {
      remove(current.current);
      current.current = null;
      setPrepared(null);
      return;
    }
    try {
      const { face, family } = createFace(entry, "Interface Font", "block");
      document.fonts.add(face);
      const rule = document.createElement("style");
      rule.setAttribute("data-interface-font", "");
      rule.textContent = interfaceFontRule(family);
      document.head.appendChild(rule);
      remove(current.current);
      current.current = { rule, face };
      face.load().catch((error: unknown) => safeLogError(`Failed to load the interface font: ${errorDetail(error)}`));
    } catch (error) {
      safeLogError(`Failed to prepare the interface font: ${errorDetail(error)}`);
    }
    // Either way the path counts as prepared: the layout waits for one attempt at most.
    setPrepared(entry.path);
  }, [status, entry]);

  useEffect(
    () => () => {
      current.current?.rule.remove();
      if (current.current?.face) document.fonts.delete(current.current.face);
      current.current = null;
    },
    [],
  );

  const ready = status !== "loading" && (selectedPath === null || prepared === selectedPath);
  const value = useMemo(() => ({ ready }), [ready]);
  return <InterfaceFontContext.Provider value={value}>{children}</InterfaceFontContext.Provider>;
}
