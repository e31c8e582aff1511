"use client";
// The dot pattern as a decorative layer: the frame's, behind pages without a picture, and other
// pages' cards. "flicker" animates dot groups in place; "crossfade" fades between two still
// patterns of different seeds. Drawing stops while the layer cannot be seen or should keep still.
import { useEffect, useRef } from "react";
import { useNativeWindowVisible } from "../shell/bridge/nativeVisibility";
import {
  crossfadeEveryMs,
  groupAlphas,
  layoutDots,
  maxPixelRatio,
  maxRedrawsPerSecond,
  paint,
  type Layout,
} from "./dots";
import css from "./background.module.css";

export interface DotPatternProps {
  mode?: "flicker" | "crossfade";
  animated: boolean;
  rate?: number;
  pauseWhenUnfocused?: boolean;
  // Inside a positioned element instead of along the window's left edge.
  embedded?: boolean;
  seed?: number;
}

// Redraws since the page loaded; the layer shows the count and the last redraw's time in ms.
export const drawCounter = { count: 0 };

const reducedMotionQuery = "(prefers-reduced-motion: reduce)";

// The colour an element's `color` resolves to, as rgb.
function resolvedColour(el: Element): [number, number, number] {
  const probe = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
  if (!probe) return [128, 128, 128];
  probe.fillStyle = getComputedStyle(el).color;
  probe.fillRect(0, 0, 1, 1);
  const [r = 128, g = 128, b = 128] = probe.getImageData(0, 0, 1, 1).data;
  return [r, g, b];
}

// Follows the window's focus; when its events cannot be observed, polls with a growing pause.
function watchFocus(onChange: (focused: boolean) => void): () => void {
  try {
    const on = () => onChange(true);
    const off = () => onChange(false);
    addEventListener("focus", on);
    addEventListener("blur", off);
    onChange(document.hasFocus());
    return () => {
      removeEventListener("focus", on);
      removeEventListener("blur", off);
    };
  } catch {
    let delay = 1000;
    let timer: ReturnType<typeof setTimeout>;
    const poll = () => {
      try {
        onChange(document.hasFocus());
      } catch {
        /* still not observable */
      }
      delay = Math.min(delay * 2, 30000);
      timer = setTimeout(poll, delay);
    };
    timer = setTimeout(poll, delay);
    return () => clearTimeout(timer);
  }
}

export function DotPattern({
  mode = "flicker",
  animated,
  rate = 0.5,
  pauseWhenUnfocused = false,
  embedded = false,
  seed = 0,
}: DotPatternProps) {
  const layer = useRef<HTMLDivElement>(null);
  const canvases = useRef<(HTMLCanvasElement | null)[]>([null, null]);
  const nativeVisible = useNativeWindowVisible();
  const settings = useRef({ animated, rate, pauseWhenUnfocused, nativeVisible });
  settings.current = { animated, rate, pauseWhenUnfocused, nativeVisible };
  const wake = useRef<() => void>(() => {});

  useEffect(() => {
    const el = layer.current;
    if (!el) return;
    let layout: Layout | null = null;
    let ratio = 1;
    let colour: [number, number, number] = [128, 128, 128];
    let onScreen = true;
    let focused = true;
    let frame = 0;
    let time = 0;
    let lastTick: number | null = null;
    let lastDraw = -Infinity;
    let front = 0;
    let generation = seed;
    let lastSwap = performance.now();
    const reduced = matchMedia(reducedMotionQuery);

    const draw = (canvas: HTMLCanvasElement, at: Layout, alphas: Float32Array | null) => {
      const ctx = canvas.getContext("2d");
      if (!ctx) return;
      const began = performance.now();
      const image = ctx.createImageData(canvas.width, canvas.height);
      paint(image.data, canvas.width, at, ratio, colour, alphas);
      ctx.putImageData(image, 0, 0);
      drawCounter.count += 1;
      el.dataset.draws = String(drawCounter.count);
      el.dataset.drawMs = (performance.now() - began).toFixed(3);
    };
    // New sizes, colour and dots; the visible canvas drawn at once.
    const rebuild = () => {
      const box = el.getBoundingClientRect();
      ratio = Math.min(devicePixelRatio || 1, maxPixelRatio);
      colour = resolvedColour(el);
      layout = layoutDots(box.width, box.height, generation);
      for (const c of canvases.current) {
        if (!c) continue;
        c.width = Math.max(1, Math.round(box.width * ratio));
        c.height = Math.max(1, Math.round(box.height * ratio));
      }
      const visible = canvases.current[front];
      if (visible) draw(visible, layout, mode === "flicker" && running() ? groupAlphas(layout, time) : null);
    };
    const running = () => {
      const s = settings.current;
      return s.animated && onScreen && s.nativeVisible && !reduced.matches && (!s.pauseWhenUnfocused || focused);
    };
    const tick = (now: number) => {
      frame = 0;
      if (!running() || !layout) {
        lastTick = null;
        return;
      }
      if (lastTick !== null) time += (now - lastTick) * settings.current.rate;
      lastTick = now;
      if (mode === "flicker") {
        if (now - lastDraw >= 1000 / maxRedrawsPerSecond - 1) {
          lastDraw = now;
          draw(canvases.current[0]!, layout, groupAlphas(layout, time));
        }
      } else if (now - lastSwap >= crossfadeEveryMs) {
        lastSwap = now;
        generation += 1;
        const back = 1 - front;
        const next = layoutDots(layout.width, layout.height, generation);
        draw(canvases.current[back]!, next, null);
        layout = next;
        canvases.current[back]!.style.opacity = "1";
        canvases.current[front]!.style.opacity = "0";
        front = back;
      }
      frame = requestAnimationFrame(tick);
    };
    const resume = () => {
      if (frame === 0 && running()) frame = requestAnimationFrame(tick);
    };
    wake.current = resume;

    // The observer's first report comes in the first frame with the size just drawn: only a
    // new size (or pixel ratio) draws again.
    const sizes = new ResizeObserver(() => {
      const box = el.getBoundingClientRect();
      const sameRatio = ratio === Math.min(devicePixelRatio || 1, maxPixelRatio);
      if (layout && sameRatio && layout.width === box.width && layout.height === box.height) return;
      rebuild();
    });
    sizes.observe(el);
    const brand = new MutationObserver(rebuild);
    brand.observe(document.documentElement, { attributes: true, attributeFilter: ["data-brand", "data-theme"] });
    const seen = new IntersectionObserver((entries) => {
      onScreen = entries.some((e) => e.isIntersecting);
      resume();
    });
    seen.observe(el);
    reduced.addEventListener("change", resume);
    const stopFocus = watchFocus((f) => {
      focused = f;
      resume();
    });
    rebuild();
    resume();
    return () => {
      cancelAnimationFrame(frame);
      sizes.disconnect();
      brand.disconnect();
      seen.disconnect();
      reduced.removeEventListener("change", resume);
      stopFocus();
      wake.current = () => {};
    };
  }, [mode, seed]);

  useEffect(() => wake.current(), [animated, rate, pauseWhenUnfocused, nativeVisible]);

  return (
    <div
      ref={layer}
      className={css.dotLayer}
      data-embedded={embedded || undefined}
      data-dot-pattern={mode}
      data-decorative=""
      aria-hidden
    >
      <canvas ref={(c) => void (canvases.current[0] = c)} className={css.dotCanvas} />
      {mode === "crossfade" && (
        <canvas ref={(c) => void (canvases.current[1] = c)} className={css.dotCanvas} style={{ opacity: 0 }} />
      )}
    </div>
  );
}
