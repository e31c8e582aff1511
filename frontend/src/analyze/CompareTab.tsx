"use client";
// The Compare tab: up to five finished recordings side by side by average FPS, 1 % lows and
// smoothness, with the best of each named.
import { Checkbox, Loader, Popover, SegmentedControl, UnstyledButton } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { memo, useEffect, useMemo, useState } from "react";
import { formatFixed } from "../shell/i18n/format";
import { useStableHandler } from "../shell/kit/useStableHandler";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useAnalyze } from "./AnalyzeProvider";
import {
  compareColours,
  compareColourValues,
  compared,
  fpsScale,
  maxCompared,
  metricColours,
  toggled,
  winners,
  type Compared,
} from "./compare";
import type { RecordingRecord } from "./recordings";
import {
  averageFpsText,
  BoostSummaryChip,
  Empty,
  FittedText,
  RecordingIcon,
  recordingTitle,
  useStatisticsCache,
} from "./shared";
import { statisticsKey } from "./statistics";
import { dateText } from "./summary";
import css from "./tabs.module.css";

type Layout = "game" | "metric";
const barText = (value: number, unit: string) => (unit === "%" ? `${value}%` : `${value} ${unit}`);
const colourAt = (i: number) => compareColourValues[compareColours[i % compareColours.length]!];

// "By game" or "By metric"; memoised, since the segmented control measures itself on each render.
const LayoutSwitch = memo(function LayoutSwitch({
  layout,
  onLayout,
}: {
  layout: Layout;
  onLayout(layout: Layout): void;
}) {
  useLingui();
  return (
    <SegmentedControl
      aria-label={textOf("faCompareLayout")}
      value={layout}
      onChange={(v) => onLayout(v as Layout)}
      data={[
        { value: "game", label: textOf("faByGame") },
        { value: "metric", label: textOf("faByMetric") },
      ]}
    />
  );
});

export function CompareTab() {
  const a = useAnalyze();
  const [selection, setSelection] = useState<string[]>([]);
  const [layout, setLayout] = useState<Layout>("game");
  const [open, setOpen] = useState(false);
  const stats = useStatisticsCache();
  const stoppedNewestFirst = useMemo(
    () =>
      [...a.recordings]
        .filter(([, r]) => r.stopped !== null)
        .sort((x, y) => (y[1].timestamp ?? 0) - (x[1].timestamp ?? 0)),
    [a.recordings],
  );
  // A recording deleted elsewhere leaves the selection.
  const present = selection.filter((id) => a.recordings.has(id));
  const hydrating = present.some((id) => a.hydrating.has(id));
  const ready = present.length === selection.length && present.every((id) => a.isLoadedInFull(id));
  const { hydrate, recordings } = a;
  useEffect(() => {
    for (const id of present) if (recordings.get(id)?.details_only) void hydrate(id);
  }, [hydrate, recordings, present.join(",")]); // eslint-disable-line react-hooks/exhaustive-deps
  const { request } = stats;
  useEffect(() => {
    if (!ready || hydrating) return;
    for (const id of present)
      if (a.recordings.get(id)?.stopped !== null && !stats.cache.has(statisticsKey(id, "fps"))) request(id, "fps");
  }, [ready, hydrating, present.join(","), stats.cache, request]); // eslint-disable-line react-hooks/exhaustive-deps

  const remove = (id: string) => setSelection((s) => s.filter((x) => x !== id));
  const deleteHere = useStableHandler((id: string) => {
    remove(id);
    stats.drop(id);
    void a.deleteRecording(id);
  });
  const toggle = useStableHandler((id: string) => setSelection((x) => toggled(x, id)));

  if (a.initialLoading)
    return (
      <div className={css.bigSpinner}>
        <Loader size="lg" />
      </div>
    );
  if (stoppedNewestFirst.length === 0)
    return <Empty title={textOf("faNoCompareRecordings")} line={textOf("faCompleteFirst")} />;

  const rows = present.map((id) => compared(id, stats.cache.get(statisticsKey(id, "fps"))));
  const loading = !ready || hydrating || present.some((id) => stats.pending(id, "fps"));
  return (
    <div className={css.tab}>
      <div className={css.toolbar}>
        <Popover
          opened={open}
          onChange={setOpen}
          position="bottom-start"
          width={440}
          shadow="md"
          withinPortal
          closeOnClickOutside
        >
          <Popover.Target>
            <UnstyledButton
              className={css.selector}
              onClick={() => setOpen((o) => !o)}
              aria-haspopup="listbox"
              aria-expanded={open}
              data-testid="compare-selector"
            >
              <span className={css.plusTile} aria-hidden>
                <Icon name="plus" size={20} />
              </span>
              <span className={css.selectorText}>
                <span className={css.selectorTitleRow}>
                  <span className={css.selectorTitle}>{textOf("faRecordings")}</span>
                  <span className={css.counter}>{textOf("faCompareCount", { count: selection.length })}</span>
                </span>
                <span className={css.selectorLine}>{textOf("faCompareHint")}</span>
              </span>
              <Icon name="chevronDown" size={16} />
            </UnstyledButton>
          </Popover.Target>
          <Popover.Dropdown className={css.selectorDropdown}>
            {open && (
              <CompareOptions
                options={stoppedNewestFirst}
                selection={selection}
                onToggle={toggle}
                onDelete={deleteHere}
              />
            )}
          </Popover.Dropdown>
        </Popover>
        <div className={css.toolbarRight}>
          {layout === "game" && <MetricLegend />}
          <LayoutSwitch layout={layout} onLayout={setLayout} />
        </div>
      </div>
      {selection.length === 0 ? (
        <Empty title={textOf("faSelectToCompare")} />
      ) : loading ? (
        <div className={css.bigSpinner}>
          <Loader />
        </div>
      ) : (
        <>
          <Winners rows={rows} records={a.recordings} selection={present} />
          {layout === "game" ? (
            <ByGame rows={rows} records={a.recordings} selection={present} onRemove={remove} />
          ) : (
            <ByMetric rows={rows} records={a.recordings} selection={present} />
          )}
        </>
      )}
    </div>
  );
}

type Records = ReadonlyMap<string, RecordingRecord>;

// One option; memoised, so a pick draws again only the options whose state it changed.
const CompareOption = memo(function CompareOption({
  id,
  record: r,
  checked,
  disabled,
  onToggle,
  onDelete,
}: {
  id: string;
  record: RecordingRecord;
  checked: boolean;
  disabled: boolean;
  onToggle(id: string): void;
  onDelete(id: string): void;
}) {
  useLingui();
  return (
    <div
      role="option"
      aria-selected={checked}
      aria-disabled={disabled}
      tabIndex={disabled ? -1 : 0}
      className={css.selectorOption}
      data-disabled={disabled}
      onClick={() => !disabled && onToggle(id)}
      onKeyDown={(e) => {
        if ((e.key === "Enter" || e.key === " ") && !disabled) {
          e.preventDefault();
          onToggle(id);
        }
      }}
    >
      <Checkbox checked={checked} disabled={disabled} readOnly tabIndex={-1} aria-hidden />
      <RecordingIcon record={r} size={40} id={id} onDelete={onDelete} disabled={disabled} />
      <span className={css.optionText}>
        <span className={css.optionTitle}>{recordingTitle(r)}</span>
        <BoostSummaryChip record={r} isStatic />
        <span className={css.selectorLine}>
          {[dateText(r.timestamp), averageFpsText(r)].filter(Boolean).join(" · ")}
        </span>
      </span>
    </div>
  );
});

// The stopped recordings to choose from, newest first; drawn only while the list is open.
function CompareOptions({
  options: stoppedNewestFirst,
  selection,
  onToggle,
  onDelete,
}: {
  options: [string, RecordingRecord][];
  selection: string[];
  onToggle(id: string): void;
  onDelete(id: string): void;
}) {
  return (
    <div role="listbox" aria-multiselectable aria-label={textOf("faRecordings")} className={css.selectorList}>
      {stoppedNewestFirst.map(([id, r]) => {
        const checked = selection.includes(id);
        return (
          <CompareOption
            key={id}
            id={id}
            record={r}
            checked={checked}
            disabled={!checked && selection.length >= maxCompared}
            onToggle={onToggle}
            onDelete={onDelete}
          />
        );
      })}
    </div>
  );
}

function MetricLegend() {
  return (
    <ul className={css.metricLegend}>
      <li>
        <span className={css.dot} style={{ background: metricColours.average }} />
        {textOf("faMetricAverage")}
      </li>
      <li>
        <span className={css.dot} style={{ background: metricColours.lows }} />
        {textOf("faMetricLows")}
      </li>
      <li>
        <span className={css.dot} style={{ background: metricColours.smooth }} />
        {textOf("faMetricSmoothness")}
      </li>
    </ul>
  );
}

function Winners({ rows, records, selection }: { rows: Compared[]; records: Records; selection: string[] }) {
  const list = winners(rows);
  if (list.length === 0) return null;
  const text = (w: (typeof list)[number]) =>
    w.metric === "average"
      ? textOf("faTopAverage", { averageFps: Math.round(w.value) })
      : w.metric === "lows"
        ? textOf("faBestLows", { lowFps: Math.round(w.value) })
        : textOf("faSmoothest", { smoothPercent: `${formatFixed(w.value, 1)}%` });
  return (
    <ul className={css.winners} aria-label={textOf("faWinners")}>
      {list.map((w) => {
        const r = records.get(w.id)!;
        return (
          <li key={w.metric} className={css.winner} data-metric={w.metric}>
            <RecordingIcon record={r} size={32} ring={colourAt(selection.indexOf(w.id))} />
            <span>
              <span className={css.winnerTitle}>{text(w)}</span>
              <span className={css.winnerName}>{recordingTitle(r)}</span>
            </span>
          </li>
        );
      })}
    </ul>
  );
}

function Bar({
  value,
  scale,
  colour,
  unit,
  label,
}: {
  value: number;
  scale: number;
  colour: string;
  unit: string;
  label: string;
}) {
  return (
    <div className={css.compareBar} role="listitem" aria-label={`${label}: ${barText(value, unit)}`}>
      <div className={css.barTrack}>
        <span className={css.barValue} style={{ bottom: `calc(${(value / scale) * 100}% + 4px)` }}>
          {barText(value, unit)}
        </span>
        <div className={css.bar} style={{ height: `${Math.min(1, value / scale) * 100}%`, background: colour }} />
      </div>
      <span className={css.barLabel}>{label}</span>
    </div>
  );
}

function ByGame({
  rows,
  records,
  selection,
  onRemove,
}: {
  rows: Compared[];
  records: Records;
  selection: string[];
  onRemove(id: string): void;
}) {
  const scale = fpsScale(rows);
  return (
    <div className={css.byGame}>
      {rows.map((row, i) => {
        const r = records.get(row.id)!;
        return (
          <section key={row.id} className={css.gameColumn} aria-label={recordingTitle(r)}>
            <div className={css.columnBars} role="list">
              <Bar
                value={row.average}
                scale={scale}
                colour={metricColours.average}
                unit="FPS"
                label={textOf("faColAvg")}
              />
              <Bar value={row.low} scale={scale} colour={metricColours.lows} unit="FPS" label={textOf("faColLows")} />
              <Bar
                value={row.smooth}
                scale={100}
                colour={metricColours.smooth}
                unit="%"
                label={textOf("faColSmooth")}
              />
            </div>
            <div className={css.gameCard}>
              <RecordingIcon record={r} size={36} ring={colourAt(i)} />
              <span className={css.optionText}>
                <FittedText text={recordingTitle(r)} className={css.optionTitle} />
                <BoostSummaryChip record={r} />
                <span className={css.selectorLine}>{dateText(r.timestamp) ?? textOf("faUnknownDate")}</span>
              </span>
              <UnstyledButton className={css.removeButton} onClick={() => onRemove(row.id)}>
                {textOf("faRemove")}
              </UnstyledButton>
            </div>
          </section>
        );
      })}
    </div>
  );
}

function ByMetric({ rows, records, selection }: { rows: Compared[]; records: Records; selection: string[] }) {
  const scale = fpsScale(rows);
  const groups = [
    {
      key: "average",
      name: textOf("faMetricAverage"),
      colour: metricColours.average,
      value: (r: Compared) => r.average,
      scale,
      unit: "FPS",
    },
    {
      key: "lows",
      name: textOf("faMetricLows"),
      colour: metricColours.lows,
      value: (r: Compared) => r.low,
      scale,
      unit: "FPS",
    },
    {
      key: "smooth",
      name: textOf("faMetricSmoothness"),
      colour: metricColours.smooth,
      value: (r: Compared) => r.smooth,
      scale: 100,
      unit: "%",
    },
  ];
  return (
    <div className={css.byMetricBlock}>
      <div className={css.byMetric}>
        {groups.map((g) => (
          <section key={g.key} className={css.metricGroup} aria-label={g.name}>
            <div className={css.columnBars} role="list">
              {rows.map((row, i) => {
                const r = records.get(row.id)!;
                return (
                  <div
                    key={row.id}
                    className={css.compareBar}
                    role="listitem"
                    aria-label={`${recordingTitle(r)}: ${barText(g.value(row), g.unit)}`}
                  >
                    <div className={css.barTrack}>
                      <span
                        className={css.barValue}
                        style={{ bottom: `calc(${(g.value(row) / g.scale) * 100}% + 4px)` }}
                      >
                        {barText(g.value(row), g.unit)}
                      </span>
                      <div
                        className={css.bar}
                        style={{ height: `${Math.min(1, g.value(row) / g.scale) * 100}%`, background: colourAt(i) }}
                      />
                    </div>
                    <RecordingIcon record={r} size={24} ring={colourAt(i)} />
                    <span className={css.barLabel}>{recordingTitle(r)}</span>
                  </div>
                );
              })}
            </div>
            <div className={css.metricName} style={{ background: g.colour }}>
              {g.name}
            </div>
          </section>
        ))}
      </div>
      <ul className={css.recordingLegend}>
        {selection.map((id, i) => {
          const r = records.get(id)!;
          return (
            <li key={id}>
              <span className={css.dot} style={{ background: colourAt(i) }} />
              <span className={css.legendLabel}>{recordingTitle(r)}</span>
              <span className={css.selectorLine}>{dateText(r.timestamp) ?? textOf("faUnknownDate")}</span>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
