"use client";
// Chooses the page tree: the small windows (and the catalogue check page) render their route
// directly; every other window is the main window with the shared providers.
import { usePathname } from "next/navigation";
import { useState, type ReactNode } from "react";
import { shellBridge } from "../bridge/bridge";
import { MainProviders } from "./MainProviders";

export const smallWindowLabels = ["vpn_tray", "pip_controls", "graph_overlay"];
const bareRootPaths = ["/vpn_tray", "/pip_controls", "/graph_overlay", "/ci-lingui"];

export function isBareRoot(label: string | null, path: string): boolean {
  const p = path.replace(/\.html$/, "").replace(/\/+$/, "") || "/";
  return (label !== null && smallWindowLabels.includes(label)) || bareRootPaths.includes(p);
}

export function RootProvidersGate({ children }: { children: ReactNode }) {
  const path = usePathname() ?? "/";
  // Read once; until it is known (prerendering) the path alone decides.
  const [label] = useState<string | null>(() => (typeof window === "undefined" ? null : (shellBridge()?.label ?? null)));
  if (isBareRoot(label, path)) return <>{children}</>;
  return <MainProviders>{children}</MainProviders>;
}
