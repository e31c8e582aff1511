"use client";
// The provider stacks of the VPN tray and the PiP controls; each is shown and focused when it
// mounts. The graph overlay window's is GraphOverlayStack.tsx.
import type { ReactNode } from "react";
import { CatalogueProvider } from "../i18n/CatalogueProvider";
import { OptionsStateProvider } from "../options/OptionsStateProvider";
import { CapabilityGate } from "../kit/CapabilityGate";
import { ArtworkThemeProvider } from "../../look/ArtworkThemeProvider";
import { InterfaceFontApplier } from "../../look/InterfaceFontApplier";
import { CapabilitiesProvider } from "./CapabilitiesProvider";
import { ErrorBoundary } from "./ErrorBoundary";
import { ShowOnMount } from "./ShowOnMount";
import { GlobalStateProvider } from "./GlobalStateProvider";
import { KitExtras, LayoutProvider, ThemeProvider } from "./kit";
import { ThemeSync } from "./ThemeSync";

export function VpnTrayStack({ children }: { children: ReactNode }) {
  return (
    <LayoutProvider>
      <ThemeProvider>
        <ThemeSync broadcast={false} />
        <KitExtras>
          <CapabilitiesProvider>
            <ShowOnMount failure="failed to show special window: " />
            <CapabilityGate path="/vpn_tray" backToHome={false}>
              <OptionsStateProvider>
                <GlobalStateProvider>
                  <ArtworkThemeProvider>
                    <InterfaceFontApplier>
                      <ErrorBoundary>
                        <CatalogueProvider>{children}</CatalogueProvider>
                      </ErrorBoundary>
                    </InterfaceFontApplier>
                  </ArtworkThemeProvider>
                </GlobalStateProvider>
              </OptionsStateProvider>
            </CapabilityGate>
          </CapabilitiesProvider>
        </KitExtras>
      </ThemeProvider>
    </LayoutProvider>
  );
}

export function PipControlsStack({ children }: { children: ReactNode }) {
  return (
    <OptionsStateProvider>
      <LayoutProvider>
        <ThemeProvider>
          <ThemeSync broadcast={false} />
          <InterfaceFontApplier>
            <KitExtras>
              <ShowOnMount failure="failed to show PiP tray: " />
              <ErrorBoundary>
                <CatalogueProvider>{children}</CatalogueProvider>
              </ErrorBoundary>
            </KitExtras>
          </InterfaceFontApplier>
        </ThemeProvider>
      </LayoutProvider>
    </OptionsStateProvider>
  );
}
