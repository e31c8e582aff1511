"use client";
// The main window's routes under the shared providers. A small window (label) shown on one of
// these paths renders it directly, as its own routes do; their stacks are their own layouts, so
// a small window never loads the main window's providers.
import { useState, type ReactNode } from "react";
import { shellBridge } from "../shell/bridge/bridge";
import { MainProviders } from "./MainProviders";

export const smallWindowLabels = ["vpn_tray", "pip_controls", "graph_overlay"];

export function MainProvidersGate({ children }: { children: ReactNode }) {
  // Read once; until it is known (prerendering) the page is the main window's.
  const [label] = useState<string | null>(() =>
    typeof window === "undefined" ? null : (shellBridge()?.label ?? null),
  );
  if (label !== null && smallWindowLabels.includes(label)) return <>{children}</>;
  return <MainProviders>{children}</MainProviders>;
}
