"use client";
// The graph overlay window's provider stack. The window draws plain SVG over the game, so it
// loads no component kit up front: the capability gate's card and the failure fallback come in
// a chunk of their own when one is shown. The window stays hidden until the back-end shows it
// over the game; when its capabilities are missing or unknown it shows itself so the user sees why.
import dynamic from "next/dynamic";
import type { ReactNode } from "react";
import { firstMissing, requirementFor } from "../shell/navigation/navigation";
import { CatalogueProvider } from "../shell/i18n/CatalogueProvider";
import { OptionsStateProvider } from "../shell/options/OptionsStateProvider";
import { InterfaceFontApplier } from "../look/InterfaceFontApplier";
import { CapabilitiesProvider, useCapabilities } from "../shell/startup/CapabilitiesProvider";
import { LoggingBoundary } from "../shell/startup/LoggingBoundary";
import { ShowOnMount } from "../shell/startup/ShowOnMount";

const GateCard = dynamic(() => import("../shell/startup/GraphOverlayViews").then((m) => m.GateCard), { ssr: false });
const FailureView = dynamic(() => import("../shell/startup/GraphOverlayViews").then((m) => m.FailureView), {
  ssr: false,
});

const path = "/graph_overlay";

// Nothing while the capabilities load (the window is hidden then); the gate card and the window
// shown when they failed or one is missing; else the page.
function Gate({ children }: { children: ReactNode }) {
  const { status, capabilities } = useCapabilities();
  const requirement = requirementFor(path);
  if (!requirement) return <>{children}</>;
  if (status === "loading") return null;
  const missing = status === "failed" ? requirement.primary : firstMissing(requirement, capabilities);
  if (!missing) return <>{children}</>;
  return (
    <>
      <ShowOnMount failure="failed to show special window: " />
      <GateCard path={path} />
    </>
  );
}

export function GraphOverlayStack({ children }: { children: ReactNode }) {
  return (
    <OptionsStateProvider>
      <InterfaceFontApplier>
        <CapabilitiesProvider>
          <CatalogueProvider>
            <Gate>
              <LoggingBoundary fallback={<FailureView />}>{children}</LoggingBoundary>
            </Gate>
          </CatalogueProvider>
        </CapabilitiesProvider>
      </InterfaceFontApplier>
    </OptionsStateProvider>
  );
}
