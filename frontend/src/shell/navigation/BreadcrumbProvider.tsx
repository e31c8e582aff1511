"use client";
// Breadcrumb state of the main frame: extra crumbs and an override of the last computed crumb,
// set by pages for their in-page sub-views; and the header's guide slot, where a page renders
// its guide link.
import { createContext, useContext, useState, type Dispatch, type ReactNode, type SetStateAction } from "react";
import { createPortal } from "react-dom";
import type { Crumb } from "./navigation";

interface BreadcrumbState {
  extraCrumbs: Crumb[];
  setExtraCrumbs: Dispatch<SetStateAction<Crumb[]>>;
  currentCrumbOverride: Crumb | null;
  setCurrentCrumbOverride: Dispatch<SetStateAction<Crumb | null>>;
  guideSlot: HTMLElement | null;
  setGuideSlot: (el: HTMLElement | null) => void;
}

const Context = createContext<BreadcrumbState | null>(null);

export function BreadcrumbProvider({ children }: { children: ReactNode }) {
  const [extraCrumbs, setExtraCrumbs] = useState<Crumb[]>([]);
  const [currentCrumbOverride, setCurrentCrumbOverride] = useState<Crumb | null>(null);
  const [guideSlot, setGuideSlot] = useState<HTMLElement | null>(null);
  return (
    <Context.Provider
      value={{ extraCrumbs, setExtraCrumbs, currentCrumbOverride, setCurrentCrumbOverride, guideSlot, setGuideSlot }}
    >
      {children}
    </Context.Provider>
  );
}

function useState_(hook: string): BreadcrumbState {
  const value = useContext(Context);
  if (!value) throw new Error(`${hook} must be used within a BreadcrumbProvider`);
  return value;
}

export function useExtraBreadcrumbs(): [Crumb[], Dispatch<SetStateAction<Crumb[]>>] {
  const s = useState_("useExtraBreadcrumbs");
  return [s.extraCrumbs, s.setExtraCrumbs];
}

export function useCurrentCrumbOverride(): [Crumb | null, Dispatch<SetStateAction<Crumb | null>>] {
  const s = useState_("useCurrentCrumbOverride");
  return [s.currentCrumbOverride, s.setCurrentCrumbOverride];
}

export function useGuideSlotRef(): (el: HTMLElement | null) => void {
  return useState_("useGuideSlot").setGuideSlot;
}

// Renders its children into the header's guide slot.
export function HeaderGuide({ children }: { children: ReactNode }) {
  const slot = useState_("useGuideSlot").guideSlot;
  return slot ? createPortal(children, slot) : null;
}
