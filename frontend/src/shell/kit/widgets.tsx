"use client";
// Widgets many pages share: the animated number, the fading scroll column and the count badge.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { formatNumber as formatActive } from "../i18n/catalogue";

export const animatedNumberMs = 600;
export const easeOutCubic = (p: number): number => 1 - (1 - p) ** 3;

const reducedMotion = () => typeof matchMedia !== "undefined" && matchMedia("(prefers-reduced-motion: reduce)").matches;

// In the active language's digits and decimal sign, without grouping, like the figures beside it.
export function formatNumber(value: number, format?: (v: number) => string, decimals?: number): string {
  if (format) return format(value);
  if (decimals !== undefined)
    return formatActive(value, {
      minimumFractionDigits: decimals,
      maximumFractionDigits: decimals,
      useGrouping: false,
    });
  return formatActive(Math.round(value), { useGrouping: false });
}

export function AnimatedNumber({
  value,
  format,
  decimals,
  durationMs = animatedNumberMs,
  children,
}: {
  value: number;
  format?: (v: number) => string;
  decimals?: number;
  durationMs?: number;
  children?: ReactNode;
}) {
  const [shown, setShown] = useState(value);
  const from = useRef(value);
  useEffect(() => {
    if (reducedMotion() || from.current === value) {
      from.current = value;
      setShown(value);
      return;
    }
    const start = performance.now();
    const origin = from.current;
    let frame = requestAnimationFrame(function step(now) {
      const p = Math.min(1, (now - start) / durationMs);
      const v = origin + (value - origin) * easeOutCubic(p);
      from.current = v;
      setShown(v);
      if (p < 1) frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [value, durationMs]);
  return (
    <span style={{ fontFamily: "var(--vexa-font-mono)", fontVariantNumeric: "tabular-nums" }}>
      {formatNumber(shown, format, decimals)}
      {children}
    </span>
  );
}

// Fades the top or bottom edge only while there is more content that way.
export function FadingScrollColumn({
  children,
  fade = "2.5rem",
  edges = "both",
  maxHeight,
  bleed,
  style,
}: {
  children: ReactNode;
  fade?: string;
  edges?: "both" | "top" | "bottom";
  maxHeight?: string;
  bleed?: string;
  style?: CSSProperties;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [more, setMore] = useState({ top: false, bottom: false });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const update = () =>
      setMore({ top: el.scrollTop > 1, bottom: el.scrollHeight - el.clientHeight - el.scrollTop > 1 });
    update();
    el.addEventListener("scroll", update, { passive: true });
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(update) : null;
    observer?.observe(el);
    for (const child of Array.from(el.children)) observer?.observe(child);
    return () => {
      el.removeEventListener("scroll", update);
      observer?.disconnect();
    };
  }, [children]);
  const top = more.top && edges !== "bottom" ? fade : "0px";
  const bottom = more.bottom && edges !== "top" ? fade : "0px";
  const mask = `linear-gradient(to bottom, transparent 0, #000 ${top}, #000 calc(100% - ${bottom}), transparent 100%)`;
  return (
    <div
      ref={ref}
      style={{
        overflowY: "auto",
        maxHeight,
        maskImage: mask,
        WebkitMaskImage: mask,
        ...(bleed ? { marginInline: `calc(-1 * ${bleed})`, paddingInline: bleed, scrollbarGutter: "stable" } : {}),
        ...style,
      }}
    >
      {children}
    </div>
  );
}

export function CountBadge({ count, label }: { count: number; label?: string }) {
  if (!(count > 0)) return null;
  return (
    <span
      role={label ? "status" : undefined}
      aria-label={label}
      data-count-badge
      style={{
        minWidth: "1.25rem",
        height: "1.25rem",
        padding: "0 0.3rem",
        boxSizing: "border-box",
        borderRadius: 999,
        background: "var(--mantine-color-red-7)",
        color: "#fff",
        fontSize: 11,
        fontWeight: 700,
        fontVariantNumeric: "tabular-nums",
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
      }}
    >
      {count}
    </span>
  );
}
