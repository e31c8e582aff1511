"use client";
// The provider stacks of the small windows; each is shown and focused when it mounts.
import { useEffect, type ReactNode } from "react";
import { errorDetail, safeLogError } from "../bridge/errors";
import { currentWindow } from "../bridge/platform";
import { CatalogueProvider } from "../i18n/CatalogueProvider";
import { OptionsStateProvider } from "../options/OptionsStateProvider";
import { CapabilityGate } from "../frame/CapabilityGate";
import { ArtworkThemeProvider } from "../../look/ArtworkThemeProvider";
import { InterfaceFontApplier } from "../../look/InterfaceFontApplier";
import { CapabilitiesProvider } from "./CapabilitiesProvider";
import { ErrorBoundary } from "./ErrorBoundary";
import { GlobalStateProvider } from "./GlobalStateProvider";
import { KitExtras, LayoutProvider, ThemeProvider } from "./kit";
import { ThemeSync } from "./ThemeSync";

function ShowOnMount({ failure }: { failure: string }) {
  useEffect(() => {
    const w = currentWindow();
    void (async () => {
      try {
        if (!(await w.isVisible())) await w.show();
        if (!(await w.isFocused())) await w.setFocus();
      } catch (error) {
        safeLogError(`${failure}${errorDetail(error)}`);
      }
    })();
  }, [failure]);
  return null;
}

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

export function GraphOverlayStack({ children }: { children: ReactNode }) {
  return (
    <OptionsStateProvider>
      <ThemeProvider>
        <CatalogueProvider>{children}</CatalogueProvider>
      </ThemeProvider>
    </OptionsStateProvider>
  );
}
