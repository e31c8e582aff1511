"use client";
// "/my-pc": the summary strip, the gauge cards of CPU, GPU, RAM and storage and the network card
// with its live speeds and utilisation chart. Every value is the health model's reading of the
// latest snapshot.
import { useLingui } from "@lingui/react";
import Link from "next/link";
import { pickAdapter, type Snapshot } from "../health/evaluate";
import { useHealth } from "../health/HealthProvider";
import type { HealthStatus } from "../health/issues";
import { healthVerdict } from "../health/model";
import { AnimatedNumber } from "../shell/kit/widgets";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useSimulatedRenderFailure } from "../shell/startup/simulatedFailure";
import { useSystemState } from "../shell/startup/GlobalStateProvider";
import { dataColor, UtilizationMiniChart } from "./charts";
import { DeviceMenu, GaugeCard, statusLabel, valueText } from "./elements";
import { fixed } from "./gauges";
import { buildSeries } from "./series";
import css from "./myPc.module.css";

export const mbpsText = (v: number | null) => `${fixed(v ?? 0, 2)} Mbps`;

function SummaryStrip({ health }: { health: ReturnType<typeof useHealth> }) {
  // The verdict Home and the health area show; none until there is a reading.
  const worst = healthVerdict(health)?.status ?? null;
  const { metrics } = health;
  const cpu = metrics.cpu;
  const items: [string, string, HealthStatus | null][] = [
    [textOf("mpOverallHealth"), worst ? statusLabel(worst) : textOf("mpUnknown"), worst],
    [textOf("mpCpuTemp"), valueText(cpu.value, cpu.unit), null],
    [textOf("mpRamUsed"), `${Math.round(metrics.ram.value ?? 0)}%`, null],
    [textOf("hcDownload"), mbpsText(metrics.network.meta.left.value), null],
  ];
  return (
    <dl className={css.strip}>
      {items.map(([label, value, status]) => (
        <div key={label} className={css.stripItem} data-strip={label} data-health={status ?? undefined}>
          <dt>{label}</dt>
          <dd>
            {status && <span className={css.statusDot} data-health={status} aria-hidden />}
            {value}
          </dd>
        </div>
      ))}
    </dl>
  );
}

function Speed({
  value,
  color,
  label,
  arrow,
}: {
  value: number;
  color: string;
  label: string;
  arrow: "arrowDown" | "arrowUp";
}) {
  const v = Math.max(0, value);
  const decimals = fixed(v, 2).split(/[.,]/)[1] ?? "00";
  return (
    <div className={css.speed} aria-label={`${label}: ${mbpsText(v)}`} role="group">
      <span className={css.speedLabel}>
        <span className={css.mark} style={{ background: dataColor(color) }} aria-hidden />
        <Icon name={arrow} size={14} />
        {label}
      </span>
      <span className={css.speedValue} aria-hidden data-value="">
        <AnimatedNumber value={Math.floor(v)} />
        <span>{`.${decimals}`}</span>
        <span className={css.speedUnit}>Mbps</span>
      </span>
    </div>
  );
}

function NetworkCard() {
  const health = useHealth();
  const { system } = useSystemState();
  const card = health.metrics.network;
  const snapshot = system as Snapshot | null;
  const adapter = snapshot ? pickAdapter(snapshot.network_adapters ?? [], health.selectedNetworkAdapter) : null;
  const points = adapter
    ? buildSeries({ Utilization: adapter.utilization_history }, snapshot?.history_timestamps_ms, Date.now())
    : [];
  const [first, second] = health.healthToSeriesColors[card.health];
  const choice = {
    devices: health.networkAdapters,
    selected: adapter?.name ?? null,
    onSelect: health.setSelectedNetworkAdapter,
  };
  const down = card.meta.left.value ?? 0;
  const up = card.meta.right.value ?? 0;
  const title = textOf("hcNetworkTitle");
  return (
    <article
      className={css.networkCard}
      data-component="network"
      data-health={card.health}
      aria-label={`${title}: ${card.description}`}
    >
      <div className={css.networkInner}>
        <header className={css.networkHeader}>
          <span className={css.headerIcon}>
            <Icon name="network" size={20} />
          </span>
          <span className={css.headerText}>
            <span className={css.cardTitle}>{title}</span>
            <span className={css.subtitle} data-adapter="">
              {card.description}
            </span>
          </span>
          <span className={css.compactRow}>
            <span className={css.pill}>
              <Icon name="arrowDown" size={14} />
              {mbpsText(down)}
            </span>
            <span className={css.pill}>
              <Icon name="arrowUp" size={14} />
              {mbpsText(up)}
            </span>
            {/* Only one of the two "View more" links is shown at a time. */}
            <Link href="/my-pc/network" className={css.viewMore}>
              {textOf("mpViewMore")}
            </Link>
          </span>
          <DeviceMenu choice={choice} component={title} />
        </header>
        <div className={css.networkBody}>
          <div className={css.speeds}>
            <Speed value={down} color={first} label={textOf("hcDownload")} arrow="arrowDown" />
            <Speed value={up} color={second} label={textOf("hcUpload")} arrow="arrowUp" />
            <Link href="/my-pc/network" className={css.viewMore}>
              {textOf("mpViewMore")}
              <Icon name="chevronRight" size={14} />
            </Link>
          </div>
          <UtilizationMiniChart
            points={points}
            color={first}
            label={`${textOf("hcUtilization")}: ${card.description}`}
          />
        </div>
      </div>
    </article>
  );
}

export function OverviewPage() {
  useLingui();
  useSimulatedRenderFailure();
  const health = useHealth();
  const { metrics, ready } = health;
  return (
    <div className={css.overview} data-my-pc-page="overview" data-ready={ready ? "" : undefined}>
      <SummaryStrip health={health} />
      <div className={css.gaugeGrid}>
        {(["cpu", "gpu", "ram", "storage"] as const).map((key) => (
          <GaugeCard key={key} card={metrics[key]} rightDecimals={key === "cpu" ? 2 : 0} />
        ))}
      </div>
      <NetworkCard />
    </div>
  );
}
