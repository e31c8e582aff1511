// Places the graph overlay window over its monitor: the window state, the page zoom, the
// window's physical size, then the back-end is told the monitor and, once the resized page has
// been drawn, to show the overlay. The window is still hidden then and a hidden window may draw
// no frame at all, so the wait for the drawing is bounded. Nothing is retried.
import type { AppWindow, Monitor } from "../shell/bridge/platform";
import { errorText } from "../shell/bridge/errors";
import { graphOverlayId, graphOverlayTarget } from "./store";
import { logicalSize, pickMonitor } from "./graphs";

export interface WindowState {
  targetScaleFactor: number;
  monitorDimensions: [number, number] | null;
}

export interface PlacementDeps {
  currentWindow(): AppWindow;
  availableMonitors(): Promise<Monitor[]>;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  devicePixelRatio(): number;
  zoom(): number;
  setZoom(zoom: number): void;
  // Resolves once the page has drawn two animation frames, or after a short wait when no frame
  // comes (a hidden window may draw none).
  drawn(): Promise<void>;
  setState(state: WindowState): void;
  log(line: string): void;
}

export async function placeOverlay(deps: PlacementDeps, selectedMonitor: number): Promise<void> {
  try {
    const window = deps.currentWindow();
    const monitors = await deps.availableMonitors();
    const monitor = pickMonitor(monitors, selectedMonitor);
    if (!monitor) return;
    const monitorIndex = monitors[selectedMonitor] ? selectedMonitor : 0;
    deps.setState({ targetScaleFactor: monitor.scaleFactor, monitorDimensions: logicalSize(monitor) });
    keepZoom(deps, monitor.scaleFactor);
    await window.setSize({ width: monitor.size.width, height: monitor.size.height });
    try {
      await deps.invoke("set_overlay_monitor", { monitor: monitorIndex, target: graphOverlayTarget });
    } catch (error) {
      deps.log(`failed to set graph overlay monitor: ${errorText(error)}`);
      return;
    }
    await deps.drawn();
    try {
      await deps.invoke("external_overlay_show_path", { externalId: graphOverlayId });
    } catch (error) {
      deps.log(`failed to show graph overlay: ${errorText(error)}`);
    }
  } catch (error) {
    deps.log(`failed to initialize graph overlay: ${errorText(error)}`);
  }
}

// Sets the page zoom to scale factor / device pixel ratio when it differs by more than 0.001.
export function keepZoom(
  deps: Pick<PlacementDeps, "devicePixelRatio" | "zoom" | "setZoom">,
  scaleFactor: number,
): void {
  if (scaleFactor <= 0) return;
  const wanted = scaleFactor / deps.devicePixelRatio();
  if (Math.abs(deps.zoom() - wanted) > 0.001) deps.setZoom(wanted);
}
