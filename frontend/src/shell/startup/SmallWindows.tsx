"use client";
// The provider stacks of the small windows; each is shown and focused when it mounts.
import { Center, Loader, Stack, Text as KitText, Title } from "@mantine/core";
import { useEffect, type ReactNode } from "react";
import { errorDetail, safeLogError } from "../bridge/errors";
import { currentWindow } from "../bridge/platform";
import { CatalogueProvider } from "../i18n/CatalogueProvider";
import { OptionsStateProvider } from "../options/OptionsStateProvider";
import type { CapabilityName } from "../../contract/capabilities";
import { ArtworkProvider, InterfaceFontProvider } from "./areaProviders";
import { CapabilitiesProvider, useCapabilities } from "./CapabilitiesProvider";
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

// The capability gate of a window without "Back to Home"; the frame's gate is the page frame's.
function CapabilityGate({ required, children }: { required: CapabilityName[]; children: ReactNode }) {
  const { status, capabilities, retry } = useCapabilities();
  if (status === "loading")
    return (
      <Center h="100vh">
        <Loader aria-label="Loading platform capabilities" />
      </Center>
    );
  const missing = required.find((name) => !capabilities[name]);
  if (status === "ready" && !missing) return <>{children}</>;
  return (
    <Center h="100vh">
      <Stack align="center" gap="xs">
        <Title order={3}>{status === "failed" ? "Could not determine platform support" : `${missing} unavailable`}</Title>
        {status === "failed" && (
          <KitText onClick={retry}>VEXA could not load platform capabilities. Retry before using system-dependent features.</KitText>
        )}
      </Stack>
    </Center>
  );
}

export function VpnTrayStack({ children }: { children: ReactNode }) {
  return (
    <LayoutProvider>
      <ThemeProvider>
        <ThemeSync broadcast={false} />
        <KitExtras>
          <CapabilitiesProvider>
            <ShowOnMount failure="failed to show special window: " />
            <CapabilityGate required={["tray", "vpn", "serviceIpc", "latencyMonitor"]}>
              <OptionsStateProvider>
                <GlobalStateProvider>
                  <ArtworkProvider>
                    <InterfaceFontProvider>
                      <ErrorBoundary>
                        <CatalogueProvider>{children}</CatalogueProvider>
                      </ErrorBoundary>
                    </InterfaceFontProvider>
                  </ArtworkProvider>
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
          <InterfaceFontProvider>
            <KitExtras>
              <ShowOnMount failure="failed to show PiP tray: " />
              <ErrorBoundary>
                <CatalogueProvider>{children}</CatalogueProvider>
              </ErrorBoundary>
            </KitExtras>
          </InterfaceFontProvider>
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
