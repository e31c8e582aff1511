"use client";
// The graph overlay window's views in the component kit, loaded only when one is shown: the
// capability gate's card and the failure fallback.
import { CapabilityGate } from "../kit/CapabilityGate";
import { Fallback } from "./ErrorBoundary";
import { ThemeProvider } from "./kit";

export function GateCard({ path }: { path: string }) {
  return (
    <ThemeProvider>
      <CapabilityGate path={path} backToHome={false}>
        {null}
      </CapabilityGate>
    </ThemeProvider>
  );
}

export function FailureView() {
  return (
    <ThemeProvider>
      <Fallback />
    </ThemeProvider>
  );
}
