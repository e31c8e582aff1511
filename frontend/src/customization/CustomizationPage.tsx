"use client";
// The customisation page: the theme, the background (its own section, in its place between the
// theme and the font), the interface font, and the colours, shape and size.
import { useLingui } from "@lingui/react";
import { useEffect } from "react";
import { fontStore } from "../look/fontStore";
import { artworkStore } from "../look/themeStore";
import { shellBridge } from "../shell/bridge/bridge";
import { BackgroundSection } from "./BackgroundSection";
import { ColorsSection } from "./ColorsSection";
import { FontSection } from "./FontSection";
import { ThemeSection } from "./ThemeSection";
import css from "./customization.module.css";

// Outside the shell the simulated back-end learns the font commands before the first call.
let simulatedReady: Promise<void> | null = null;
const customizationReady = (): Promise<void> => {
  if (shellBridge()) return Promise.resolve();
  simulatedReady ??= import("./simulated").then((m) => m.registerCustomizationCommands());
  return simulatedReady;
};

// Marks the moment both preferences are ready, for the page's timing figures.
export const storesReadyMark = "vexa:customization-stores-ready";
function markStoresReady(): () => void {
  const fonts = fontStore().store;
  const themes = artworkStore().store;
  const check = () => {
    if (fonts.getState().status !== "ready" || themes.getState().status !== "ready") return false;
    if (performance.getEntriesByName(storesReadyMark).length === 0) performance.mark(storesReadyMark);
    return true;
  };
  if (check()) return () => {};
  const stops = [fonts.subscribe(() => check() && stopAll()), themes.subscribe(() => check() && stopAll())];
  const stopAll = () => stops.forEach((stop) => stop());
  return stopAll;
}

export function CustomizationPage() {
  useLingui();
  const { start } = artworkStore();
  useEffect(() => {
    start();
    void customizationReady();
  }, [start]);
  useEffect(markStoresReady, []);
  return (
    <div className={css.cards} data-customization-page="">
      <ThemeSection />
      <BackgroundSection />
      <FontSection />
      <ColorsSection />
    </div>
  );
}
