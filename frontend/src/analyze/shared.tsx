"use client";
// What the three tabs share: the boost summary chip, the fitted title, the recording selector
// and the statistics cache.
import { HoverCard, Popover, UnstyledButton } from "@mantine/core";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { formatFixed } from "../shell/i18n/format";
import { Observed } from "../live-boost/runtime/bridge";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useAnalyze, type AnalyzeValue } from "./AnalyzeProvider";
import { GameIcon } from "./CaptureCard";
import type { RecordingRecord } from "./recordings";
import { statisticsKey, statisticsOf, type RecordingStatistics, type Unit } from "./statistics";
import { dateText, durationSeconds, summaryChip, type SummaryChip } from "./summary";
import css from "./tabs.module.css";

export const recordingTitle = (r: RecordingRecord): string =>
  r.title && r.title.trim() !== "" ? r.title : textOf("faUnknown");
export const averageFpsText = (r: RecordingRecord): string | null =>
  r.averaged_cpu_fps !== null ? textOf("faAverageFps", { averageFps: Math.round(r.averaged_cpu_fps) }) : null;

function Meter({ chip }: { chip: SummaryChip }) {
  if (chip.shares.length < 2) return null;
  return (
    <div className={css.meterBlock}>
      <div className={css.meter} aria-hidden>
        {chip.shares
          .filter((s) => s.kind !== "none")
          .map((s) => (
            <span key={s.kind} data-share={s.kind} style={{ width: `${s.percent}%` }} />
          ))}
      </div>
      <ul className={css.meterLegend}>
        {chip.shares.map((s) => (
          <li key={s.kind}>
            <span className={css.meterSwatch} data-share={s.kind} />
            {s.label}
            <span className={css.num}>{s.percent}%</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

// The live-boost coverage of a capture; in lists it is drawn without its hover card.
export function BoostSummaryChip({ record, isStatic = false }: { record: RecordingRecord; isStatic?: boolean }) {
  const chip = summaryChip(record.boost_summary);
  if (!chip) return null;
  const pill = (
    <span className={css.summaryChip} data-tone={chip.tone} data-kind={chip.kind} tabIndex={isStatic ? undefined : 0}>
      <Icon name="liveBoost" size={12} />
      {chip.label}
    </span>
  );
  if (isStatic) return pill;
  return (
    <HoverCard width={280} shadow="md" openDelay={150} withinPortal>
      <HoverCard.Target>{pill}</HoverCard.Target>
      <HoverCard.Dropdown>
        <p className={css.hoverCaption}>{textOf("faChipCaption")}</p>
        <p className={css.hoverLabel} data-tone={chip.tone}>
          {chip.label}
        </p>
        {chip.notes.map((n) => (
          <p key={n} className={css.hoverNote}>
            {n}
          </p>
        ))}
        <Meter chip={chip} />
        {chip.facts.length > 0 && (
          <dl className={css.facts}>
            {chip.facts.map((f) => (
              <div key={f.name}>
                <dt>{f.name}</dt>
                <dd>{f.value}</dd>
              </div>
            ))}
          </dl>
        )}
      </HoverCard.Dropdown>
    </HoverCard>
  );
}

const largestFont = 16;

// The largest font size from 16 px down to 10 px (to 0.2 px) at which `fits` holds.
export function fittedSize(fits: (px: number) => boolean, largest = largestFont, smallest = 10): number {
  if (fits(largest)) return largest;
  let lo = smallest;
  let hi = largest;
  while (hi - lo > 0.2) {
    const mid = (lo + hi) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid;
  }
  return lo;
}

// A one-line text whose font shrinks until it fits its box.
export function FittedText({ text, className }: { text: string; className?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    // A measurement after a change lays the page out again, so the text is measured once at the
    // largest size; its width grows in proportion to the font size, so the search measures again
    // only the sizes whose estimate is within 2 px of the box.
    let fittedBox = -1;
    const fit = () => {
      el.style.fontSize = `${largestFont}px`;
      const box = el.clientWidth;
      const natural = el.scrollWidth;
      fittedBox = box;
      if (natural <= box) return;
      const size = fittedSize((px) => {
        const estimate = (natural * px) / largestFont;
        if (estimate <= box - 2) return true;
        if (estimate > box + 2) return false;
        el.style.fontSize = `${px}px`;
        return el.scrollWidth <= el.clientWidth;
      });
      el.style.fontSize = `${size}px`;
    };
    if (typeof ResizeObserver === "undefined") return fit();
    // Fitted from the observer, which reports the box after the frame's layout and before its
    // paint (its first report comes with the first layout): the page is laid out once, never in
    // the middle of a render. Again only when the box changed width.
    const observer = new ResizeObserver(() => {
      if (el.clientWidth !== fittedBox) fit();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [text]);
  return (
    <span ref={ref} className={`${css.fitted} ${className ?? ""}`}>
      {text}
    </span>
  );
}

function DeleteOverlay({ id, disabled, onDelete }: { id: string; disabled?: boolean; onDelete(id: string): void }) {
  return (
    <button
      type="button"
      className={css.trash}
      aria-label={textOf("faDeleteRecording")}
      disabled={disabled}
      onClick={(e) => {
        e.stopPropagation();
        onDelete(id);
      }}
    >
      <Icon name="trash" size={16} />
    </button>
  );
}

export function RecordingIcon({
  record,
  size,
  id,
  onDelete,
  disabled,
  ring,
}: {
  record: RecordingRecord;
  size: number;
  id?: string;
  onDelete?(id: string): void;
  disabled?: boolean;
  ring?: string;
}) {
  return (
    <span className={css.iconTile} style={ring ? { boxShadow: `0 0 0 2px ${ring}` } : undefined}>
      <GameIcon src={record.icon} size={size} />
      {onDelete && id && record.stopped !== null && <DeleteOverlay id={id} onDelete={onDelete} disabled={disabled} />}
    </span>
  );
}

// The line under the selector's title: the date, the duration and the average.
function selectorLine(a: AnalyzeValue, record: RecordingRecord | null, withDuration: boolean): string {
  if (a.initialLoading && !record) return textOf("faLoadingRecording");
  if (!record) return textOf("faNoRecordingSelected");
  const parts: string[] = [];
  const date = dateText(record.timestamp);
  if (date) parts.push(date);
  const d = withDuration ? durationSeconds(record) : null;
  if (d !== null) parts.push(textOf("faDurationSeconds", { recordingDuration: formatFixed(d, 1) }));
  const avg = averageFpsText(record);
  if (avg) parts.push(avg);
  return parts.join(" · ");
}

// Keeps the focused option 4 px inside the list's scrolled box.
function keepInside(list: HTMLElement, option: HTMLElement): void {
  const top = option.offsetTop - 4;
  const bottom = option.offsetTop + option.offsetHeight + 4;
  if (top < list.scrollTop) list.scrollTop = top;
  else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;
}

// The recordings, oldest first; drawn only while the list is open.
function SelectorList({ a, selectedId, onChosen }: { a: AnalyzeValue; selectedId: string | null; onChosen(): void }) {
  const list = useRef<HTMLDivElement>(null);
  const choose = (id: string) => {
    a.setPrimaryRecordings([id]);
    onChosen();
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const options = [...(list.current?.querySelectorAll<HTMLElement>('[role="option"]') ?? [])];
    const i = options.indexOf(document.activeElement as HTMLElement);
    const next = options[Math.min(options.length - 1, Math.max(0, i + (e.key === "ArrowDown" ? 1 : -1)))];
    next?.focus();
  };
  return (
    <div ref={list} role="listbox" aria-label={textOf("faRecordings")} className={css.selectorList} onKeyDown={onKey}>
      {[...a.recordings].map(([id, r]) => (
        <div
          key={id}
          role="option"
          tabIndex={0}
          aria-selected={id === selectedId}
          className={css.selectorOption}
          onFocus={(e) => list.current && keepInside(list.current, e.currentTarget)}
          onClick={() => choose(id)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" && e.key !== " ") return;
            e.preventDefault();
            choose(id);
          }}
        >
          <RecordingIcon record={r} size={48} id={id} onDelete={(d) => void a.deleteRecording(d)} />
          <span className={css.optionText}>
            <span className={css.optionTitle}>{recordingTitle(r)}</span>
            <BoostSummaryChip record={r} isStatic />
            <span className={css.selectorLine}>
              {[dateText(r.timestamp) ?? textOf("faRecordingInProgress"), averageFpsText(r)]
                .filter(Boolean)
                .join(" · ")}
            </span>
          </span>
        </div>
      ))}
    </div>
  );
}

export function RecordingSelector({ withDuration = true }: { withDuration?: boolean }) {
  const a = useAnalyze();
  const [open, setOpen] = useState(false);
  const selectedId = a.primaryRecordings[0] ?? null;
  const record = selectedId !== null ? (a.recordings.get(selectedId) ?? null) : null;
  return (
    <Popover opened={open} onChange={setOpen} position="bottom-start" width={420} shadow="md" withinPortal>
      <Popover.Target>
        <UnstyledButton
          className={css.selector}
          onClick={() => setOpen((o) => !o)}
          aria-haspopup="listbox"
          aria-expanded={open}
          data-testid="recording-selector"
        >
          {record ? <RecordingIcon record={record} size={40} /> : <span className={css.iconPlaceholder} />}
          <span className={css.selectorText}>
            <span className={css.selectorTitleRow}>
              <FittedText
                text={record ? recordingTitle(record) : textOf("faSelectRecording")}
                className={css.selectorTitle}
              />
              {record?.finished && <BoostSummaryChip record={record} />}
            </span>
            <span className={css.selectorLine}>{selectorLine(a, record, withDuration)}</span>
          </span>
          <Icon name="chevronDown" size={16} />
        </UnstyledButton>
      </Popover.Target>
      <Popover.Dropdown className={css.selectorDropdown}>
        {open && <SelectorList a={a} selectedId={selectedId} onChosen={() => setOpen(false)} />}
      </Popover.Dropdown>
    </Popover>
  );
}

// Whether statistics may be asked for a recording now.
export const statisticsWanted = (a: AnalyzeValue, id: string | null): id is string => {
  const r = id !== null ? a.recordings.get(id) : undefined;
  return r !== undefined && r.stopped !== null && r.finished === true && !r.details_only && !a.hydrating.has(id!);
};

// Statistics by id + unit for as long as the tab is open; answers are kept whoever is selected.
interface StatisticsState {
  cache: ReadonlyMap<string, RecordingStatistics>;
  inFlight: ReadonlySet<string>;
}

// The statistics of the open tab, kept outside React: an external store's change is drawn at
// once, so answers that arrive before the next frame are painted in it (a state update from an
// answer waits for a later task, which the browser may run only after that frame).
class StatisticsCache extends Observed<StatisticsState> {
  // Keys asked once: a failed request is not repeated while the tab is open.
  private readonly asked = new Set<string>();
  live = true;

  constructor() {
    super({ cache: new Map(), inFlight: new Set() });
  }

  request(a: AnalyzeValue, id: string, unit: Unit): void {
    const key = statisticsKey(id, unit);
    if (this.asked.has(key)) return;
    this.asked.add(key);
    this.publish({ ...this.state, inFlight: new Set(this.state.inFlight).add(key) });
    void a.getRecordingStatistics(id, unit === "fps").then((v) => {
      if (!this.live) return;
      const s = statisticsOf(v);
      const inFlight = new Set(this.state.inFlight);
      inFlight.delete(key);
      this.publish({ cache: s ? new Map(this.state.cache).set(key, s) : this.state.cache, inFlight });
    });
  }

  drop(id: string): void {
    for (const k of [...this.asked]) if (k.startsWith(`${id}:`)) this.asked.delete(k);
    this.publish({ ...this.state, cache: new Map([...this.state.cache].filter(([k]) => !k.startsWith(`${id}:`))) });
  }
}

export function useStatisticsCache() {
  const a = useAnalyze();
  const [store] = useState(() => new StatisticsCache());
  useEffect(() => {
    store.live = true;
    return () => {
      store.live = false;
    };
  }, [store]);
  const { cache, inFlight } = useSyncExternalStore(store.subscribe, store.snapshot, store.snapshot);
  const request = useCallback((id: string, unit: Unit) => store.request(a, id, unit), [store, a]);
  const drop = useCallback((id: string) => store.drop(id), [store]);
  return { cache, request, drop, pending: (id: string, unit: Unit) => inFlight.has(statisticsKey(id, unit)) };
}

export function Empty({ title, line, children }: { title: string; line?: string; children?: ReactNode }) {
  return (
    <div className={css.empty}>
      <p className={css.emptyTitle}>{title}</p>
      {line && <p className={css.emptyLine}>{line}</p>}
      {children}
    </div>
  );
}
