"use client";
// A setting's row: a switch or a menu, the changed dot, its help card and the row note.
import { Button, HoverCard, Menu, Switch } from "@mantine/core";
import { useLingui } from "@lingui/react";
import type { ReactNode } from "react";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { helpBodyName, helpHeadingName, helpName, type Item } from "./catalogue";
import { usePersonalize, usePersonalizeActions } from "./context";
import { choiceButtonLabel, isChanged, itemDescription, itemLabel, optionLabel, valueOf, type Status } from "./rules";
import css from "./personalize.module.css";

export function HelpCard({ title, sections }: { title: string; sections: [string, string][] }) {
  return (
    <HoverCard width={340} shadow="md" withArrow openDelay={120} position="bottom-end">
      <HoverCard.Target>
        <button type="button" className={css.helpButton} aria-label={title} onClick={(e) => e.stopPropagation()}>
          <Icon name="info" size={16} />
        </button>
      </HoverCard.Target>
      <HoverCard.Dropdown>
        <div className={css.helpCard}>
          <div className={css.helpTitle}>{title}</div>
          {sections.map(([heading, body]) => (
            <div key={heading}>
              <div className={css.helpHeading}>{heading}</div>
              <p className={css.helpBody}>{body}</p>
            </div>
          ))}
        </div>
      </HoverCard.Dropdown>
    </HoverCard>
  );
}

export function ChangedDot({ shown }: { shown: boolean }) {
  if (!shown) return null;
  return (
    <span className={css.changedDot} role="img" aria-label={textOf("pzChangedDot")} title={textOf("pzChangedDot")} />
  );
}

// A row's note in place of its description, and whether it disables the row.
function rowNote(item: Item, status: Status): string | null {
  if (item.key.startsWith("power.")) {
    if (valueOf(status, item.key) === null) return textOf("pzTimeoutUnread");
    if (status.power.managed.includes(item.key)) return textOf("pzManaged");
  }
  if (item.key === "taskbar.autoHide" && status.taskbar.locationSupported && status.taskbar.location !== 3)
    return textOf("pzAutoHideBottom");
  return null;
}

export function RowFrame({
  item,
  label,
  description,
  changed,
  children,
  onRowClick,
  disabled,
}: {
  item: { key: string };
  label: ReactNode;
  description: ReactNode;
  changed: boolean;
  children: ReactNode;
  onRowClick?: () => void;
  disabled?: boolean;
}) {
  const highlight = usePersonalize((s) => s.highlight);
  return (
    <div
      className={css.row}
      data-setting-key={item.key}
      data-highlight={highlight === item.key || undefined}
      data-disabled={disabled || undefined}
      onClick={disabled ? undefined : onRowClick}
    >
      <div className={css.rowText}>
        <div className={css.rowLabel}>
          {label}
          <ChangedDot shown={changed} />
        </div>
        {description && <div className={css.rowDescription}>{description}</div>}
      </div>
      <div className={css.rowControl}>{children}</div>
    </div>
  );
}

export function SettingRow({ item }: { item: Item }) {
  useLingui();
  const status = usePersonalize((s) => s.status);
  const defaults = usePersonalize((s) => s.defaults);
  const pending = usePersonalize((s) => s.pending.has(item.key) || s.batch);
  const { toggle, choose } = usePersonalizeActions();
  if (!status) return null;
  const note = rowNote(item, status);
  const value = valueOf(status, item.key);
  const disabled = pending || note !== null;
  const label = itemLabel(item);
  const help = item.help ? (
    <HelpCard
      title={textOf(helpName(item.key))}
      sections={Array.from({ length: item.help }, (_, i) => [
        textOf(helpHeadingName(item.key, i)),
        textOf(helpBodyName(item.key, i)),
      ])}
    />
  ) : null;
  const changed = isChanged(item.key, status, defaults);
  if (item.kind === "bool") {
    const on = value === true;
    return (
      <RowFrame
        item={item}
        label={label}
        description={note ?? itemDescription(item)}
        changed={changed}
        disabled={disabled}
        onRowClick={help ? () => void toggle(item.key, !on) : undefined}
      >
        {help}
        <Switch
          checked={on}
          disabled={disabled}
          aria-label={label}
          onClick={(e) => e.stopPropagation()}
          onChange={(e) => void toggle(item.key, e.currentTarget.checked)}
        />
      </RowFrame>
    );
  }
  const unread = item.key.startsWith("power.") && value === null;
  return (
    <RowFrame
      item={item}
      label={label}
      description={note ?? itemDescription(item)}
      changed={changed}
      disabled={disabled}
    >
      {help}
      {unread ? (
        <Button size="xs" variant="default" disabled>
          {textOf("pzUnavailable")}
        </Button>
      ) : (
        <Menu position="bottom-end" withinPortal>
          <Menu.Target>
            <Button
              size="xs"
              variant="default"
              disabled={disabled}
              aria-label={`${label}: ${choiceButtonLabel(item, typeof value === "number" ? value : null)}`}
              rightSection={<Icon name="chevronDown" size={14} />}
            >
              {choiceButtonLabel(item, typeof value === "number" ? value : null)}
            </Button>
          </Menu.Target>
          <Menu.Dropdown>
            {(item.options ?? []).map((option) => (
              <Menu.Item
                key={option}
                onClick={() => void choose(item.key, option)}
                leftSection={option === value ? <Icon name="check" size={14} /> : <span style={{ width: 14 }} />}
              >
                {optionLabel(item, option)}
              </Menu.Item>
            ))}
          </Menu.Dropdown>
        </Menu>
      )}
    </RowFrame>
  );
}
