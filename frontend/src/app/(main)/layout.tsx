import type { ReactNode } from "react";
import { BackgroundApplier } from "../../background/BackgroundApplier";
import { ArtworkThemeProvider } from "../../look/ArtworkThemeProvider";
import { InterfaceFontApplier } from "../../look/InterfaceFontApplier";
import { MainFrame } from "../../frame/MainFrame";
import { MainFrameGate } from "../../frame/MainFrameGate";
import { MainProvidersGate } from "../../frame/MainProvidersGate";

// Every main-window route: the shared providers, the look (artwork theme, interface font and
// background), the start-up gate that waits for it and route requests, then the frame.
export default function MainLayout({ children }: { children: ReactNode }) {
  return (
    <MainProvidersGate>
      <ArtworkThemeProvider>
        <InterfaceFontApplier>
          <BackgroundApplier>
            <MainFrameGate>
              <MainFrame>{children}</MainFrame>
            </MainFrameGate>
          </BackgroundApplier>
        </InterfaceFontApplier>
      </ArtworkThemeProvider>
    </MainProvidersGate>
  );
}
