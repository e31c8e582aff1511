"use client";
// The main window's shared providers, outermost first; each inner one may use the outer ones.
import type { ReactNode } from "react";
import { ServiceConnectionProvider } from "../bridge/ServiceConnectionProvider";
import { CatalogueProvider } from "../i18n/CatalogueProvider";
import { OptionsStateProvider } from "../options/OptionsStateProvider";
import { EmailVerificationDialog } from "../../account/EmailVerificationDialog";
import { EmailVerificationProvider } from "../../account/EmailVerificationProvider";
import { HealthProvider } from "../../health/HealthProvider";
import { ActiveGamesProvider, SupportUnreadProvider, UpdateChannelProvider } from "./areaProviders";
import { ErrorDialog, ErrorEventListener } from "../notices/ErrorDialog";
import { Notices } from "../notices/Notices";
import { UpdateChannelAccessProvider } from "../updateChannel/UpdateChannelAccessProvider";
import { CapabilitiesProvider } from "./CapabilitiesProvider";
import { ErrorBoundary } from "./ErrorBoundary";
import { GlobalStateProvider } from "./GlobalStateProvider";
import { KitExtras, LayoutProvider, ThemeProvider } from "./kit";
import { StartupEffects } from "./StartupEffects";
import { ThemeSync } from "./ThemeSync";

export function MainProviders({ children }: { children: ReactNode }) {
  return (
    <>
      <ErrorEventListener />
      <OptionsStateProvider>
        <GlobalStateProvider>
          <ActiveGamesProvider>
            <SupportUnreadProvider>
              <LayoutProvider>
                <CapabilitiesProvider>
                  <ThemeProvider>
                    <ThemeSync broadcast />
                    <KitExtras>
                      <ErrorDialog />
                      <HealthProvider>
                        <StartupEffects>
                          <ErrorBoundary>
                            <CatalogueProvider>
                              <ServiceConnectionProvider>
                                <UpdateChannelProvider>
                                  <EmailVerificationProvider>
                                    <UpdateChannelAccessProvider>
                                      <Notices />
                                      {children}
                                    </UpdateChannelAccessProvider>
                                    <EmailVerificationDialog />
                                  </EmailVerificationProvider>
                                </UpdateChannelProvider>
                              </ServiceConnectionProvider>
                            </CatalogueProvider>
                          </ErrorBoundary>
                        </StartupEffects>
                      </HealthProvider>
                    </KitExtras>
                  </ThemeProvider>
                </CapabilitiesProvider>
              </LayoutProvider>
            </SupportUnreadProvider>
          </ActiveGamesProvider>
        </GlobalStateProvider>
      </OptionsStateProvider>
    </>
  );
}
