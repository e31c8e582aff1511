// Outside the shell, "?mock_render_error" makes the page fail to render (the error fallback).
import { shellBridge } from "../bridge/bridge";

export function useSimulatedRenderFailure(): void {
  if (typeof window !== "undefined" && !shellBridge() && new URLSearchParams(location.search).has("mock_render_error"))
    throw new Error("simulated rendering failure");
}
