"use client";
// The interface kit: Mantine with our design tokens. The head bootstrap's data-* attributes
// select the token sheet's variables (look/tokens.css), an artwork style overrides them, and
// Mantine's own colour, radius, font and scale variables read them. Cards and papers carry the
// artwork surface marker and titles the text marker, so the family sheets style every page.
import {
  Card,
  CloseButton,
  DirectionProvider,
  MantineProvider,
  Paper,
  Title,
  createTheme,
  useDirection,
  type CSSVariablesResolver,
} from "@mantine/core";
import { Notifications } from "@mantine/notifications";
import { createContext, useContext, useEffect, type ReactNode } from "react";
import { useLookScheme } from "./lookScheme";
import { textOf } from "../kit/texts";
import { resolvedTheme, useThemeMode } from "./ThemeSync";

export const theme = createTheme({
  fontFamily: "var(--font-body)",
  fontFamilyMonospace: "var(--font-code)",
  headings: { fontFamily: "var(--font-heading)" },
  primaryColor: "vexa",
  colors: {
    vexa: [
      "var(--vexa-accent-0)",
      "var(--vexa-accent-1)",
      "var(--vexa-accent-2)",
      "var(--vexa-accent-3)",
      "var(--vexa-accent-4)",
      "var(--vexa-accent-5)",
      "var(--vexa-accent-6)",
      "var(--vexa-accent-7)",
      "var(--vexa-accent-8)",
      "var(--vexa-accent-9)",
    ],
  },
  defaultRadius: "var(--radius)" as never,
  components: {
    Card: Card.extend({ defaultProps: { "data-artwork-surface": "card" } as never }),
    Paper: Paper.extend({ defaultProps: { "data-artwork-surface": "sheet" } as never }),
    Title: Title.extend({ defaultProps: { "data-artwork-text": "title" } as never }),
    // The kit's close buttons (dialogs, drawers, toasts) show only a cross: each is named "Close"
    // in the active language unless its place gives it a name of its own.
    // (The kit reads a function as props made at each render.)
    CloseButton: CloseButton.extend({ defaultProps: (() => ({ "aria-label": textOf("close") })) as never }),
  },
});

const shared = {
  "--mantine-color-body": "var(--page-background)",
  "--mantine-color-text": "var(--neutral-on-background-strong)",
  "--mantine-color-dimmed": "var(--neutral-on-background-weak)",
  "--mantine-color-default": "var(--surface-background)",
  "--mantine-color-default-hover": "var(--neutral-background-strong)",
  "--mantine-color-default-color": "var(--neutral-on-background-strong)",
  "--mantine-color-default-border": "var(--default-border)",
  "--mantine-color-placeholder": "var(--neutral-on-background-weak)",
  "--mantine-color-anchor": "var(--brand-on-background-strong)",
  "--mantine-primary-color-filled": "var(--brand-solid-strong)",
  "--mantine-primary-color-filled-hover": "var(--brand-solid-medium)",
  "--mantine-primary-color-light": "var(--brand-alpha-weak)",
  "--mantine-primary-color-light-hover": "var(--brand-alpha-medium)",
  "--mantine-primary-color-light-color": "var(--brand-on-background-strong)",
  "--mantine-primary-color-contrast": "var(--brand-on-solid-strong)",
  "--mantine-color-vexa-filled": "var(--brand-solid-strong)",
  "--mantine-color-vexa-filled-hover": "var(--brand-solid-medium)",
  "--mantine-color-vexa-light": "var(--brand-alpha-weak)",
  "--mantine-color-vexa-light-hover": "var(--brand-alpha-medium)",
  "--mantine-color-vexa-light-color": "var(--brand-on-background-strong)",
  "--mantine-color-vexa-outline": "var(--brand-on-background-strong)",
  "--mantine-color-vexa-text": "var(--brand-on-background-strong)",
};

const resolver: CSSVariablesResolver = () => ({
  variables: {
    "--mantine-radius-default": "var(--radius)",
    "--mantine-radius-xs": "calc(var(--radius) * 0.25)",
    "--mantine-radius-sm": "calc(var(--radius) * 0.5)",
    "--mantine-radius-md": "var(--radius)",
    "--mantine-radius-lg": "calc(var(--radius) * 1.5)",
    "--mantine-radius-xl": "calc(var(--radius) * 2)",
    "--mantine-scale": "var(--scale)",
    "--mantine-font-family": "var(--font-body)",
    "--mantine-font-family-headings": "var(--font-heading)",
    "--mantine-font-family-monospace": "var(--font-code)",
  },
  // The light variant's text in its own shade 6 is too pale on its tint: the darkest shade (orange
  // a little darker still) reaches 4.5:1.
  light: {
    ...shared,
    "--mantine-color-red-light-color": "var(--mantine-color-red-9)",
    "--mantine-color-teal-light-color": "var(--mantine-color-teal-9)",
    "--mantine-color-orange-light-color": "color-mix(in srgb, var(--mantine-color-orange-9), black 10%)",
  },
  dark: shared,
});

// The kit's direction follows the document's, which the active language sets (also when the
// language changes after the first render: sliders, drawers and menus then open the other way).
function DirectionSync() {
  const { dir, setDirection } = useDirection();
  useEffect(() => {
    const root = document.documentElement;
    const follow = () => {
      const wanted = root.dir === "rtl" ? "rtl" : "ltr";
      if (wanted !== dir) setDirection(wanted);
    };
    follow();
    const observer = new MutationObserver(follow);
    observer.observe(root, { attributes: true, attributeFilter: ["dir"] });
    return () => observer.disconnect();
  }, [dir, setDirection]);
  return null;
}

export function LayoutProvider({ children }: { children: ReactNode }) {
  return (
    <DirectionProvider detectDirection>
      <DirectionSync />
      {children}
    </DirectionProvider>
  );
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const mode = useThemeMode((s) => s.mode);
  const artworkMode = useLookScheme((s) => s.artworkMode);
  return (
    <MantineProvider
      theme={theme}
      cssVariablesResolver={resolver}
      forceColorScheme={artworkMode ?? resolvedTheme(mode)}
    >
      {children}
    </MantineProvider>
  );
}

export const chartTheme = {
  variant: "gradient",
  colors: "categorical",
  height: 24,
  axisLine: "var(--vexa-neutral-alpha-weak)",
  tick: { fontSize: 11, color: "var(--vexa-neutral-text-weak)", line: false },
} as const;
const ChartThemeContext = createContext(chartTheme);
export const useChartTheme = () => useContext(ChartThemeContext);

export type IconFamily = "standard" | "sketch" | "tactical";
// Chosen by the theme provider (the active style's family), standard without one.
export const IconSetContext = createContext<IconFamily>("standard");
export const useIconFamily = () => useContext(IconSetContext);

// Chart theme and toast host.
export function KitExtras({ children }: { children: ReactNode }) {
  return (
    <ChartThemeContext.Provider value={chartTheme}>
      <Notifications position="bottom-right" />
      {children}
    </ChartThemeContext.Provider>
  );
}
