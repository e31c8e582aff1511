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
import { CapabilitiesProvider, useCapabilities } from "./CapabilitiesProvider";
import { firstMissing, requirementFor } from "../frame/navigation";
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

// The graph overlay window stays hidden until the back-end shows it over the game; when its
// capabilities are missing or unknown it shows itself so the user sees why.
function ShowWhenGated({ path }: { path: string }) {
  const { status, capabilities } = useCapabilities();
  const requirement = requirementFor(path);
  const gated = status === "failed" || (status === "ready" && requirement !== null && firstMissing(requirement, capabilities) !== null);
  return gated ? <ShowOnMount failure="failed to show special window: " /> : null;
}

export function GraphOverlayStack({ children }: { children: ReactNode }) {
  return (
    <OptionsStateProvider>
      <ThemeProvider>
        <InterfaceFontApplier>
          <CapabilitiesProvider>
            <ShowWhenGated path="/graph_overlay" />
            <CatalogueProvider>
              <CapabilityGate path="/graph_overlay" backToHome={false}>
                <ErrorBoundary>{children}</ErrorBoundary>
              </CapabilityGate>
            </CatalogueProvider>
          </CapabilitiesProvider>
        </InterfaceFontApplier>
      </ThemeProvider>
    </OptionsStateProvider>
  );
}
