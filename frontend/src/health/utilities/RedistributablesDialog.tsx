"use client";
// "Install Redistributables": the back-end's catalogue with three preset cards and a checkbox per
// entry; installing hands the chosen ids to the page's runner.
import { Button, Checkbox, Group } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useEffect, useRef, useState } from "react";
import { Modal } from "../../shell/kit/Modal";
import { pageInvoke } from "./ready";
import { textOf } from "../../shell/kit/texts";
import { canInstall, presets, presetSelection, readEntries, type Redistributable } from "./redistributables";
import css from "./utilities.module.css";

export function RedistributablesDialog({
  opened,
  onClose,
  onInstall,
}: {
  opened: boolean;
  onClose: () => void;
  onInstall: (selectedIds: string[]) => void;
}) {
  const [entries, setEntries] = useState<Redistributable[] | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [preset, setPreset] = useState<string | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    if (!opened) return;
    let live = true;
    setEntries(null);
    setSelected([]);
    setPreset(null);
    pageInvoke("list_redistributables").then(
      (answer) => {
        if (live) setEntries(readEntries(answer));
      },
      () => {
        if (!live) return;
        notifications.show({ color: "red", message: textOf("utRedistLoadFailed") });
        close.current();
      },
    );
    return () => {
      live = false;
    };
  }, [opened]);

  const list = entries ?? [];
  const toggle = (id: string, on: boolean) => {
    setPreset(null);
    setSelected((s) =>
      on ? list.filter((e) => e.id === id || s.includes(e.id)).map((e) => e.id) : s.filter((x) => x !== id),
    );
  };
  const none = entries === null || entries.length === 0;
  const choosable = list.filter(canInstall);

  return (
    <Modal opened={opened} onClose={onClose} title={textOf("utRedistDialog")} centered size="lg">
      {entries === null ? (
        <p className={css.toolText}>{textOf("utLoading")}</p>
      ) : entries.length === 0 ? (
        <p className={css.toolText}>{textOf("utRedistEmpty")}</p>
      ) : (
        <>
          <div className={css.presets}>
            {presets.map((p) => (
              <button
                key={p.id}
                type="button"
                className={css.preset}
                aria-pressed={preset === p.id}
                onClick={() => {
                  setPreset(p.id);
                  setSelected(presetSelection(p, list));
                }}
              >
                <span className={css.toolTitle}>{textOf(p.title)}</span>
                <span className={css.toolText}>
                  {textOf("utPresetCount", { count: presetSelection(p, list).length })}
                </span>
              </button>
            ))}
          </div>
          <div className={css.entries}>
            {entries.map((e) => (
              <Checkbox
                key={e.id}
                label={e.label}
                description={canInstall(e) ? undefined : textOf("utRedistNoChecksum")}
                disabled={!canInstall(e)}
                checked={selected.includes(e.id)}
                onChange={(ev) => toggle(e.id, ev.currentTarget.checked)}
              />
            ))}
          </div>
        </>
      )}
      <Group justify="space-between" mt="md">
        <Group gap="xs">
          <Button
            variant="subtle"
            size="xs"
            disabled={choosable.length === 0}
            onClick={() => (setPreset(null), setSelected(choosable.map((e) => e.id)))}
          >
            {textOf("utSelectAll")}
          </Button>
          <Button variant="subtle" size="xs" disabled={none} onClick={() => (setPreset(null), setSelected([]))}>
            {textOf("utDeselectAll")}
          </Button>
        </Group>
        <Group gap="xs">
          <Button variant="default" onClick={onClose}>
            {textOf("utCancel")}
          </Button>
          <Button disabled={selected.length === 0} onClick={() => onInstall(selected)}>
            {textOf("utInstallSelected")}
          </Button>
        </Group>
      </Group>
    </Modal>
  );
}
