"use client";
// The elements every My PC page is built from: the overview's gauge card, the sidebars'
// temperature dial, status cards with their health card, linear gauge rows, the fact list, the
// utilisation bar card, the device header with its menu and the detail layout.
import { Menu, Popover, UnstyledButton } from "@mantine/core";
import Link from "next/link";
import { useState, type CSSProperties, type ReactNode } from "react";
import type { CardMeta, ComponentCard } from "../health/cards";
import { formatFixed } from "../shell/i18n/format";
import type { HealthResult } from "../health/evaluate";
import type { HealthStatus } from "../health/issues";
import { TickDial } from "../shell/kit/TickDial";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useWidth } from "./charts";
import {
  barGaugeTicks,
  dialFill,
  healthColor,
  healthDot,
  linearGaugeTicks,
  metaArcDegrees,
  toneHues,
  type GaugeTone,
} from "./gauges";
import type { FactRow } from "./facts";
import css from "./myPc.module.css";

export const statusLabel = (s: HealthStatus) =>
  textOf(s === "good" ? "haStatusGood" : s === "normal" ? "haStatusNormal" : "haStatusBad");

const componentIcons = { cpu: "cpu", gpu: "gpu", ram: "memory", storage: "storage", network: "network" } as const;
export const componentIcon = (key: ComponentCard["icon"]) => componentIcons[key];

// A value and its unit as the dials show them: rounded, the unit directly after, or "Unknown".
export function valueText(value: number | null, unit: string, decimals = 0): string {
  if (value === null || !Number.isFinite(value)) return textOf("mpUnknown");
  const n = decimals > 0 ? formatFixed(value, decimals) : String(Math.round(value));
  return unit.startsWith("%") || unit.startsWith("°") ? `${n}${unit}` : `${n} ${unit}`;
}

function metaIcon(label: string): string {
  const by: [string, string][] = [
    ["hcTemperature", "thermometer"],
    ["hcClockSpeed", "clock"],
    ["hcUtilization", "activity"],
    ["hcActivity", "activity"],
    ["hcMemoryUsed", "cpu"],
    ["hcCached", "bolt"],
    ["hcSpeed", "bolt"],
  ];
  return by.find(([name]) => textOf(name) === label)?.[1] ?? "info";
}

// An arc of `span` degrees centred on `centre` (0 at the top, clockwise) at radius r.
export function arcPath(centre: number, span: number, r: number): string {
  if (span <= 0) return "";
  const point = (deg: number) => {
    const rad = (deg * Math.PI) / 180;
    return `${(r * Math.sin(rad)).toFixed(2)} ${(-r * Math.cos(rad)).toFixed(2)}`;
  };
  const from = centre - span / 2;
  const to = centre + span / 2;
  return `M ${point(from)} A ${r} ${r} 0 ${span > 180 ? 1 : 0} 1 ${point(to)}`;
}

function MetaValue({ meta, decimals, side }: { meta: CardMeta; decimals: number; side: "left" | "right" }) {
  return (
    <div className={css.metaValue} data-side={side}>
      <span className={css.metaNumber}>{valueText(meta.value, meta.unit, decimals)}</span>
      <span className={css.metaLabel}>{meta.label}</span>
    </div>
  );
}

function MetaPill({ meta, decimals }: { meta: CardMeta; decimals: number }) {
  return (
    <span className={css.pill} title={meta.label}>
      <Icon name={metaIcon(meta.label)} size={14} />
      <span className={css.metaNumber}>{valueText(meta.value, meta.unit, decimals)}</span>
    </span>
  );
}

// The overview's gauge of one component: the dial of its value with the two meta values as arcs
// on either side.
export function GaugeCard({ card, rightDecimals = 0 }: { card: ComponentCard; rightDecimals?: number }) {
  const color = healthColor[card.health];
  const { left, right } = card.meta;
  const value = valueText(card.value, card.unit);
  // A missing right value counts as its minimum.
  const leftArc = metaArcDegrees(left.value, left.min, left.max);
  const rightArc = metaArcDegrees(right.value, right.min, right.max);
  const style = { "--gauge-color": color } as CSSProperties;
  return (
    <article
      className={css.gaugeCard}
      style={style}
      data-component={card.key}
      data-health={card.health}
      aria-label={`${card.title}: ${card.description}`}
    >
      <div className={css.gaugeInner}>
        <header className={css.gaugeHeader}>
          <span className={css.headerIcon}>
            <Icon name={componentIcon(card.icon)} size={20} />
          </span>
          <span className={css.headerText}>
            <span className={css.cardTitle}>{card.title}</span>
            <span className={css.subtitle}>{card.description}</span>
          </span>
          <span className={css.pills}>
            <MetaPill meta={left} decimals={0} />
            <MetaPill meta={right} decimals={rightDecimals} />
          </span>
        </header>
        <div className={css.gaugeBody}>
          <MetaValue meta={left} decimals={0} side="left" />
          <div className={css.gaugeDial}>
            <svg
              className={css.arcs}
              viewBox="-60 -60 120 120"
              aria-hidden
              data-left-arc={Math.round(leftArc)}
              data-right-arc={Math.round(rightArc)}
            >
              <path d={arcPath(270, 180, 57)} className={css.arcTrack} />
              <path d={arcPath(90, 180, 57)} className={css.arcTrack} />
              <path d={arcPath(270, leftArc, 57)} className={css.arc} />
              <path d={arcPath(90, rightArc, 57)} className={css.arc} />
            </svg>
            <TickDial
              ticks={40}
              sweep={270}
              startAngle={-135}
              fill={dialFill(card.value, card.unit)}
              size={176}
              color={color}
              label={`${card.label}: ${value}`}
            >
              <span className={css.dialValue} data-value="" data-unknown={card.value === null ? "" : undefined}>
                {value}
              </span>
              <span className={css.dialLabel}>{card.label}</span>
            </TickDial>
          </div>
          <MetaValue meta={right} decimals={rightDecimals} side="right" />
        </div>
        <Link href={card.link} className={css.viewMore}>
          {textOf("mpViewMore")}
          <Icon name="chevronRight" size={14} />
        </Link>
      </div>
    </article>
  );
}

// The sidebars' dial: 36 ticks over 230°, the gap at the bottom.
export function TemperatureDial({
  value,
  unit,
  label,
  health,
}: {
  value: number | null;
  unit: string;
  label: string;
  health: HealthStatus;
}) {
  const text = valueText(value, unit);
  return (
    <div className={css.sideDial}>
      <TickDial
        ticks={36}
        sweep={230}
        startAngle={-115}
        fill={dialFill(value, unit)}
        size={184}
        color={healthColor[health]}
        label={`${label}: ${text}`}
      >
        <span className={css.dialValue} data-value="" data-unknown={value === null ? "" : undefined}>
          {text}
        </span>
        <span className={css.dialLabel}>{label}</span>
      </TickDial>
    </div>
  );
}

function HealthCardBody({ result }: { result: HealthResult }) {
  return (
    <div className={css.healthCard} data-health={result.status}>
      <div className={css.healthBadgeRow}>
        <span className={css.badge} data-health={result.status}>
          {statusLabel(result.status)}
        </span>
        <span className={css.healthMessage}>{result.message}</span>
      </div>
      <hr className={css.rule} />
      <ul className={css.details}>
        {result.details.map((d, i) => (
          <li key={i}>
            <span
              className={css.detailDot}
              style={{ background: d.status ? healthDot[d.status] : "var(--vexa-neutral-text-weak)" }}
              aria-hidden
            />
            <span>
              {d.message}
              {d.children && (
                <ul className={css.details}>
                  {d.children.map((c, j) => (
                    <li key={j}>
                      <span className={css.detailDot} style={{ background: healthDot[c.status] }} aria-hidden />
                      <span>{`${c.prefix}: ${c.message}`}</span>
                    </li>
                  ))}
                </ul>
              )}
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}

export interface StatusCardItem {
  label: string;
  content: string;
  health?: HealthStatus;
  result?: HealthResult;
  // Shown in full on hover when the content is cut short.
  full?: string;
}

function StatusCard({ item }: { item: StatusCardItem }) {
  const [open, setOpen] = useState(false);
  const dot = item.health ? (
    <span className={css.statusDot} style={{ background: healthDot[item.health] }} aria-hidden />
  ) : null;
  const content = (
    <span className={css.statusContent} title={item.full}>
      {dot}
      <span className={css.ellipsis}>{item.content}</span>
    </span>
  );
  return (
    <div className={css.statusCard} data-status-card={item.label}>
      <span className={css.statusLabel}>{item.label}</span>
      {item.result ? (
        <Popover opened={open} position="bottom-start" width={320} shadow="md" withinPortal>
          <Popover.Target>
            <UnstyledButton
              className={css.statusTrigger}
              onMouseEnter={() => setOpen(true)}
              onMouseLeave={() => setOpen(false)}
              onFocus={() => setOpen(true)}
              onBlur={() => setOpen(false)}
              aria-label={`${item.label}: ${item.content}. ${item.result.message}`}
            >
              {content}
            </UnstyledButton>
          </Popover.Target>
          <Popover.Dropdown className={css.healthDropdown}>
            <HealthCardBody result={item.result} />
          </Popover.Dropdown>
        </Popover>
      ) : (
        content
      )}
    </div>
  );
}

export function StatusCards({ items }: { items: StatusCardItem[] }) {
  return (
    <div className={css.statusCards}>
      {items.map((item) => (
        <StatusCard key={item.label} item={item} />
      ))}
    </div>
  );
}

const toneColor = (tone: GaugeTone, i: number, count: number): string => {
  const hues = toneHues[tone];
  if (hues) return `hsl(${hues[0] + ((hues[1] - hues[0]) * i) / Math.max(1, count - 1)} 85% 58%)`;
  return tone === "success"
    ? "var(--mantine-color-teal-5)"
    : tone === "danger"
      ? "var(--mantine-color-red-6)"
      : "var(--vexa-neutral-text-weak)";
};

function Ticks({
  count,
  percent,
  tone,
  vertical,
}: {
  count: number;
  percent: number;
  tone: GaugeTone;
  vertical?: boolean;
}) {
  const lit = Math.round((Math.min(100, Math.max(0, percent)) / 100) * count);
  return (
    <span className={vertical ? css.barTicks : css.lineTicks} data-ticks={count} data-lit={lit} aria-hidden>
      {Array.from({ length: count }, (_, i) => (
        <span
          key={i}
          style={i < lit ? { background: toneColor(tone, i, count) } : undefined}
          data-on={i < lit ? "" : undefined}
        />
      ))}
    </span>
  );
}

// A row of label, value and a short bar gauge.
export function LinearGauge({
  label,
  value,
  percent,
  tone,
}: {
  label: string;
  value: string;
  percent: number;
  tone: GaugeTone;
}) {
  const [ref, width] = useWidth<HTMLDivElement>();
  return (
    <div
      className={css.linearGauge}
      role="meter"
      aria-label={`${label}: ${value}`}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(percent)}
      data-tone={tone}
    >
      <span className={css.gaugeLabel}>{label}</span>
      <span className={css.gaugeValue}>{value}</span>
      <div ref={ref} className={css.lineTicksBox}>
        <Ticks count={linearGaugeTicks(width ?? 128)} percent={percent} tone={tone} />
      </div>
    </div>
  );
}

export function FactList({ rows, label }: { rows: FactRow[]; label?: string }) {
  return (
    <dl className={css.factList} aria-label={label}>
      {rows.map((r) => (
        <div key={r.label} className={css.factRow} data-fact={r.label}>
          <dt>{r.label}</dt>
          <dd>{r.value}</dd>
        </div>
      ))}
    </dl>
  );
}

// The main column's utilisation bar: a row of bars across the card, lit up to the percentage.
export function BarCard({
  title,
  percent,
  display,
  tone = "blue",
}: {
  title: string;
  percent: number | null;
  display: string;
  tone?: GaugeTone;
}) {
  const [ref, width] = useWidth<HTMLDivElement>();
  const p = percent ?? 0;
  return (
    <section className={css.card} aria-label={title}>
      <header className={css.barHeader}>
        <h3 className={css.cardTitle}>{title}</h3>
        <span className={css.barValue} data-value="">
          {display}
        </span>
      </header>
      <div
        ref={ref}
        className={css.barBox}
        role="meter"
        aria-label={`${title}: ${display}`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(p)}
      >
        <Ticks count={barGaugeTicks(width)} percent={p} tone={tone} vertical />
      </div>
      <div className={css.barScale} aria-hidden>
        {[0, 25, 50, 75, 100].map((v) => (
          <span key={v}>{`${v}%`}</span>
        ))}
      </div>
    </section>
  );
}

export interface DeviceChoice {
  devices: { name: string; index: number }[];
  selected: string | null;
  onSelect(name: string): void;
}

// The device menu of a component ("GPU", "Storage", "Network").
export function DeviceMenu({ choice, component }: { choice: DeviceChoice; component: string }) {
  const label = textOf("mpChooseDevice", { title: component });
  if (choice.devices.length === 0) return null;
  return (
    <Menu position="bottom-end" shadow="md" withinPortal>
      <Menu.Target>
        <UnstyledButton className={css.deviceButton} aria-label={label}>
          <Icon name="chevronDown" size={16} />
        </UnstyledButton>
      </Menu.Target>
      <Menu.Dropdown>
        {choice.devices.map((d) => (
          <Menu.Item
            key={`${d.index}:${d.name}`}
            onClick={() => choice.onSelect(d.name)}
            rightSection={
              d.name === choice.selected ? <Icon name="check" size={14} label={textOf("mpSelected")} /> : null
            }
            aria-current={d.name === choice.selected ? "true" : undefined}
          >
            {d.name}
          </Menu.Item>
        ))}
      </Menu.Dropdown>
    </Menu>
  );
}

export function DeviceHeader({
  icon,
  title,
  subtitle,
  choice,
}: {
  icon: string;
  title: string;
  subtitle?: string;
  choice?: DeviceChoice & { component: string };
}) {
  return (
    <header className={css.deviceHeader}>
      <span className={css.headerIcon}>
        <Icon name={icon} size={22} />
      </span>
      <span className={css.headerText}>
        <h2 className={css.deviceTitle} title={title}>
          {title}
        </h2>
        {subtitle && <span className={css.subtitle}>{subtitle}</span>}
      </span>
      {choice && <DeviceMenu choice={choice} component={choice.component} />}
    </header>
  );
}

// A sidebar card beside a main column three times as wide; stacked on narrow windows.
export function DetailLayout({ sidebar, children, page }: { sidebar: ReactNode; children: ReactNode; page: string }) {
  return (
    <div className={css.detail} data-my-pc-page={page}>
      <aside className={css.sidebar}>{sidebar}</aside>
      <div className={css.mainColumn}>{children}</div>
    </div>
  );
}
