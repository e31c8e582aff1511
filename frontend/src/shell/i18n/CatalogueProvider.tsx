"use client";
// Renders its children only once a language is active; a language change re-renders them.
import { I18nProvider, Trans } from "@lingui/react";
import { useLingui } from "@lingui/react";
import type { ReactElement, ReactNode } from "react";
import { i18n, translate } from "./catalogue";

export function CatalogueProvider({ children }: { children: ReactNode }) {
  return <I18nProvider i18n={i18n}>{children}</I18nProvider>;
}

// The text of a catalogue id, re-rendered when the language changes.
export function useText(): (id: string, values?: Record<string, unknown>) => string {
  useLingui();
  return translate;
}

export function Text({ id, values }: { id: string; values?: Record<string, unknown> }) {
  useLingui();
  return <>{translate(id, values)}</>;
}

// A text whose numbered tags ("<0/>", "<1>…</1>") become the page's elements.
export function TextWithElements({
  id,
  values,
  elements,
}: {
  id: string;
  values?: Record<string, unknown>;
  elements: Record<number, ReactElement>;
}) {
  return <Trans id={id} values={values} components={elements} />;
}
