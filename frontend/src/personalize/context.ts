// The page's store for its components, and the tool panels the three tool categories show.
import { createContext, lazy, useContext, type ComponentType } from "react";
import { useStore } from "zustand";
import type { CategoryId } from "./catalogue";
import type { PersonalizeActions, PersonalizeState, PersonalizeStore } from "./store";

export const PersonalizeContext = createContext<PersonalizeStore | null>(null);

export function usePersonalizeStore(): PersonalizeStore {
  const store = useContext(PersonalizeContext);
  if (!store) throw new Error("usePersonalizeStore must be used within the personalise page");
  return store;
}

export function usePersonalize<T>(select: (s: PersonalizeState) => T): T {
  return useStore(usePersonalizeStore(), select);
}

export function usePersonalizeActions(): PersonalizeActions {
  return useStore(usePersonalizeStore(), (s) => s.actions);
}

// The panels of the tool categories by id, each loaded when its category opens. A panel sets the
// page's restart-needed flag through `usePersonalizeActions().set({ restartNeeded: true })` and
// shows failures with the customise error texts of ./errors.
export const toolPanels: Partial<Record<CategoryId, ComponentType>> = {
  extras: lazy(() => import("./ExtrasPanel")),
  startupApps: lazy(() => import("./StartupPanel")),
  contextMenu: lazy(() => import("./ContextMenuPanel")),
};
