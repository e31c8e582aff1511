"use client";
// The Sensors tab: the minimum, average and maximum of every hardware sensor of a recording.
import { Loader } from "@mantine/core";
import { useEffect, useRef, useState } from "react";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useAnalyze } from "./AnalyzeProvider";
import { Empty, RecordingSelector } from "./shared";
import { LoadSequence, sensorIcon, sensorsOf, sensorTone, sensorValue, type SensorSummary } from "./sensors";
import css from "./tabs.module.css";

export function SensorsTab() {
  const a = useAnalyze();
  const id = a.primaryRecordings[0] ?? null;
  const record = id !== null ? (a.recordings.get(id) ?? null) : null;
  const [data, setData] = useState<SensorSummary[] | null>(null);
  const [loading, setLoading] = useState(false);
  const sequence = useRef(new LoadSequence());
  const stopped = record !== null && record.stopped !== null;
  const loadedInFull = id !== null && a.isLoadedInFull(id);
  const { hydrate } = a;
  useEffect(() => {
    if (id !== null && record?.details_only) void hydrate(id);
  }, [hydrate, id, record?.details_only]);
  const { getSensorStatistics } = a;
  useEffect(() => {
    const n = sequence.current.next();
    if (id === null || !stopped) {
      setData(null);
      setLoading(false);
      return;
    }
    if (!loadedInFull) {
      setLoading(true);
      return;
    }
    setLoading(true);
    void getSensorStatistics(id).then((v) => {
      if (!sequence.current.isCurrent(n)) return;
      setData(sensorsOf(v));
      setLoading(false);
    });
  }, [id, stopped, loadedInFull, getSensorStatistics]);

  if (a.initialLoading)
    return (
      <div className={css.bigSpinner}>
        <Loader size="lg" />
      </div>
    );
  if (a.recordings.size === 0) return <Empty title={textOf("faNoRecordings")} line={textOf("faNoRecordingsSensors")} />;
  const status =
    loading && !data
      ? textOf("faLoadingSensors")
      : data
        ? textOf("faSensorCount", { count: data.length })
        : textOf("faSelectCompleted");
  return (
    <div className={css.tab}>
      <div className={css.toolbar}>
        <RecordingSelector withDuration={false} />
        <div className={css.toolbarRight}>
          <span className={css.sensorStatus} role="status">
            {status}
          </span>
        </div>
      </div>
      {loading && !data ? (
        <div className={css.sensorGrid} aria-busy>
          {Array.from({ length: 10 }, (_, i) => (
            <div key={i} className={css.sensorCard} data-placeholder />
          ))}
        </div>
      ) : data && data.length > 0 ? (
        <div className={css.sensorGrid} data-reloading={loading}>
          {data.map((s) => (
            <SensorCard key={s.name} sensor={s} />
          ))}
        </div>
      ) : (
        <Empty title={textOf(stopped ? "faNoSensorData" : "faSelectForSensors")} />
      )}
    </div>
  );
}

function SensorCard({ sensor: s }: { sensor: SensorSummary }) {
  return (
    <section className={css.sensorCard} aria-label={s.name}>
      <span className={css.sensorIcon} data-tone={sensorTone(s.name, s.avg)}>
        <Icon name={sensorIcon(s.name)} size={18} />
      </span>
      <span className={css.sensorName}>{s.name}</span>
      <dl className={css.sensorValues}>
        <div>
          <dt>{textOf("faSensorAverage")}</dt>
          <dd>{sensorValue(s.avg, s.name)}</dd>
        </div>
        <div data-tint="success">
          <dt>{textOf("faSensorMin")}</dt>
          <dd>{sensorValue(s.min, s.name)}</dd>
        </div>
        <div data-tint="danger">
          <dt>{textOf("faSensorMax")}</dt>
          <dd>{sensorValue(s.max, s.name)}</dd>
        </div>
      </dl>
    </section>
  );
}
