"use client";
// "/health/optimizer-scheduler": the periodic drift check of the latest run's settings, its
// interval, the latest result and a scan on request.
import { Button, Select, Switch } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { notifications } from "@mantine/notifications";
import Link from "next/link";
import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { invoke } from "../../shell/bridge/bridge";
import { errorText, safeLogError } from "../../shell/bridge/errors";
import { Icon } from "../../shell/kit/icons";
import { textOf } from "../../shell/kit/texts";
import { optimizerReports } from "../../optimize/stores";
import { HealthAreaLayout } from "../HealthAreaLayout";
import { formatTime } from "../history/report";
import { driftLabels, intervalLabel, scanIntervals, scanResultToast, ScanWatch } from "./scheduler";
import css from "./scheduler.module.css";

const label = (hours: number) => {
  const [name, values] = intervalLabel(hours);
  return textOf(name, values);
};

export function SchedulerPage() {
  const { i18n } = useLingui();
  const locale = i18n.locale || "en";
  const { scheduler, verificationContract, hydrationStatus } = useStore(optimizerReports.store);
  const [requesting, setRequesting] = useState(false);
  const [, rerender] = useState(0);
  const watch = useMemo(
    () =>
      new ScanWatch({
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
        changed: () => rerender((n) => n + 1),
      }),
    [],
  );
  useEffect(() => () => watch.stop(), [watch]);

  // A store that had failed when the page opened loads again.
  useEffect(() => {
    if (optimizerReports.store.getState().hydrationStatus === "error") void optimizerReports.load();
  }, []);

  const ready = hydrationStatus === "ready";
  const lastRanAt = scheduler.metadata.lastRanAt;
  const seen = useRef<{ value: string | null } | null>(null);
  useEffect(() => {
    if (!ready) return;
    watch.observe(lastRanAt);
    if (seen.current === null) {
      seen.current = { value: lastRanAt };
      return;
    }
    if (seen.current.value === lastRanAt) return;
    seen.current = { value: lastRanAt };
    const toast = scanResultToast(optimizerReports.store.getState().scheduler.metadata.lastResult);
    if (toast) notifications.show({ color: toast.color, message: textOf(toast.text) });
  }, [ready, lastRanAt, watch]);

  const request = async (command: string, args: Record<string, unknown>, failure: string, after?: () => void) => {
    setRequesting(true);
    try {
      await invoke(command, args);
      after?.();
    } catch (error) {
      safeLogError(`[OptimizerScheduler] ${command} failed: ${errorText(error)}`);
      notifications.show({ color: "red", message: textOf(failure) });
    } finally {
      setRequesting(false);
    }
  };

  const noContract = verificationContract.expectations.length === 0;
  const controls = (
    <Button size="xs" component={Link} href="/optimize">
      {textOf("ohRunOptimizer")}
    </Button>
  );

  let body;
  if (hydrationStatus === "error")
    body = (
      <div className={css.state} role="status">
        <strong>{textOf("osLoadFailed")}</strong>
        <span className={css.dim}>{textOf("ohTryAgain")}</span>
      </div>
    );
  else if (!ready)
    body = (
      <div className={css.state} role="status">
        <strong>{textOf("osLoading")}</strong>
      </div>
    );
  else {
    const result = scheduler.metadata.lastResult ? driftLabels[scheduler.metadata.lastResult] : null;
    const intervals: number[] = scanIntervals.includes(scheduler.cycleHours as never)
      ? [...scanIntervals]
      : [...scanIntervals, scheduler.cycleHours].sort((a, b) => a - b);
    body = (
      <div className={css.grid}>
        <section className={css.card} data-artwork-surface="card">
          <div className={css.row}>
            <div className={css.texts}>
              <h3 className={css.title}>{textOf("osAutomaticScans")}</h3>
              <span className={css.dim}>{textOf(scheduler.enabled ? "osEnabledText" : "osDisabledText")}</span>
            </div>
            <Switch
              size="md"
              aria-label={textOf("osAutomaticScans")}
              checked={scheduler.enabled}
              disabled={requesting || noContract}
              onChange={(e) =>
                void request(
                  e.currentTarget.checked ? "enable_optimizer_scheduler" : "disable_optimizer_scheduler",
                  {},
                  "osUpdateFailed",
                )
              }
            />
          </div>
          {noContract && <p className={css.note}>{textOf("osNeedsRun")}</p>}
        </section>
        <section className={css.card} data-artwork-surface="card">
          <h3 className={css.title}>{textOf("osWhatTitle")}</h3>
          <ul className={css.list}>
            <li>{textOf("osWhat1")}</li>
            <li>{textOf("osWhat2")}</li>
            <li>{textOf("osWhat3")}</li>
          </ul>
        </section>
        <section className={css.card} data-artwork-surface="card">
          <div className={css.row}>
            <div className={css.texts}>
              <h3 className={css.title}>{textOf("osFrequency")}</h3>
              <span className={css.dim}>{textOf("osFrequencyText")}</span>
            </div>
            <Select
              w={170}
              aria-label={textOf("osFrequency")}
              data={intervals.map((h) => ({ value: String(h), label: label(h) }))}
              value={String(scheduler.cycleHours)}
              disabled={requesting}
              allowDeselect={false}
              onChange={(v) => {
                const hours = Number(v);
                if (!v || hours === scheduler.cycleHours) return;
                void request("update_optimizer_scheduler_frequency", { cycleHours: hours }, "osUpdateFailed");
              }}
            />
          </div>
        </section>
        <section className={css.card} data-artwork-surface="card">
          <dl className={css.results}>
            <dt>{textOf("osLastResult")}</dt>
            <dd data-tone={result?.tone ?? "neutral"}>{result ? textOf(result.text) : textOf("osNotChecked")}</dd>
            <dt>{textOf("osLastScan")}</dt>
            <dd>{formatTime(lastRanAt, locale) ?? textOf("osNotRun")}</dd>
            <dt>{textOf("osNextScan")}</dt>
            <dd>{formatTime(scheduler.metadata.nextDueAt, locale) ?? textOf("osNotScheduled")}</dd>
          </dl>
          <div className={css.row}>
            <span className={css.dim} aria-live="polite">
              {watch.scanning ? textOf("osScanning") : ""}
            </span>
            <Button
              leftSection={<Icon name="refresh" size={16} />}
              disabled={!scheduler.enabled || requesting || watch.scanning}
              onClick={() => {
                const before = optimizerReports.store.getState().scheduler.metadata.lastRanAt;
                void request("run_optimizer_scheduler_now", {}, "osScanFailed", () => watch.start(before));
              }}
            >
              {textOf("osRunNow")}
            </Button>
          </div>
        </section>
      </div>
    );
  }
  return (
    <HealthAreaLayout article="optimizationMonitor" controls={controls}>
      {body}
    </HealthAreaLayout>
  );
}
