"use client";
// The interface kit: Mantine with our design tokens. The head bootstrap's data-* attributes
// select CSS variables (globals.css); the kit reads them through its own variables.
import { DirectionProvider, MantineProvider, createTheme, type CSSVariablesResolver } from "@mantine/core";
import { Notifications } from "@mantine/notifications";
import { createContext, useContext, type ReactNode } from "react";
import { resolvedTheme, useThemeMode } from "./ThemeSync";

export const theme = createTheme({
  fontFamily: "var(--vexa-font-interface)",
  fontFamilyMonospace: "var(--vexa-font-mono)",
  primaryColor: "vexa",
  colors: {
    vexa: [
      "var(--vexa-accent-0)", "var(--vexa-accent-1)", "var(--vexa-accent-2)", "var(--vexa-accent-3)", "var(--vexa-accent-4)",
      "var(--vexa-accent-5)", "var(--vexa-accent-6)", "var(--vexa-accent-7)", "var(--vexa-accent-8)", "var(--vexa-accent-9)",
    ],
  },
  defaultRadius: "var(--vexa-radius)" as never,
});

const resolver: CSSVariablesResolver = () => ({
  variables: {},
  light: { "--mantine-color-body": "var(--vexa-surface)", "--mantine-color-text": "var(--vexa-text)" },
  dark: { "--mantine-color-body": "var(--vexa-surface)", "--mantine-color-text": "var(--vexa-text)" },
});

export function LayoutProvider({ children }: { children: ReactNode }) {
  return <DirectionProvider detectDirection>{children}</DirectionProvider>;
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const mode = useThemeMode((s) => s.mode);
  return (
    <MantineProvider theme={theme} cssVariablesResolver={resolver} forceColorScheme={resolvedTheme(mode)}>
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
const IconSetContext = createContext<IconFamily>("standard");
export const useIconFamily = () => useContext(IconSetContext);

// Chart theme, toast host and icon set.
export function KitExtras({ children }: { children: ReactNode }) {
  return (
    <ChartThemeContext.Provider value={chartTheme}>
      <Notifications position="bottom-right" />
      <IconSetContext.Provider value="standard">{children}</IconSetContext.Provider>
    </ChartThemeContext.Provider>
  );
}
