"use client";
// The detail pages "/my-pc/cpu", "/gpu", "/ram", "/storage" and "/network": one component each,
// a sidebar of dial, status cards, gauges and hardware facts beside the live charts.
import { useLingui } from "@lingui/react";
import type { ReactNode } from "react";
import type { ComponentCard } from "../health/cards";
import { pickAdapter, pickDisk, pickGpu, type Snapshot } from "../health/evaluate";
import { useHealth, type HealthContextValue } from "../health/HealthProvider";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useOptionValues } from "../shell/options/OptionsStateProvider";
import { useSimulatedRenderFailure } from "../shell/startup/simulatedFailure";
import { useSystemState } from "../shell/startup/GlobalStateProvider";
import { dataColor, LiveChart, type SeriesDefinition } from "./charts";
import {
  BarCard,
  DetailLayout,
  DeviceHeader,
  LinearGauge,
  FactList,
  StatusCards,
  TemperatureDial,
  componentIcon,
  statusLabel,
  valueText,
  type StatusCardItem,
} from "./elements";
import {
  capacityBar,
  clockPercent,
  cpuClockTone,
  fixed,
  gpuGaugeTone,
  liveSpeed,
  ramCachedTone,
  storageActivityTone,
} from "./gauges";
import { buildSeries } from "./series";
import { cpuFactRows, fanSpeeds, gpuFactRows, networkFactRows, ramFactRows, storageFactRows } from "./facts";
import css from "./myPc.module.css";

function usePageData() {
  useSimulatedRenderFailure();
  const health = useHealth();
  const { system } = useSystemState();
  const { temperatureUnit } = useOptionValues("temperatureUnit");
  const unit = temperatureUnit === "f" ? ("f" as const) : ("c" as const);
  return { health, snapshot: system as Snapshot | null, unit, degrees: unit === "f" ? "°F" : "°C" };
}

const overallStatus = (card: ComponentCard, label = "mpOverallStatus"): StatusCardItem => ({
  label: textOf(label),
  content: statusLabel(card.health),
  health: card.health,
  result: card.healthResult,
});

const percentText = (v: number | null) => `${Math.round(v ?? 0)}%`;

function Sidebar({ children }: { children: ReactNode }) {
  return <div className={css.sidebarCard}>{children}</div>;
}

function usageSeries(
  health: HealthContextValue,
  card: ComponentCard,
  extra: SeriesDefinition[] = [],
): SeriesDefinition[] {
  const [first] = health.healthToSeriesColors[card.health];
  return [{ key: "Utilization", name: textOf("hcUtilization"), color: first, unit: "%" }, ...extra];
}

function temperatureSeries(health: HealthContextValue, card: ComponentCard, degrees: string): SeriesDefinition {
  const [, second] = health.healthToSeriesColors[card.health];
  return { key: "Temperature", name: textOf("hcTemperature"), color: second, unit: degrees, rightAxis: true };
}

export function CpuPage() {
  useLingui();
  const { health, snapshot, unit, degrees } = usePageData();
  const card = health.metrics.cpu;
  if (!card) return null;
  const cpu = snapshot?.cpu ?? {};
  const clock = card.meta.right.value;
  const clockShare = clockPercent(clock, card.meta.right.max);
  const driver = health.hardwareSpecs?.cpu.driverVersion ?? textOf("hsNotAvailable");
  const points = buildSeries(
    { Utilization: cpu.load_history, Temperature: cpu.temperature_history },
    snapshot?.history_timestamps_ms,
    Date.now(),
    { temperatures: ["Temperature"], unit },
  );
  return (
    <DetailLayout
      page="cpu"
      sidebar={
        <Sidebar>
          <DeviceHeader icon="cpu" title={card.description} />
          <TemperatureDial value={card.value} unit={card.unit} label={textOf("hcTemperature")} health={card.health} />
          <StatusCards
            items={[
              overallStatus(card, "mpOverallStatusCpu"),
              { label: textOf("mpDriverVersion"), content: driver, full: driver },
            ]}
          />
          <LinearGauge
            label={textOf("mpClockSpeed")}
            value={clock === null ? textOf("mpUnknown") : `${fixed(clock, 1)} GHz`}
            percent={clockShare}
            tone={cpuClockTone(clockShare)}
          />
          <FactList rows={cpuFactRows(cpu, health.hardwareSpecs?.cpu)} />
        </Sidebar>
      }
    >
      <BarCard
        title={textOf("hcUtilization")}
        percent={card.meta.left.value}
        display={percentText(card.meta.left.value)}
      />
      <LiveChart series={usageSeries(health, card, [temperatureSeries(health, card, degrees)])} points={points} />
    </DetailLayout>
  );
}

export function GpuPage() {
  useLingui();
  const { health, snapshot, unit, degrees } = usePageData();
  const card = health.metrics.gpu;
  if (!card) return null;
  const gpu = snapshot ? pickGpu(snapshot.gpus ?? [], health.selectedGpuDevice) : null;
  const clock = typeof gpu?.clock?.core === "number" ? gpu.clock.core / 1000 : null;
  const clockShare = clockPercent(clock, health.hardwareSpecs?.gpu?.maxClockSpeed ?? 2.5);
  const memory = card.meta.right.value;
  const driver = health.hardwareSpecs?.gpu?.driverVersion ?? textOf("hsNotAvailable");
  const fans = gpu ? fanSpeeds(gpu) : [];
  const points = buildSeries(
    { Utilization: gpu?.load_history, Temperature: gpu?.temperature_history },
    snapshot?.history_timestamps_ms,
    Date.now(),
    { temperatures: ["Temperature"], unit },
  );
  const title = gpu?.short_name || gpu?.name || card.description;
  return (
    <DetailLayout
      page="gpu"
      sidebar={
        <Sidebar>
          <DeviceHeader
            icon="cpu"
            title={title}
            choice={{
              component: textOf("hcGpuTitle"),
              devices: health.gpuDevices,
              selected: gpu?.name ?? null,
              onSelect: health.setSelectedGpuDevice,
            }}
          />
          <TemperatureDial value={card.value} unit={card.unit} label={textOf("hcTemperature")} health={card.health} />
          <StatusCards
            items={[
              overallStatus(card, "mpOverallStatusCpu"),
              { label: textOf("mpDriverVersion"), content: driver, full: driver },
            ]}
          />
          <LinearGauge
            label={textOf("mpClockSpeed")}
            value={clock === null ? textOf("mpUnknown") : `${fixed(clock, 1)} GHz`}
            percent={clockShare}
            tone={gpuGaugeTone(clockShare)}
          />
          <LinearGauge
            label={textOf("mpMemoryUsage")}
            value={percentText(memory)}
            percent={memory ?? 0}
            tone={gpuGaugeTone(memory ?? 0)}
          />
          {fans.length > 0 && (
            <section className={css.fans} aria-label={textOf("mpFanSpeeds")}>
              <h3 className={css.sectionTitle}>{textOf("mpFanSpeeds")}</h3>
              <div className={css.fanTiles}>
                {fans.map((speed, i) => (
                  <div key={i} className={css.fanTile}>
                    <span className={css.metaLabel}>{textOf("mpFan", { n: i + 1 })}</span>
                    <span className={css.metaNumber}>{speed}</span>
                  </div>
                ))}
              </div>
            </section>
          )}
          {gpu && <FactList rows={gpuFactRows(gpu, health.hardwareSpecs?.gpu ?? null, unit)} />}
        </Sidebar>
      }
    >
      <BarCard
        title={textOf("hcUtilization")}
        percent={card.meta.left.value}
        display={percentText(card.meta.left.value)}
      />
      <LiveChart series={usageSeries(health, card, [temperatureSeries(health, card, degrees)])} points={points} />
    </DetailLayout>
  );
}

export function RamPage() {
  useLingui();
  const { health, snapshot, unit } = usePageData();
  const card = health.metrics.ram;
  if (!card) return null;
  const ram = snapshot?.ram ?? {};
  const overclock = ram.overclock_detected === true;
  const cached = card.meta.left.value;
  const points = buildSeries({ Utilization: ram.load_history }, snapshot?.history_timestamps_ms, Date.now());
  return (
    <DetailLayout
      page="ram"
      sidebar={
        <Sidebar>
          <DeviceHeader icon="memory" title={card.description || textOf("hcRamTitle")} />
          <TemperatureDial
            value={card.value}
            unit="%"
            label={card.label || textOf("hcUtilization")}
            health={card.health}
          />
          <StatusCards
            items={[
              overallStatus(card),
              overclock
                ? { label: textOf("mpOverclock"), content: textOf("mpDetected"), health: "normal" }
                : { label: textOf("mpStandard"), content: textOf("mpNoOc"), health: "good" },
            ]}
          />
          <LinearGauge
            label={textOf("hcCached")}
            value={percentText(cached)}
            percent={cached ?? 0}
            tone={ramCachedTone(cached ?? 0)}
          />
          <FactList rows={ramFactRows(ram, health.hardwareSpecs?.ram, unit)} />
        </Sidebar>
      }
    >
      <BarCard title={textOf("hcUtilization")} percent={card.value} display={percentText(card.value)} />
      <LiveChart series={usageSeries(health, card)} points={points} />
    </DetailLayout>
  );
}

export function StoragePage() {
  useLingui();
  const { health, snapshot, unit } = usePageData();
  const card = health.metrics.storage;
  if (!card) return null;
  const disk = snapshot ? pickDisk(snapshot.disks ?? [], health.selectedStorageDevice) : null;
  const activity = card.meta.left.value;
  const bar = capacityBar(disk?.capacity, disk?.used_capacity, card.value);
  const [first] = health.healthToSeriesColors[card.health];
  const points = buildSeries({ Activity: disk?.activity_history }, snapshot?.history_timestamps_ms, Date.now());
  return (
    <DetailLayout
      page="storage"
      sidebar={
        <Sidebar>
          <DeviceHeader
            icon={componentIcon("storage")}
            title={card.description}
            choice={{
              component: textOf("hcStorageTitle"),
              devices: health.storageDevices,
              selected: disk?.name ?? null,
              onSelect: health.setSelectedStorageDevice,
            }}
          />
          <TemperatureDial
            value={card.value}
            unit="%"
            label={card.label || textOf("hiUsedSpace")}
            health={card.health}
          />
          <StatusCards items={[overallStatus(card)]} />
          <LinearGauge
            label={textOf("hcActivity")}
            value={percentText(activity)}
            percent={activity ?? 0}
            tone={storageActivityTone(activity ?? 0)}
          />
          {disk && <FactList rows={storageFactRows(disk, card, unit)} />}
        </Sidebar>
      }
    >
      <BarCard title={textOf("mpCapacity")} percent={bar.percent} display={bar.text ?? valueText(bar.percent, "%")} />
      <LiveChart
        series={[{ key: "Activity", name: textOf("hcActivity"), color: first, unit: "%" }]}
        points={points}
        domain={[0, 100]}
      />
    </DetailLayout>
  );
}

function SpeedCard({
  label,
  mbps,
  color,
  arrow,
}: {
  label: string;
  mbps: number | null;
  color: string;
  arrow: "arrowDown" | "arrowUp";
}) {
  const text = `${fixed(mbps ?? 0, 1)} Mbps`;
  return (
    <section className={css.speedCard} aria-label={`${label}: ${text}`}>
      <span className={css.speedArrow} style={{ color: dataColor(color) }}>
        <Icon name={arrow} size={22} />
      </span>
      <span className={css.headerText}>
        <span className={css.metaLabel}>{label}</span>
        <span className={css.speedCardValue} data-value="">
          {text}
        </span>
      </span>
    </section>
  );
}

// "Active" unless the adapter's result holds the disconnection.
export const connectionStatus = (card: ComponentCard): StatusCardItem =>
  card.healthResult.issues.includes("network.disconnected")
    ? { label: textOf("mpConnection"), content: textOf("mpDisconnected"), health: "bad" }
    : { label: textOf("mpConnection"), content: textOf("mpActive"), health: "good" };

export function NetworkPage() {
  useLingui();
  const { health, snapshot } = usePageData();
  const card = health.metrics.network;
  if (!card) return null;
  const adapter = snapshot ? pickAdapter(snapshot.network_adapters ?? [], health.selectedNetworkAdapter) : null;
  const [first, second] = health.healthToSeriesColors[card.health];
  const points = buildSeries(
    { Utilization: adapter?.utilization_history },
    snapshot?.history_timestamps_ms,
    Date.now(),
  );
  const down = liveSpeed(card.meta.left.value);
  return (
    <DetailLayout
      page="network"
      sidebar={
        <Sidebar>
          <DeviceHeader
            icon="network"
            title={card.description}
            choice={{
              component: textOf("hcNetworkTitle"),
              devices: health.networkAdapters,
              selected: adapter?.name ?? null,
              onSelect: health.setSelectedNetworkAdapter,
            }}
          />
          <TemperatureDial
            value={card.value}
            unit="%"
            label={card.label || textOf("hcUtilized")}
            health={card.health}
          />
          <StatusCards items={[overallStatus(card), connectionStatus(card)]} />
          {adapter && <FactList rows={networkFactRows(adapter, card)} />}
        </Sidebar>
      }
    >
      <div className={css.speedCards} data-download={down ? `${down.value} ${down.unit}` : undefined}>
        <SpeedCard label={textOf("hcDownload")} mbps={card.meta.left.value} color={first} arrow="arrowDown" />
        <SpeedCard label={textOf("hcUpload")} mbps={card.meta.right.value} color={second} arrow="arrowUp" />
      </div>
      <LiveChart series={usageSeries(health, card)} points={points} />
    </DetailLayout>
  );
}
