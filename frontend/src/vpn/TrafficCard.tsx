"use client";
// The "Traffic" card: the last sample's rates, 48 fixed bar slots of the download rate (newest
// right, in the strong brand colour) and the byte totals while connected.
import { useLingui } from "@lingui/react";
import { memo } from "react";
import { textOf } from "../shell/kit/texts";
import { formatSize, hiddenMark } from "./state";
import { barHeights, maxSamples, type Traffic } from "./traffic";
import css from "./vpn.module.css";

const slots = Array.from({ length: maxSamples }, (_, i) => i);

export const TrafficCard = memo(function TrafficCard({
  traffic,
  connected,
  hidden,
}: {
  traffic: Traffic;
  connected: boolean;
  hidden: boolean;
}) {
  useLingui();
  const last = traffic.samples.at(-1) ?? null;
  const show = connected && !hidden;
  const heights = barHeights(traffic.samples, show);
  const rate = (v: number | undefined) =>
    v === undefined ? textOf("vpnNoValue") : hidden ? hiddenMark : textOf("vpnRate", { size: formatSize(v) });
  const total = (v: number | undefined) =>
    !connected || v === undefined ? textOf("vpnNoValue") : hidden ? hiddenMark : formatSize(v);
  const overlay = hidden
    ? "vpnBandwidthHidden"
    : !connected
      ? "vpnConnectToSee"
      : last === null
        ? "vpnWaitingTraffic"
        : null;
  const newest = show && traffic.samples.length > 0 ? maxSamples - 1 : -1;
  return (
    <div className={css.card} data-card="traffic">
      <h3 className={css.cardTitle}>{textOf("vpnTraffic")}</h3>
      <div className={css.rates}>
        <Stat label="vpnDownload" field="download-rate" value={rate(connected ? last?.download : undefined)} />
        <Stat label="vpnUpload" field="upload-rate" value={rate(connected ? last?.upload : undefined)} />
      </div>
      <div className={css.chart} data-chart>
        {slots.map((i) => (
          <div
            key={i}
            className={`${css.bar} ${i === newest ? css.barNewest : ""}`}
            style={{ height: `${heights[i]}%` }}
          />
        ))}
        {overlay && <div className={css.chartOverlay}>{textOf(overlay)}</div>}
      </div>
      <div className={css.rates}>
        <Stat label="vpnDownloaded" field="downloaded" value={total(traffic.totals?.rx)} />
        <Stat label="vpnUploaded" field="uploaded" value={total(traffic.totals?.tx)} />
      </div>
    </div>
  );
});

function Stat({ label, field, value }: { label: string; field: string; value: string }) {
  return (
    <div>
      <span className={css.label}>{textOf(label)}</span>
      <span className={css.metricValue} data-field={field}>
        {value}
      </span>
    </div>
  );
}
