"use client";
// The taskbar layout panel: position as four small monitors, alignment, size and smaller icons.
import { SegmentedControl } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { textOf } from "../shell/kit/texts";
import { descriptionName, labelName, optionName } from "./catalogue";
import { usePersonalize, usePersonalizeActions } from "./context";
import { isChanged } from "./rules";
import { ChangedDot } from "./SettingRow";
import { isSideBar, positionOrder, shownSize, sizeChoices, smallerIconChoices, smallerIconsEnabled } from "./taskbar";
import css from "./personalize.module.css";

// A 48 x 32 monitor with the bar on the given edge.
function PositionGlyph({ location }: { location: number }) {
  const bar =
    location === 3
      ? { x: 4, y: 23, w: 40, h: 4 }
      : location === 1
        ? { x: 4, y: 5, w: 40, h: 4 }
        : location === 0
          ? { x: 4, y: 5, w: 5, h: 22 }
          : { x: 39, y: 5, w: 5, h: 22 };
  return (
    <svg width={48} height={32} viewBox="0 0 48 32" aria-hidden>
      <rect x={2} y={3} width={44} height={26} rx={3} fill="none" stroke="currentColor" strokeWidth={1.5} />
      <rect x={bar.x} y={bar.y} width={bar.w} height={bar.h} rx={1} fill="currentColor" />
    </svg>
  );
}

function PanelRow({
  label,
  description,
  changed,
  children,
}: {
  label: string;
  description: string;
  changed: boolean;
  children: React.ReactNode;
}) {
  return (
    <div className={css.row}>
      <div className={css.rowText}>
        <div className={css.rowLabel}>
          {label}
          <ChangedDot shown={changed} />
        </div>
        <div className={css.rowDescription}>{description}</div>
      </div>
      <div className={css.rowControl}>{children}</div>
    </div>
  );
}

export function TaskbarPanel() {
  useLingui();
  const status = usePersonalize((s) => s.status);
  const defaults = usePersonalize((s) => s.defaults);
  const pending = usePersonalize((s) => s.pending);
  const batch = usePersonalize((s) => s.batch);
  const { choose, toggle } = usePersonalizeActions();
  if (!status) return null;
  const { location, leftAlign, taskbarSize, smallerIcons } = status.taskbar;
  const busy = (key: string) => batch || pending.has(key);
  const side = isSideBar(location);
  const size = shownSize(location, taskbarSize);
  const iconsEnabled = smallerIconsEnabled(location, taskbarSize);
  const first = textOf(side ? "pzTbTop" : "pzTbLeft");
  return (
    <div className={css.taskbarPanel} data-taskbar-panel="">
      <PanelRow
        label={textOf(labelName("taskbar.location"))}
        description={textOf(descriptionName("taskbar.location"))}
        changed={isChanged("taskbar.location", status, defaults)}
      >
        <div className={css.positions} role="group" aria-label={textOf(labelName("taskbar.location"))}>
          {positionOrder.map((p) => (
            <button
              key={p}
              type="button"
              className={css.position}
              aria-pressed={location === p}
              aria-label={textOf(optionName("taskbar.location", p))}
              title={textOf(optionName("taskbar.location", p))}
              disabled={busy("taskbar.location")}
              onClick={() => void choose("taskbar.location", p)}
            >
              <PositionGlyph location={p} />
            </button>
          ))}
        </div>
      </PanelRow>
      <PanelRow
        label={textOf("pzTbAlignment")}
        description={textOf(side ? "pzTbAlignTopDesc" : "pzTbAlignLeftDesc")}
        changed={isChanged("taskbar.leftAlign", status, defaults)}
      >
        <SegmentedControl
          size="xs"
          aria-label={textOf("pzTbAlignment")}
          disabled={busy("taskbar.leftAlign")}
          value={leftAlign ? "first" : "center"}
          data={[
            { value: "first", label: first },
            { value: "center", label: textOf("pzTbCenter") },
          ]}
          onChange={(v) => void toggle("taskbar.leftAlign", v === "first")}
        />
      </PanelRow>
      <PanelRow
        label={textOf(labelName("taskbar.taskbarSize"))}
        description={textOf(side ? "pzTbSizeSideDesc" : "pzTbSizeDesc")}
        changed={isChanged("taskbar.taskbarSize", status, defaults)}
      >
        <SegmentedControl
          size="xs"
          aria-label={textOf(labelName("taskbar.taskbarSize"))}
          disabled={busy("taskbar.taskbarSize")}
          value={String(size)}
          data={sizeChoices(location).map((v) => ({
            value: String(v),
            label: textOf(optionName("taskbar.taskbarSize", v)),
          }))}
          onChange={(v) => void choose("taskbar.taskbarSize", Number(v))}
        />
      </PanelRow>
      <PanelRow
        label={textOf(labelName("taskbar.smallerIcons"))}
        description={textOf(iconsEnabled ? "pzTbSmallerDesc" : "pzTbSmallerDisabled")}
        changed={isChanged("taskbar.smallerIcons", status, defaults)}
      >
        <SegmentedControl
          size="xs"
          aria-label={textOf(labelName("taskbar.smallerIcons"))}
          disabled={!iconsEnabled || busy("taskbar.smallerIcons")}
          value={String(smallerIcons)}
          data={smallerIconChoices.map((v) => ({
            value: String(v),
            label: textOf(optionName("taskbar.smallerIcons", v)),
          }))}
          onChange={(v) => void choose("taskbar.smallerIcons", Number(v))}
        />
      </PanelRow>
    </div>
  );
}
