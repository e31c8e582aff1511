"use client";
// The Analysis tab: one recording's headline statistics and its frame-time chart or bars, with
// export, rename and delete.
import { ActionIcon, Button, HoverCard, Menu, SegmentedControl, Select, TextInput } from "@mantine/core";
import { useMediaQuery } from "@mantine/hooks";
import { notifications } from "@mantine/notifications";
import { useLingui } from "@lingui/react";
import { memo, useCallback, useEffect, useRef, useState } from "react";
import { formatFixed } from "../shell/i18n/format";
import { invoke } from "../shell/bridge/bridge";
import { errorText } from "../shell/bridge/errors";
import { saveDialog } from "../shell/bridge/platform";
import { Icon } from "../shell/kit/icons";
import { useMenuHandOff } from "../shell/kit/menuHandOff";
import { Modal } from "../shell/kit/Modal";
import { textOf } from "../shell/kit/texts";
import { useOptionValues, useOptionsDispatch } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import { useAnalyze } from "./AnalyzeProvider";
import { chartQuality, qualityOptions } from "./chartPlan";
import { chartHeight, FrameChart } from "./FrameChart";
import type { RecordingRecord } from "./recordings";
import { canSaveTitle, checkTitle } from "./rename";
import { Empty, RecordingSelector, statisticsWanted, useStatisticsCache } from "./shared";
import { barView, percentText, statisticsKey, valueText, type RecordingStatistics, type Unit } from "./statistics";
import css from "./tabs.module.css";

type View = "line" | "bars";

export async function saveRecording(id: string): Promise<void> {
  const path = await saveDialog({
    title: textOf("faSaveTitle"),
    defaultPath: `recording_${id}.csv`,
    filters: [
      { name: textOf("faFilterCsv"), extensions: ["csv"] },
      { name: textOf("faFilterFrameFile"), extensions: ["bin"] },
    ],
  });
  if (!path) return;
  try {
    await invoke("save_recording", { id, path });
  } catch (error) {
    notifications.show({ color: "red", title: textOf("faSaveFailed"), message: errorText(error) });
  }
}

// The chart's quality or unit and the view switch; memoised, since the kit's select and
// segmented control cost more than the rest of the toolbar and change only on their own values.
const ViewControls = memo(function ViewControls({
  view,
  unit,
  quality,
  onView,
  onUnit,
}: {
  view: View;
  unit: Unit;
  quality: number;
  onView(v: View): void;
  onUnit(u: Unit): void;
}) {
  useLingui();
  const dispatch = useOptionsDispatch();
  return (
    <>
      {view === "line" ? (
        <Select
          className={css.toolbarSelect}
          aria-label={textOf("faQuality")}
          data={qualityOptions.map((q) => ({ value: String(q.value), label: textOf(q.label) }))}
          value={String(quality)}
          onChange={(v) => v && writeOption(dispatch, "frameChartDataPoints", Number(v))}
          allowDeselect={false}
          comboboxProps={{ withinPortal: true }}
        />
      ) : (
        <Select
          className={css.toolbarSelect}
          aria-label={textOf("faUnit")}
          data={[
            { value: "fps", label: textOf("faFps") },
            { value: "frametime", label: textOf("faFrameTime") },
          ]}
          value={unit}
          onChange={(v) => v && onUnit(v as Unit)}
          allowDeselect={false}
          comboboxProps={{ withinPortal: true }}
        />
      )}
      <SegmentedControl
        aria-label={textOf("faView")}
        value={view}
        onChange={(v) => onView(v as View)}
        data={[
          { value: "line", label: textOf("faLine") },
          { value: "bars", label: textOf("faBars") },
        ]}
      />
    </>
  );
});

export function AnalysisTab() {
  const a = useAnalyze();
  const options = useOptionValues("frameChartDataPoints");
  const narrow = useMediaQuery("(max-width: 1180px)") ?? false;
  const [view, setView] = useState<View>("line");
  const [unit, setUnit] = useState<Unit>("fps");
  const [renaming, setRenaming] = useState(false);
  const closeRename = useCallback(() => setRenaming(false), []);
  const menu = useMenuHandOff();
  const stats = useStatisticsCache();
  const id = a.primaryRecordings[0] ?? null;
  const record = id !== null ? (a.recordings.get(id) ?? null) : null;
  const quality = chartQuality(options.frameChartDataPoints);
  const hydrating = id !== null && a.hydrating.has(id);

  const { hydrate } = a;
  useEffect(() => {
    if (id !== null && record?.details_only) void hydrate(id);
  }, [hydrate, id, record?.details_only]);
  const wanted = statisticsWanted(a, id);
  const { request } = stats;
  useEffect(() => {
    if (!wanted || id === null) return;
    if (!stats.cache.has(statisticsKey(id, "fps"))) request(id, "fps");
    if (!stats.cache.has(statisticsKey(id, "frametime"))) request(id, "frametime");
  }, [wanted, id, stats.cache, request]);

  if (!a.initialLoading && a.recordings.size === 0) {
    return <Empty title={textOf("faNoRecordings")} line={textOf("faNoRecordingsAnalysis")} />;
  }
  const stopped = record !== null && record.stopped !== null;
  const canSave = stopped && !a.initialLoading;
  const canRename = stopped && !record.details_only && !hydrating;
  const shownUnit: Unit = view === "bars" ? unit : "fps";
  const fps = id !== null ? (stats.cache.get(statisticsKey(id, "fps")) ?? null) : null;
  const frametime = id !== null ? (stats.cache.get(statisticsKey(id, "frametime")) ?? null) : null;
  const loading =
    id !== null && (hydrating || stats.pending(id, "fps") || stats.pending(id, "frametime") || (wanted && !fps));
  const actions = [
    { key: "save", label: textOf("faSaveExport"), disabled: !canSave, run: () => id && void saveRecording(id) },
    { key: "rename", label: textOf("faRenameRecording"), disabled: !canRename, run: () => setRenaming(true) },
    {
      key: "delete",
      label: textOf("faDeleteRecording"),
      disabled: !stopped,
      run: () => id && void a.deleteRecording(id),
    },
  ];
  return (
    <div className={css.tab}>
      <div className={css.toolbar}>
        <RecordingSelector />
        <div className={css.toolbarRight}>
          {!narrow && (
            <Button
              variant="default"
              leftSection={<Icon name="download" size={16} />}
              disabled={!canSave}
              onClick={actions[0]!.run}
            >
              {actions[0]!.label}
            </Button>
          )}
          <ViewControls view={view} unit={unit} quality={quality} onView={setView} onUnit={setUnit} />
          {narrow ? (
            <Menu position="bottom-end" withinPortal {...menu.menu}>
              <Menu.Target>
                <ActionIcon ref={menu.target} variant="default" size="lg" aria-label={textOf("faMoreActions")}>
                  <Icon name="menu" size={16} />
                </ActionIcon>
              </Menu.Target>
              <Menu.Dropdown>
                <Menu.Item disabled={actions[0]!.disabled} onClick={actions[0]!.run}>
                  {actions[0]!.label}
                </Menu.Item>
                <Menu.Item disabled={actions[1]!.disabled} onClick={menu.handOff(actions[1]!.run)}>
                  {actions[1]!.label}
                </Menu.Item>
                <Menu.Divider />
                <Menu.Item color="red" disabled={actions[2]!.disabled} onClick={actions[2]!.run}>
                  {actions[2]!.label}
                </Menu.Item>
              </Menu.Dropdown>
            </Menu>
          ) : (
            <>
              <ActionIcon
                variant="default"
                size="lg"
                aria-label={actions[1]!.label}
                disabled={!canRename}
                onClick={actions[1]!.run}
              >
                <Icon name="pencil" size={16} />
              </ActionIcon>
              <ActionIcon
                variant="default"
                size="lg"
                color="red"
                aria-label={actions[2]!.label}
                disabled={!stopped}
                onClick={actions[2]!.run}
              >
                <Icon name="trash" size={16} />
              </ActionIcon>
            </>
          )}
        </div>
      </div>
      <Tiles
        record={record}
        statistics={shownUnit === "fps" ? fps : frametime}
        unit={shownUnit}
        loading={Boolean(loading)}
      />
      {view === "line" ? (
        <div className={css.chartArea}>
          {a.initialLoading && !record ? (
            <div className={css.chartPlaceholder} style={{ height: chartHeight }}>
              {textOf("faLoadingRecording")}
            </div>
          ) : record && id ? (
            <FrameChart key={id} id={id} record={record} quality={quality} />
          ) : (
            <div className={css.chartPlaceholder} style={{ height: chartHeight }}>
              {textOf("faSelectForAnalysis")}
            </div>
          )}
        </div>
      ) : (
        <Bars statistics={unit === "fps" ? fps : frametime} unit={unit} loading={Boolean(loading)} />
      )}
      {record && id && <RenameDialog opened={renaming} id={id} current={record.title} onClose={closeRename} />}
    </div>
  );
}

function Tiles({
  record,
  statistics: s,
  unit,
  loading,
}: {
  record: RecordingRecord | null;
  statistics: RecordingStatistics | null;
  unit: Unit;
  loading: boolean;
}) {
  const away = (record?.time_away_seconds ?? 0) > 0;
  const limit = s?.display_limit ?? null;
  const tiles = [
    { key: "avg", label: textOf("faTileAverage"), value: valueText(s?.avg, unit) },
    {
      key: "low",
      label: textOf(unit === "fps" ? "faTileLows" : "faTileLowAvg"),
      value: valueText(s?.one_percent_avg, unit),
    },
    { key: "smooth", label: textOf("faTileSmoothness"), value: percentText(s?.stuttering_data?.smooth_percent) },
  ];
  return (
    <div className={css.tiles} data-loading={loading}>
      {tiles.map((t) => (
        <div key={t.key} className={css.tile} data-testid={`tile-${t.key}`}>
          <span className={css.tileLabel}>
            {t.label}
            {t.key === "avg" && (away || limit) && (
              <HoverCard width={300} shadow="md" withinPortal openDelay={100}>
                <HoverCard.Target>
                  <ActionIcon variant="subtle" size="xs" aria-label={textOf(away ? "faInfoAway" : "faInfoDisplay")}>
                    <Icon name="info" size={14} />
                  </ActionIcon>
                </HoverCard.Target>
                <HoverCard.Dropdown>
                  {away && (
                    <>
                      <p className={css.hoverLabel}>
                        {textOf("faAwayFor", { timeAway: formatFixed(record?.time_away_seconds ?? 0, 1) })}
                      </p>
                      <p className={css.hoverNote}>{textOf("faAwayNote")}</p>
                    </>
                  )}
                  {limit && (
                    <>
                      <p className={css.hoverLabel}>
                        {textOf("faDisplayLimit", {
                          renderedFps: Math.round(limit.rendered_fps),
                          displayedFps: Math.round(limit.displayed_fps),
                        })}
                      </p>
                      <p className={css.hoverNote}>{textOf("faDisplayLimitNote")}</p>
                    </>
                  )}
                </HoverCard.Dropdown>
              </HoverCard>
            )}
          </span>
          <span className={css.tileValue}>{t.value}</span>
        </div>
      ))}
    </div>
  );
}

function Bars({ statistics, unit, loading }: { statistics: RecordingStatistics | null; unit: Unit; loading: boolean }) {
  if (!statistics) {
    return (
      <div className={css.chartPlaceholder} style={{ height: chartHeight + 60 }}>
        {textOf(loading ? "faLoadingStatistics" : "faSelectForAnalysis")}
      </div>
    );
  }
  const { bars, scale } = barView(statistics, unit);
  return (
    <div className={css.barView} style={{ height: chartHeight + 60 }} role="list" aria-label={textOf("faBars")}>
      <div className={css.barScale} aria-hidden>
        {scale.map((l) => (
          <span
            key={l.text + l.value}
            className={css.scaleLine}
            style={{ bottom: `${(l.value / scale[0]!.value) * 100}%` }}
          >
            <span className={css.scaleText}>{l.text}</span>
          </span>
        ))}
      </div>
      <div className={css.bars}>
        {bars.map((b) => (
          <div key={b.key} className={css.barColumn} role="listitem" aria-label={`${b.label}: ${b.text}`}>
            <div className={css.barTrack}>
              <span className={css.barValue} style={{ bottom: `calc(${b.height * 100}% + 4px)` }}>
                {b.text}
              </span>
              <div className={css.bar} style={{ height: `${b.height * 100}%`, background: b.colour }} />
            </div>
            <span className={css.barLabel}>{b.label}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

// Memoised: closed, it stays still while the recordings change.
const RenameDialog = memo(function RenameDialog({
  opened,
  id,
  current,
  onClose,
}: {
  opened: boolean;
  id: string;
  current: string | null;
  onClose(): void;
}) {
  useLingui();
  const [text, setText] = useState(current ?? "");
  const [saving, setSaving] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!opened) return;
    setText(current ?? "");
    // The field takes the focus once the dialog has drawn it.
    let tries = 0;
    let frame = 0;
    const tryFocus = () => {
      const el = field.current;
      if (el) {
        el.focus();
        if (document.activeElement === el) return;
      }
      if (++tries < 30) frame = requestAnimationFrame(tryFocus);
    };
    frame = requestAnimationFrame(tryFocus);
    return () => cancelAnimationFrame(frame);
  }, [opened, current]);
  const check = checkTitle(text);
  const can = canSaveTitle(text, current) && !saving;
  const save = async () => {
    if (!can) return;
    setSaving(true);
    try {
      await invoke("set_recording_title", { id, title: text });
      onClose();
    } catch {
      notifications.show({ color: "red", message: textOf("faRenameFailed") });
    } finally {
      setSaving(false);
    }
  };
  return (
    <Modal opened={opened} onClose={onClose} title={textOf("faRenameRecording")} trapFocus centered>
      <TextInput
        ref={field}
        data-autofocus
        label={textOf("faRenameName")}
        description={textOf("faRenameDescription")}
        value={text}
        readOnly={saving}
        error={check.valid ? undefined : textOf(check.message)}
        onChange={(e) => setText(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.nativeEvent.isComposing) {
            e.preventDefault();
            void save();
          }
        }}
      />
      <div className={css.dialogButtons}>
        <Button variant="default" onClick={onClose}>
          {textOf("faCancel")}
        </Button>
        <Button onClick={() => void save()} disabled={!can} loading={saving}>
          {textOf("faSave")}
        </Button>
      </div>
    </Modal>
  );
});
