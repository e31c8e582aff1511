"use client";
// The frame of every /health page: the page's guide link in the header, then the summary bar
// (the system health with its overall status, the page's own controls, the system uptime), then
// the page. On narrow widths the bar steps through five densities until its content fits.
import { useLingui } from "@lingui/react";
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useNativeWindowVisible } from "../shell/bridge/nativeVisibility";
import { GuideLink } from "../shell/kit/GuideLink";
import { Icon } from "../shell/kit/icons";
import type { GuideKey } from "../shell/navigation/navigation";
import { textOf } from "../shell/kit/texts";
import { useHealth, type OverallHealthStatus } from "./HealthProvider";
import { healthVerdict } from "./model";
import { useSystemState } from "../shell/startup/GlobalStateProvider";
import { bootTimeMs, formatUptime } from "./uptime";
import css from "./health.module.css";

export const densities = 5;

const statusText: Record<OverallHealthStatus, string> = {
  good: "haStatusGood",
  normal: "haStatusNormal",
  bad: "haStatusBad",
};

function Uptime() {
  const { system } = useSystemState();
  const visible = useNativeWindowVisible();
  const boot = bootTimeMs(system);
  const [now, setNow] = useState(() => Date.now());
  useLayoutEffect(() => {
    if (boot === null || !visible) return;
    setNow(Date.now());
    // Ticks on the wall clock's second boundaries, so the seconds advance evenly.
    let timer: ReturnType<typeof setTimeout>;
    const tick = () => {
      setNow(Date.now());
      timer = setTimeout(tick, 1000 - (Date.now() % 1000));
    };
    timer = setTimeout(tick, 1000 - (Date.now() % 1000));
    return () => clearTimeout(timer);
  }, [boot, visible]);
  const text = boot === null ? null : formatUptime(boot, now);
  return (
    // The label may be hidden on dense bars; the title keeps the value's meaning.
    <div className={css.uptime} title={textOf("haSystemUptime")}>
      <span className={css.uptimeLabel}>{textOf("haSystemUptime")}</span>
      <span className={text ? css.uptimeValue : css.uptimeMissing} data-uptime>
        {text ?? textOf("haUptimeNotReported")}
      </span>
    </div>
  );
}

export function HealthAreaLayout({
  article,
  controls,
  children,
}: {
  article: GuideKey;
  controls?: ReactNode;
  children: ReactNode;
}) {
  useLingui();
  const health = useHealth();
  const bar = useRef<HTMLDivElement>(null);
  // Densest first that fits: set on the element itself so a resize settles within one layout.
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const fit = () => {
      for (let d = 0; d < densities; d++) {
        el.dataset.density = String(d);
        if (el.scrollWidth <= el.clientWidth) break;
      }
    };
    fit();
    // A density changes the bar's own height: refitted in the next frame, never inside the
    // observer's delivery (that would be a resize loop).
    let frame = 0;
    const observer =
      typeof ResizeObserver !== "undefined"
        ? new ResizeObserver(() => {
            cancelAnimationFrame(frame);
            frame = requestAnimationFrame(fit);
          })
        : null;
    // The bar for the window's width, its parts for what the page puts in them.
    observer?.observe(el);
    for (const part of Array.from(el.children)) observer?.observe(part);
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, []);
  const status = healthVerdict(health)?.status ?? null;
  return (
    <div className={css.area}>
      <GuideLink article={article} placement="header" />
      <div ref={bar} className={css.summaryBar} data-density="0" data-artwork-surface="card">
        <div className={css.health}>
          <span className={css.healthIcon} data-status={status ?? "none"}>
            <Icon name="health" size={20} />
          </span>
          <span className={css.healthLabel}>{textOf("haSystemHealth")}</span>
          {status && (
            <span className={css.statusTag} data-status={status} data-system-health={status}>
              {textOf(statusText[status])}
            </span>
          )}
        </div>
        <div className={css.controls}>{controls}</div>
        <Uptime />
      </div>
      {children}
    </div>
  );
}
