"use client";
// The main window's shared providers, outermost first; each inner one may use the outer ones.
import type { ReactNode } from "react";
import { ServiceConnectionProvider } from "../shell/bridge/ServiceConnectionProvider";
import { CatalogueProvider } from "../shell/i18n/CatalogueProvider";
import { OptionsStateProvider } from "../shell/options/OptionsStateProvider";
import { EmailVerificationDialog } from "../account/EmailVerificationDialog";
import { EmailVerificationProvider } from "../account/EmailVerificationProvider";
import { HealthProvider } from "../health/HealthProvider";
import { ActiveGamesProvider, SupportUnreadProvider, UpdateChannelProvider } from "./areaProviders";
import { ErrorDialog, ErrorEventListener } from "../shell/notices/ErrorDialog";
import { Notices } from "../shell/notices/Notices";
import { UpdateChannelAccessProvider } from "../shell/updateChannel/UpdateChannelAccessProvider";
import { CapabilitiesProvider } from "../shell/startup/CapabilitiesProvider";
import { ErrorBoundary } from "../shell/startup/ErrorBoundary";
import { GlobalStateProvider } from "../shell/startup/GlobalStateProvider";
import { KitExtras, LayoutProvider, ThemeProvider } from "../shell/startup/kit";
import { StartupEffects } from "./StartupEffects";
import { ThemeSync } from "../shell/startup/ThemeSync";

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
