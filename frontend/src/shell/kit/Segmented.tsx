"use client";
// A segmented choice in the interface kit's own segmented-control styles, without the kit's measured
// indicator: the indicator sits in the active segment from the first frame (no layout is read and
// nothing renders again when it mounts), and a change glides it from the segment left to the one
// chosen, for as long as the labels' own transitions last (not at all when motion is off). The
// segments are no stacking contexts, so every label stays above the gliding indicator.
import { SegmentedControl, useMantineTheme } from "@mantine/core";
import { useId, useLayoutEffect, useRef, type CSSProperties, type ReactNode } from "react";

const classes = SegmentedControl.classes as Record<
  "root" | "indicator" | "control" | "input" | "label" | "innerLabel",
  string
>;
const cls = (part: keyof typeof classes) => `${classes[part]} mantine-SegmentedControl-${part}`;

export interface SegmentedProps {
  value: string;
  onChange(value: string): void;
  data: readonly { value: string; label: ReactNode }[];
  size?: "xs" | "sm" | "md";
  radius?: "xs" | "sm" | "md" | "lg" | "xl";
  className?: string;
  disabled?: boolean;
  "aria-label"?: string;
  "aria-labelledby"?: string;
  "aria-describedby"?: string;
}

// Seconds or milliseconds of a computed duration ("0.2s", "200ms") in milliseconds.
export const durationMs = (text: string) => {
  const first = text.split(",")[0]!.trim();
  const n = parseFloat(first);
  if (!Number.isFinite(n)) return 0;
  return first.endsWith("ms") ? n : n * 1000;
};

export function Segmented({
  value,
  onChange,
  data,
  size = "xs",
  radius,
  className,
  disabled,
  ...aria
}: SegmentedProps) {
  const theme = useMantineTheme();
  const name = useId();
  const root = useRef<HTMLDivElement>(null);
  const shown = useRef(value);

  // Only a change after the first frame moves the indicator's look.
  useLayoutEffect(() => {
    const before = shown.current;
    shown.current = value;
    const el = root.current;
    if (!el || before === value) return;
    const from = el.querySelector<HTMLElement>(`label[data-value="${CSS.escape(before)}"]`);
    const to = el.querySelector<HTMLElement>(`label[data-value="${CSS.escape(value)}"]`);
    const indicator = el.querySelector<HTMLElement>("[data-segment-indicator]");
    if (!from || !to || !indicator || typeof indicator.animate !== "function") return;
    const duration = durationMs(getComputedStyle(to).transitionDuration);
    if (duration <= 0) return;
    const a = from.getBoundingClientRect();
    const b = to.getBoundingClientRect();
    indicator.animate(
      [
        {
          left: `${a.left - b.left}px`,
          right: `${b.right - a.right}px`,
          top: `${a.top - b.top}px`,
          bottom: `${b.bottom - a.bottom}px`,
        },
        { left: "0px", right: "0px", top: "0px", bottom: "0px" },
      ],
      { duration, easing: "ease" },
    );
  }, [value]);

  const vars = {
    "--sc-shadow": "var(--mantine-shadow-xs)",
    "--sc-padding": `var(--sc-padding-${size})`,
    "--sc-font-size": `var(--mantine-font-size-${size})`,
    ...(radius ? { "--sc-radius": `var(--mantine-radius-${radius})` } : {}),
  } as CSSProperties;
  return (
    <div
      ref={root}
      className={className ? `${className} ${cls("root")}` : cls("root")}
      data-size={size}
      data-with-items-borders="true"
      data-initialized=""
      data-disabled={disabled || undefined}
      role="radiogroup"
      style={{ ...vars, isolation: "isolate" }}
      {...aria}
    >
      {data.map((item) => {
        const active = item.value === value;
        const id = `${name}-${item.value}`;
        return (
          <div key={item.value} className={cls("control")} data-active={active || undefined} style={{ zIndex: "auto" }}>
            {active && <span className={cls("indicator")} data-segment-indicator="" style={{ inset: 0 }} />}
            <input
              className={cls("input")}
              data-focus-ring={theme.focusRing}
              type="radio"
              name={name}
              value={item.value}
              id={id}
              checked={active}
              disabled={disabled}
              onChange={() => onChange(item.value)}
            />
            <label
              className={cls("label")}
              htmlFor={id}
              data-value={item.value}
              data-active={(active && !disabled) || undefined}
              data-disabled={disabled || undefined}
            >
              <span className={cls("innerLabel")}>{item.label}</span>
            </label>
          </div>
        );
      })}
    </div>
  );
}
