"use client";
// The frame of every main-window page: title bar, banners, sidebar (an overlay panel behind a
// menu button at 1024 px or less), header, and a content column with the capability notice and
// the page inside the route capability gate. Paths without a page show the not-found page.
// The capture hotkey's context surrounds every page. Slots of other areas (health-action runs,
// mismatch and post-optimisation dialogs, background layers) are filled by those areas.
import { useMediaQuery } from "@mantine/hooks";
import { usePathname } from "next/navigation";
import { useEffect, useState, type ReactNode } from "react";
import { safeLogError } from "../shell/bridge/errors";
import { CaptureHotkeyProvider, useActiveGames, useBackground } from "./areaProviders";
import { BackgroundLayers } from "../background/BackgroundLayers";
import { ActionRunsSubscription } from "../health/actions/registry";
import { OptimizerFrameDialogs } from "./OptimizerDialogs";
import { useCapabilities } from "../shell/startup/CapabilitiesProvider";
import { NotFoundPage } from "../shell/startup/NotFoundPage";
import { Banner } from "./Banner";
import { BreadcrumbProvider } from "../shell/navigation/BreadcrumbProvider";
import { CapabilityGate, CapabilityNotice } from "../shell/kit/CapabilityGate";
import { Header } from "./Header";
import { isMainRoute, normalisePath } from "../shell/navigation/navigation";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";
import { startWindowsUpdateChecks, useWindowsUpdateArea } from "../shell/stores/windowsUpdate";
import css from "./frame.module.css";

function BackgroundWindowsUpdateCheck() {
  const { platform } = useCapabilities();
  const { anyRunning } = useActiveGames();
  useEffect(() => {
    if (platform !== "windows" || anyRunning) return;
    return startWindowsUpdateChecks(() => useWindowsUpdateArea.getState(), safeLogError);
  }, [platform, anyRunning]);
  return null;
}

export function MainFrame({ children }: { children: ReactNode }) {
  const path = normalisePath(usePathname() ?? "/");
  const narrow = useMediaQuery("(max-width: 1024px)") ?? false;
  const [menuOpen, setMenuOpen] = useState(false);
  const { imageShown } = useBackground();
  useEffect(() => setMenuOpen(false), [path, narrow]);
  if (!isMainRoute(path)) return <NotFoundPage />;
  return (
    <CaptureHotkeyProvider>
      <BreadcrumbProvider>
        <TitleBar />
        <Banner />
        <BackgroundWindowsUpdateCheck />
        <ActionRunsSubscription />
        <OptimizerFrameDialogs />
        <BackgroundLayers />
        {(!narrow || menuOpen) && (
          <Sidebar overlay={narrow} onNavigate={narrow ? () => setMenuOpen(false) : undefined} />
        )}
        <main
          className={`${narrow ? css.contentNarrow : css.content}${imageShown ? " vexa-translucent-surfaces" : ""}`}
        >
          <Header menu={narrow ? { open: menuOpen, toggle: () => setMenuOpen((o) => !o) } : null} />
          <div className={css.column}>
            <CapabilityNotice />
            <CapabilityGate path={path} backToHome>
              {children}
            </CapabilityGate>
          </div>
        </main>
      </BreadcrumbProvider>
    </CaptureHotkeyProvider>
  );
}
