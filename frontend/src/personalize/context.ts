// The page's store for its components.
import { createContext, useContext } from "react";
import { useStore } from "zustand";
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
