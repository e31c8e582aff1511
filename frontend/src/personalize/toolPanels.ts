import { lazy, type ComponentType } from "react";
import type { CategoryId } from "./catalogue";

// The panels of the tool categories by id, each loaded when its category opens. A panel sets the
// page's restart-needed flag through `usePersonalizeActions().set({ restartNeeded: true })` and
// shows failures with the customise error texts of ./errors.
export const toolPanels: Partial<Record<CategoryId, ComponentType>> = {
  extras: lazy(() => import("./ExtrasPanel")),
  startupApps: lazy(() => import("./StartupPanel")),
  contextMenu: lazy(() => import("./ContextMenuPanel")),
};
