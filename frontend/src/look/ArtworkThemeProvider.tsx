"use client";
// The theme provider of the main window and the VPN tray: works out the active artwork theme,
// style and lettering, applies them to the document root before the frame is drawn, keeps
// `data-theme` at the style's mode while active, and offers them (with the icon set and the
// charts' status colours) to the pages.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useStore } from "zustand";
import { resolvedTheme, useThemeMode } from "../shell/startup/ThemeSync";
import { IconSetContext } from "../shell/startup/kit";
import { ArtworkContext, type ArtworkValue } from "./context";
import {
  activeLettering,
  activeStyle,
  findBackground,
  findFamily,
  isAvailable,
  nextCatalogueBoundary,
  type Mode,
  type Style,
} from "./catalogue";
import { statusColour, styleProperties } from "./mapping";
import { prepaintedGlobal } from "./prepaint";
import { artworkStore } from "./themeStore";
import { useLookScheme } from "../shell/startup/lookScheme";

// The largest delay a timer takes.
export const maxTimerDelay = 2147483647;

const lightQuery = "(prefers-color-scheme: light)";
function subscribeSystemScheme(notify: () => void) {
  if (typeof matchMedia === "undefined") return () => {};
  const q = matchMedia(lightQuery);
  q.addEventListener("change", notify);
  return () => q.removeEventListener("change", notify);
}

// The standard theme mode with "system" resolved and followed live.
export function useAppearance(): Mode {
  const mode = useThemeMode((s) => s.mode);
  const systemLight = useSyncExternalStore(
    subscribeSystemScheme,
    () => typeof matchMedia !== "undefined" && matchMedia(lightQuery).matches,
    () => false,
  );
  return mode === "system" ? (systemLight ? "light" : "dark") : resolvedTheme(mode);
}

// The time of the season tests: re-read at the next season boundary (a capped, re-armed timer)
// and when the window gains focus or becomes visible after a boundary has passed.
function useSeasonNow(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const boundary = nextCatalogueBoundary(now);
    if (!boundary) return;
    let timer: ReturnType<typeof setTimeout>;
    const arm = () => {
      const delay = boundary.getTime() - Date.now();
      if (delay <= 0) return setNow(new Date());
      timer = setTimeout(arm, Math.min(delay, maxTimerDelay));
    };
    arm();
    const recheck = () => {
      if (document.visibilityState === "visible" && Date.now() >= boundary.getTime()) setNow(new Date());
    };
    addEventListener("focus", recheck);
    document.addEventListener("visibilitychange", recheck);
    return () => {
      clearTimeout(timer);
      removeEventListener("focus", recheck);
      document.removeEventListener("visibilitychange", recheck);
    };
  }, [now]);
  return now;
}

const artworkAttributes = ["data-artwork-style", "data-artwork-language", "data-artwork-lettering"];

// What the head script applied before the first paint (it had no inline value before).
function clearPrepaint(root: HTMLElement): boolean {
  const w = window as unknown as Record<string, string[] | undefined>;
  const names = w[prepaintedGlobal];
  if (!names) return false;
  for (const name of names) root.style.removeProperty(name);
  delete w[prepaintedGlobal];
  return true;
}

// Applies a style to the root; the returned function restores what was there.
export function applyStyle(
  root: HTMLElement,
  backgroundId: string,
  style: Style,
  letteringId: string,
  appearance: () => Mode,
) {
  const family = findFamily(style.family)!;
  const lettering = family.letterings.find((l) => l.id === letteringId) ?? family.letterings[0]!;
  clearPrepaint(root);
  root.setAttribute("data-artwork-style", `${backgroundId}/${style.id}`);
  root.setAttribute("data-artwork-language", family.id);
  root.setAttribute("data-artwork-lettering", lettering.id);
  root.setAttribute("data-theme", style.mode);
  // Read with the family attribute in place, so the fonts behind the lettering are the standard
  // ones and never the user's interface font (its rule leaves a root with a family alone).
  const computed = getComputedStyle(root);
  const properties = styleProperties(style, lettering, (name) => computed.getPropertyValue(name));
  const previous = new Map<string, { value: string; priority: string }>();
  for (const [name, value] of Object.entries(properties)) {
    previous.set(name, { value: root.style.getPropertyValue(name), priority: root.style.getPropertyPriority(name) });
    root.style.setProperty(name, value);
  }
  // Any other change of the mode is reverted while the style is active.
  const observer = new MutationObserver(() => {
    if (root.getAttribute("data-theme") !== style.mode) root.setAttribute("data-theme", style.mode);
  });
  observer.observe(root, { attributes: true, attributeFilter: ["data-theme"] });
  return () => {
    observer.disconnect();
    for (const [name, { value, priority }] of previous) {
      if (value === "") root.style.removeProperty(name);
      else root.style.setProperty(name, value, priority);
    }
    for (const a of artworkAttributes) root.removeAttribute(a);
    root.setAttribute("data-theme", appearance());
  };
}

// Hidden drawing definitions the charts refer to under styles with ink or hatching.
function ChartDefinitions({ style }: { style: Style }) {
  const { ink, hatch } = style.chart;
  if (!ink && !hatch) return null;
  const roughness = ink?.roughness ?? 0.02;
  const wobble = ink?.wobble ?? 1.5;
  const noise = (
    <>
      <feTurbulence type="fractalNoise" baseFrequency={roughness} numOctaves={1} seed={11} result="noise" />
      <feDisplacementMap
        in="SourceGraphic"
        in2="noise"
        scale={wobble}
        xChannelSelector="R"
        yChannelSelector="G"
        result="wobbled"
      />
    </>
  );
  const spacing = hatch?.spacing ?? 4;
  return (
    <svg
      aria-hidden
      width="0"
      height="0"
      style={{ position: "absolute", width: 0, height: 0, overflow: "hidden" }}
      data-artwork-chart-defs=""
    >
      <defs>
        <filter id="artwork-sketch">{noise}</filter>
        <filter id="artwork-ink">
          {noise}
          {ink?.inkOutline && (
            <>
              <feMorphology in="wobbled" operator="dilate" radius={1.25} result="grown" />
              <feFlood floodColor={style.palette.ink} result="inkColour" />
              <feComposite in="inkColour" in2="grown" operator="in" result="outline" />
              <feMerge>
                <feMergeNode in="outline" />
                <feMergeNode in="wobbled" />
              </feMerge>
            </>
          )}
        </filter>
        <pattern
          id="artwork-hatch-lines"
          width={spacing}
          height={spacing}
          patternUnits="userSpaceOnUse"
          patternTransform={`rotate(${hatch?.angle ?? 45})`}
        >
          <line x1={spacing / 2} y1={0} x2={spacing / 2} y2={spacing} stroke="white" strokeWidth={hatch?.width ?? 1} />
        </pattern>
        <mask id="artwork-hatch" maskContentUnits="objectBoundingBox">
          <rect width="1" height="1" fill="url(#artwork-hatch-lines)" />
        </mask>
      </defs>
    </svg>
  );
}

export function ArtworkThemeProvider({ children }: { children: ReactNode }) {
  const { store, start } = artworkStore();
  useEffect(start, [start]);
  const state = useStore(store);
  const appearance = useAppearance();
  const appearanceRef = useRef(appearance);
  appearanceRef.current = appearance;
  const seasonNow = useSeasonNow();

  const chosen = findBackground(state.themeArtworkId);
  const artwork = chosen && isAvailable(chosen, seasonNow) ? chosen : null;
  useEffect(() => {
    if (state.status === "ready" && chosen && !artwork) state.chooseTheme(null);
  }, [state, chosen, artwork]);

  const rememberedStyle = artwork ? state.styleByArtwork[artwork.id] : undefined;
  const style = useMemo(
    () => (artwork ? activeStyle(artwork.id, rememberedStyle, appearance) : null),
    [artwork, rememberedStyle, appearance],
  );
  const family = style ? findFamily(style.family) : null;
  const lettering = family ? activeLettering(family, state.letteringByLanguage[family.id]) : null;

  useLayoutEffect(() => {
    useLookScheme.getState().setArtworkMode(style?.mode ?? null);
    if (!artwork || !style || !lettering) {
      if (clearPrepaint(document.documentElement)) {
        for (const a of artworkAttributes) document.documentElement.removeAttribute(a);
        document.documentElement.setAttribute("data-theme", appearanceRef.current);
      }
      return;
    }
    return applyStyle(document.documentElement, artwork.id, style, lettering.id, () => appearanceRef.current);
  }, [artwork, style, lettering]);
  useEffect(() => () => useLookScheme.getState().setArtworkMode(null), []);

  const value = useMemo<ArtworkValue>(
    () => ({
      status: state.status,
      artwork,
      style,
      lettering,
      appearance,
      startupReady: state.status !== "loading",
      seasonNow,
      iconFamily: family?.iconSet ?? "standard",
      statusColour: (status) => statusColour(style, status),
    }),
    [state.status, artwork, style, lettering, appearance, seasonNow, family],
  );
  return (
    <ArtworkContext.Provider value={value}>
      <IconSetContext.Provider value={value.iconFamily}>
        {style && <ChartDefinitions style={style} />}
        {children}
      </IconSetContext.Provider>
    </ArtworkContext.Provider>
  );
}
