"use client";
// The pieces of a settings page: titled cards of rows (title and muted description at the start,
// the control at the end), and a drop-down choice. Controls are named and described by their row.
import { Button, Menu } from "@mantine/core";
import { useId, type ReactNode } from "react";
import { Icon } from "../shell/kit/icons";
import css from "./settings.module.css";

export function SettingsCard({ title, children }: { title: string; children: ReactNode }) {
  const id = useId();
  return (
    <section className={css.card} aria-labelledby={id} data-artwork-surface="card">
      <h2 id={id} className={css.cardTitle}>
        {title}
      </h2>
      {children}
    </section>
  );
}

export interface RowIds {
  titleId: string;
  descriptionId: string;
}

// `note` stands under the description (an error of the row's control).
export function SettingsRow({
  title,
  description,
  note,
  children,
}: {
  title: string;
  description: string;
  note?: ReactNode;
  children: (ids: RowIds) => ReactNode;
}) {
  const id = useId();
  const ids = { titleId: `${id}title`, descriptionId: `${id}description` };
  return (
    <div className={css.row}>
      <div className={css.rowText}>
        <span id={ids.titleId} className={css.rowTitle}>
          {title}
        </span>
        <span id={ids.descriptionId} className={css.rowDescription}>
          {description}
        </span>
        {note}
      </div>
      <div className={css.rowControl}>{children(ids)}</div>
    </div>
  );
}

export interface ChoiceEntry {
  value: string;
  label: string;
  // A colour (or a row of colours) shown before the label.
  swatch?: string | string[];
}

const Swatch = ({ colour }: { colour?: string | string[] }) => {
  if (!colour) return null;
  if (typeof colour === "string") return <span className={css.swatch} style={{ background: colour }} aria-hidden />;
  return (
    <span className={css.swatches} aria-hidden>
      {colour.map((c, i) => (
        <span key={i} className={css.swatch} style={{ background: c }} />
      ))}
    </span>
  );
};

// A button named by its row and the current entry; its menu marks the current entry with a check.
export function Choice({
  ids,
  shown,
  swatch,
  entries,
  current,
  onChoose,
  disabled,
}: {
  ids: RowIds;
  shown: string;
  swatch?: string | string[];
  entries: ChoiceEntry[];
  current: string | null;
  onChoose: (value: string) => void;
  disabled?: boolean;
}) {
  const valueId = useId();
  return (
    <Menu position="bottom-end" shadow="md" width={200}>
      <Menu.Target>
        <Button
          variant="default"
          size="sm"
          className={css.choice}
          disabled={disabled}
          justify="space-between"
          rightSection={<Icon name="chevronDown" size={14} />}
          aria-labelledby={`${ids.titleId} ${valueId}`}
          aria-describedby={ids.descriptionId}
        >
          <span className={css.choiceValue}>
            <Swatch colour={swatch} />
            <span id={valueId}>{shown}</span>
          </span>
        </Button>
      </Menu.Target>
      <Menu.Dropdown>
        {entries.map((entry) => {
          const checked = entry.value === current;
          return (
            <Menu.Item
              key={entry.value}
              leftSection={<Icon name="check" size={14} style={{ visibility: checked ? "visible" : "hidden" }} />}
              onClick={() => onChoose(entry.value)}
            >
              <span className={css.choiceValue}>
                <Swatch colour={entry.swatch} />
                {entry.label}
              </span>
            </Menu.Item>
          );
        })}
      </Menu.Dropdown>
    </Menu>
  );
}
