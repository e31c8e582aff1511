"use client";
// The thread picker: a "Hex mask" field and one toggle cell per logical processor, each marked
// with its CPU layout's colour bar and marker shape, so a selection never relies on colour alone.
import { TextInput } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { memo, useMemo, useState } from "react";
import { textOf } from "../../shell/kit/texts";
import { useWidth } from "../../shell/kit/useWidth";
import { LayoutMarker } from "../LayoutMarker";
import {
  canonicalMask,
  gridColumns,
  isNonZeroMask,
  maskBits,
  processorTopology,
  unknownLayout,
  type CpuLayout,
  type LayoutPalette,
} from "../masks";
import { appliedHexMask, measuredWidthFallback, rowColumns, toggledThread } from "./model";
import { useStableHandler } from "../../shell/kit/useStableHandler";
import css from "./overrides.module.css";

export type Arrangement = "square" | "rows";

interface CellProps {
  thread: number;
  on: boolean;
  colour: string;
  shape: ReturnType<LayoutPalette["shapeOf"]>;
  onToggle(thread: number): void;
}

const Cell = memo(function Cell({ thread, on, colour, shape, onToggle }: CellProps) {
  useLingui();
  return (
    <button
      type="button"
      className={css.cell}
      aria-pressed={on}
      aria-label={textOf("cdThreadName", { 0: thread })}
      data-thread={thread}
      style={{ borderLeftColor: colour }}
      onClick={() => onToggle(thread)}
    >
      <LayoutMarker shape={shape} colour={colour} size={10} />
      <span className={css.cellNumber}>{thread}</span>
    </button>
  );
});

export function ThreadPicker({
  mask,
  threadCount,
  layouts,
  palette,
  arrangement = "square",
  onChange,
}: {
  mask: string;
  threadCount: number;
  layouts: readonly CpuLayout[];
  palette: LayoutPalette;
  arrangement?: Arrangement;
  onChange(mask: string): void;
}) {
  useLingui();
  const [ref, width] = useWidth<HTMLDivElement>();
  // The field shows the mask, canonical, unless the user is typing; a new mask ends the typing.
  // Derived during the render: a toggled cell renders the picker once, not again from an effect.
  const [typed, setTyped] = useState<string | null>(null);
  const [shownMask, setShownMask] = useState(mask);
  if (shownMask !== mask) {
    setShownMask(mask);
    setTyped(null);
  }
  const text = typed ?? (isNonZeroMask(mask) ? canonicalMask(mask) : "");
  const threads = useMemo(() => Array.from({ length: Math.max(0, threadCount) }, (_, i) => i), [threadCount]);
  const topology = useMemo(() => processorTopology(layouts, threads), [layouts, threads]);
  const legend = useMemo(() => {
    const counts = new Map<string, number>();
    for (const name of topology.values()) counts.set(name, (counts.get(name) ?? 0) + 1);
    return [...counts.entries()];
  }, [topology]);
  const bits = useMemo(() => maskBits(mask, threadCount), [mask, threadCount]);
  // One stable handler for the memoised cells, reading the latest mask.
  const onToggle = useStableHandler((thread: number) => onChange(toggledThread(mask, thread, threadCount)));
  if (threadCount <= 0) return <p className={css.text}>{textOf("cdNoLayoutData")}</p>;
  const measured = width ?? measuredWidthFallback;
  const columns =
    arrangement === "rows" ? rowColumns(threadCount, measured) : Math.min(12, gridColumns(threadCount, measured));
  const apply = () => {
    const next = appliedHexMask(text, mask, threadCount);
    setTyped(null);
    if (next !== mask) onChange(next);
  };
  const some = bits.size > 0;
  return (
    <div className={css.picker} data-thread-picker>
      <h4 className={css.subTitle}>{textOf("cdSelectThreads")}</h4>
      <TextInput
        label={textOf("cdHexMask")}
        placeholder={textOf("cdHexMaskPlaceholder")}
        value={text}
        onChange={(e) => setTyped(e.currentTarget.value)}
        onBlur={apply}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            apply();
          }
        }}
        classNames={{ input: css.monoInput }}
        maw={260}
        size="xs"
      />
      <p className={some ? css.text : css.danger} role="status">
        {textOf(some ? "cdPickerHint" : "cdSelectOneThread")}
      </p>
      <div ref={ref} className={css.grid} style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
        {threads.map((t) => {
          const layout = topology.get(t)!;
          return (
            <Cell
              key={t}
              thread={t}
              on={bits.has(t)}
              colour={palette.colourOf(layout)}
              shape={palette.shapeOf(layout)}
              onToggle={onToggle}
            />
          );
        })}
      </div>
      <div className={css.legend} aria-label={textOf("cdLegend")}>
        <span className={css.legendTitle}>{textOf("cdLegend")}</span>
        {legend.map(([name, count]) => (
          <span key={name} className={css.legendItem}>
            <LayoutMarker shape={palette.shapeOf(name)} colour={palette.colourOf(name)} />
            {textOf("cdLegendItem", { 0: name === unknownLayout ? textOf("cdUnknownLayout") : name, 1: count })}
          </span>
        ))}
      </div>
    </div>
  );
}
