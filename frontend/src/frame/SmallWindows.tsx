"use client";
// The provider stacks of the VPN tray and the PiP controls; each is shown and focused when it
// mounts. The graph overlay window's is GraphOverlayStack.tsx.
import type { ReactNode } from "react";
import { CatalogueProvider } from "../shell/i18n/CatalogueProvider";
import { OptionsStateProvider } from "../shell/options/OptionsStateProvider";
import { CapabilityGate } from "../shell/kit/CapabilityGate";
import { ArtworkThemeProvider } from "../look/ArtworkThemeProvider";
import { InterfaceFontApplier } from "../look/InterfaceFontApplier";
import { CapabilitiesProvider } from "../shell/startup/CapabilitiesProvider";
import { ErrorBoundary } from "../shell/startup/ErrorBoundary";
import { ShowOnMount } from "../shell/startup/ShowOnMount";
import { GlobalStateProvider } from "../shell/startup/GlobalStateProvider";
import { KitExtras, LayoutProvider, ThemeProvider } from "../shell/startup/kit";
import { ThemeSync } from "../shell/startup/ThemeSync";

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
