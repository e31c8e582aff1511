"use client";
// The "Font" section: the user's own interface fonts beside the standard one. Under an artwork
// style only a note that the style brings its own lettering.
import { Button } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { useArtwork } from "../look/context";
import { createFace, fontExtensions, fontLimit, fontStore, type FontEntry } from "../look/fontStore";
import { invoke } from "../shell/bridge/bridge";
import { errorDetail, safeLogError } from "../shell/bridge/errors";
import { openDialog } from "../shell/bridge/platform";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { i18n } from "../shell/i18n/catalogue";
import { SettingsRow } from "../settings/rows";
import { Carousel, ChoiceCard } from "./Carousel";
import { addFont, removeFont, type FontFlowDeps } from "./fontFlows";
import { focusAfterRemoval } from "./rules";
import { Section } from "./ThemeSection";
import css from "./customization.module.css";

// Loads a "Font Check" face of a saved copy and lets it go again: the webview's own verdict.
async function checkFace(entry: FontEntry): Promise<void> {
  const { face } = createFace(entry, "Font Check");
  document.fonts.add(face);
  try {
    await face.load();
  } finally {
    document.fonts.delete(face);
  }
}

const flowDeps = (): FontFlowDeps => {
  const { store } = fontStore();
  return {
    pickFile: async () => {
      const picked = await openDialog({
        multiple: false,
        filters: [{ name: textOf("customFontFilter"), extensions: fontExtensions }],
      });
      return typeof picked === "string" ? picked : null;
    },
    invoke: (command, args) => invoke(command, args),
    checkFace,
    addCustomFont: (e) => store.getState().addCustomFont(e),
    removeCustomFont: (p) => store.getState().removeCustomFont(p),
    toast: (text) => notifications.show({ color: "red", message: textOf(text) }),
    log: (m) => safeLogError(m),
  };
};

type PreviewState = { family: string } | "loading" | "failed";

// "Aa" in a face made for this card, added while the card exists.
function useFontPreview(entry: FontEntry): PreviewState {
  const [state, setState] = useState<PreviewState>("loading");
  useEffect(() => {
    let live = true;
    let face: FontFace | null = null;
    setState("loading");
    try {
      const made = createFace(entry, "Font Preview");
      face = made.face;
      document.fonts.add(face);
      face.load().then(
        () => live && setState({ family: made.family }),
        (error: unknown) => {
          safeLogError(`Failed to preview a saved font: ${errorDetail(error)}`);
          if (live) setState("failed");
        },
      );
    } catch (error) {
      safeLogError(`Failed to preview a saved font: ${errorDetail(error)}`);
      setState("failed");
    }
    return () => {
      live = false;
      if (face) document.fonts.delete(face);
    };
  }, [entry]);
  return state;
}

function FontSample({ entry, label }: { entry: FontEntry; label: string }) {
  const state = useFontPreview(entry);
  if (state === "loading") return <span className={css.fontSample} data-font-state="loading" />;
  if (state === "failed")
    return (
      <span
        className={css.fontSample}
        data-font-state="failed"
        role="img"
        aria-label={textOf("customFontBroken", { label })}
      >
        <Icon name="warning" size={22} />
      </span>
    );
  return (
    <span className={css.fontSample} data-font-state="ready" style={{ fontFamily: JSON.stringify(state.family) }}>
      Aa
    </span>
  );
}

export function FontSection() {
  const { style } = useArtwork();
  const { store, start } = fontStore();
  useEffect(start, [start]);
  const status = useStore(store, (s) => s.status);
  const fonts = useStore(store, (s) => s.customFonts);
  const selected = useStore(store, (s) => s.selectedFontPath);
  const ready = status === "ready";
  const full = fonts.length >= fontLimit;
  const adding = useRef(false);
  const [busy, setBusy] = useState(false);
  const addButton = useRef<HTMLButtonElement>(null);
  const cards = useRef(new Map<string, HTMLButtonElement>());

  if (style)
    return (
      <Section title={textOf("customFontTitle")} description={textOf("customFontText")}>
        <p className={css.lockNote}>
          <Icon name="lock" size={14} />
          {textOf("customFontLocked", { styleName: style.name, themeName: textOf("customStandardTitle") })}
        </p>
      </Section>
    );

  const add = async () => {
    if (adding.current) return;
    adding.current = true;
    setBusy(true);
    try {
      await addFont(flowDeps(), i18n.locale || undefined);
    } finally {
      adding.current = false;
      setBusy(false);
    }
  };
  const remove = (path: string, hadFocus: boolean) =>
    void removeFont(flowDeps(), path, () => {
      if (!hadFocus) return;
      const next = focusAfterRemoval(
        fonts.map((f) => f.path),
        path,
      );
      (next === null ? addButton.current : cards.current.get(next))?.focus();
    });

  const description = !ready
    ? textOf(status === "error" ? "customFontFailed" : "customFontLoading")
    : full
      ? textOf("customFontFull", { limit: fontLimit })
      : textOf("customFontLimitText", { limit: fontLimit });
  const groupLabel = textOf("customInterfaceFont");
  return (
    <Section title={textOf("customFontTitle")} description={textOf("customFontText")}>
      <SettingsRow title={textOf("customInterfaceFont")} description={description}>
        {(ids) => (
          <Button
            ref={addButton}
            variant="default"
            size="sm"
            leftSection={<Icon name="plus" size={14} />}
            disabled={!ready || full}
            aria-busy={busy || undefined}
            aria-describedby={ids.descriptionId}
            onClick={() => void add()}
          >
            {textOf("customAddFont")}
          </Button>
        )}
      </SettingsRow>
      <fieldset className={css.fontGroup} disabled={!ready} data-ready={ready || undefined}>
        <legend className={css.visuallyHidden}>{groupLabel}</legend>
        <Carousel label={groupLabel} selectedKey={selected ?? "default"}>
          <ChoiceCard
            cardKey="default"
            size="regular"
            title={textOf("customFontDefault")}
            label={textOf("customFontDefaultLabel")}
            preview={<span className={css.fontSample} data-font-state="standard" data-sample="Aa" />}
            selected={selected === null}
            disabled={!ready}
            onChoose={() => store.getState().selectFont(null)}
          />
          {fonts.map((f) => {
            const label = f.name ?? textOf("customYourFont");
            return (
              <ChoiceCard
                key={f.path}
                ref={(el) => {
                  if (el) cards.current.set(f.path, el);
                  else cards.current.delete(f.path);
                }}
                cardKey={f.path}
                size="regular"
                title={label}
                label={label}
                preview={<FontSample entry={f} label={label} />}
                selected={selected === f.path}
                disabled={!ready}
                onChoose={() => store.getState().selectFont(f.path)}
                remove={{
                  label: textOf("customRemoveLabel", { label }),
                  onRemove: ({ hadFocus }) => remove(f.path, hadFocus),
                }}
              />
            );
          })}
        </Carousel>
      </fieldset>
    </Section>
  );
}
