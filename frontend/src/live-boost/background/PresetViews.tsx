"use client";
// The custom Background Control presets: the Advanced view's tab and the manager dialog opened
// from the setup wizard and the dashboard, their lists, the delete confirmation and the editor.
import { ActionIcon, Button, Group, Stack } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useState } from "react";
import type { BackgroundControlPresetDefinitions } from "../../contract/app_records";
import { Icon } from "../../shell/kit/icons";
import { Modal } from "../../shell/kit/Modal";
import { textOf } from "../../shell/kit/texts";
import { ActiveProcessesProvider } from "../advanced/ActiveProcessesProvider";
import { byCreation } from "../presets";
import { realRuntimeBridge } from "../runtime/bridge";
import {
  customReference,
  type CustomIsolationPreset,
  type CustomServiceControlPreset,
  type LiveBoostStore,
} from "../store";
import { loadPresetDefinitions, type PresetKind } from "./editor";
import { PresetEditor } from "./PresetEditor";
import css from "./background.module.css";

export type Definitions = BackgroundControlPresetDefinitions | null;

// The tier lists for one view: read once when it opens and kept.
export function usePresetDefinitions(): Definitions {
  const [defs, setDefs] = useState<Definitions>(null);
  useEffect(() => {
    let live = true;
    void loadPresetDefinitions(realRuntimeBridge).then((d) => {
      if (live) setDefs(d);
    });
    return () => {
      live = false;
    };
  }, []);
  return defs;
}

type AnyPreset = CustomIsolationPreset | CustomServiceControlPreset;
const isIsolation = (p: AnyPreset): p is CustomIsolationPreset => "processes" in p;

function summary(preset: AnyPreset): string {
  return isIsolation(preset)
    ? textOf("bpIsolationSummary", { processCount: preset.processes.length, serviceCount: preset.services.length })
    : textOf("bpServiceSummary", { serviceCount: preset.services.length });
}

interface Selection {
  current: string;
  onUse(reference: string): void;
}

// Editing state shared by a list and its "New preset" button: which preset the editor holds.
type Editing = { kind: PresetKind; preset: AnyPreset | null } | null;

function PresetList({
  kind,
  store,
  selection,
  onEdit,
  empty,
}: {
  kind: PresetKind;
  store: LiveBoostStore;
  selection?: Selection;
  onEdit(preset: AnyPreset): void;
  empty?: string;
}) {
  useLingui();
  const presets = store((s) =>
    kind === "isolation" ? s.customIsolationPresetsById : s.customServiceControlPresetsById,
  ) as Record<string, AnyPreset>;
  const { removeIsolationPreset, removeServiceControlPreset } = store((s) => s.actions);
  const [deleting, setDeleting] = useState<AnyPreset | null>(null);
  const list = byCreation(presets);
  if (list.length === 0) return empty ? <p className={css.text}>{empty}</p> : null;
  const confirm = () => {
    if (deleting) (kind === "isolation" ? removeIsolationPreset : removeServiceControlPreset)(deleting.id);
    setDeleting(null);
  };
  return (
    <>
      <ul className={css.list} data-preset-list={kind}>
        {list.map((p) => {
          const reference = customReference(p.id);
          return (
            <li key={p.id} className={css.row} data-preset={p.id}>
              <div className={css.rowText}>
                <span className={css.rowName}>{p.name}</span>
                <span className={css.rowSummary}>{summary(p)}</span>
              </div>
              {selection &&
                (selection.current === reference ? (
                  <span className={css.tag}>{textOf("bpSelected")}</span>
                ) : (
                  <Button
                    size="xs"
                    variant="light"
                    aria-label={textOf("bpUsePresetNamed", { 0: p.name })}
                    onClick={() => selection.onUse(reference)}
                  >
                    {textOf("bpUsePreset")}
                  </Button>
                ))}
              <ActionIcon
                variant="subtle"
                color="gray"
                aria-label={textOf("bpEditPreset", { 0: p.name })}
                onClick={() => onEdit(p)}
              >
                <Icon name="pencil" size={16} />
              </ActionIcon>
              <ActionIcon
                variant="subtle"
                color="red"
                aria-label={textOf("bpDeletePreset", { 0: p.name })}
                onClick={() => setDeleting(p)}
              >
                <Icon name="trash" size={16} />
              </ActionIcon>
            </li>
          );
        })}
      </ul>
      <Modal
        opened={deleting !== null}
        onClose={() => setDeleting(null)}
        title={textOf("bpDeleteTitle", { name: deleting?.name ?? "" })}
        centered
        size={420}
      >
        <Stack gap="md">
          <p className={css.text}>{textOf("bpDeleteText")}</p>
          <Group justify="flex-end">
            <Button variant="default" onClick={() => setDeleting(null)}>
              {textOf("bpCancel")}
            </Button>
            <Button color="red" onClick={confirm}>
              {textOf("bpDeleteConfirm")}
            </Button>
          </Group>
        </Stack>
      </Modal>
    </>
  );
}

function EditorFor({
  editing,
  store,
  defs,
  onClose,
}: {
  editing: Editing;
  store: LiveBoostStore;
  defs: Definitions;
  onClose(): void;
}) {
  if (!editing) return null;
  return (
    <PresetEditor
      key={editing.preset?.id ?? "new"}
      kind={editing.kind}
      preset={editing.preset}
      store={store}
      defs={defs}
      onClose={onClose}
    />
  );
}

// The Advanced view's "Background Control" tab.
export function BackgroundControlTab({ store }: { store: LiveBoostStore }) {
  useLingui();
  const defs = usePresetDefinitions();
  const [editing, setEditing] = useState<Editing>(null);
  const sections: { kind: PresetKind; title: string; text: string; empty: string }[] = [
    { kind: "serviceControl", title: "bpServiceSection", text: "bpServiceSectionText", empty: "bpNoServicePresets" },
    { kind: "isolation", title: "bpIsolationSection", text: "bpIsolationSectionText", empty: "bpNoIsolationPresets" },
  ];
  return (
    <div className={css.tab} data-tab="background-control">
      {sections.map((s) => (
        <section key={s.kind} className={css.section} aria-label={textOf(s.title)}>
          <div className={css.sectionHead}>
            <div className={css.sectionTitles}>
              <h3 className={css.title}>{textOf(s.title)}</h3>
              <p className={css.text}>{textOf(s.text)}</p>
            </div>
            <Button
              size="xs"
              leftSection={<Icon name="plus" size={14} />}
              onClick={() => setEditing({ kind: s.kind, preset: null })}
            >
              {textOf("bpNewPreset")}
            </Button>
          </div>
          <PresetList
            kind={s.kind}
            store={store}
            empty={textOf(s.empty)}
            onEdit={(preset) => setEditing({ kind: s.kind, preset })}
          />
        </section>
      ))}
      <EditorFor editing={editing} store={store} defs={defs} onClose={() => setEditing(null)} />
    </div>
  );
}

function ManagerBody({
  kind,
  store,
  selectable,
  onClose,
}: {
  kind: PresetKind;
  store: LiveBoostStore;
  selectable: boolean;
  onClose(): void;
}) {
  useLingui();
  const defs = usePresetDefinitions();
  const [editing, setEditing] = useState<Editing>(null);
  const current = store((s) => s.backgroundIsolationPreset);
  const { setBackgroundIsolationPreset } = store((s) => s.actions);
  const selection: Selection | undefined = selectable
    ? {
        current,
        onUse: (reference) => {
          setBackgroundIsolationPreset(reference);
          onClose();
        },
      }
    : undefined;
  return (
    <Stack gap="md">
      {kind === "isolation" && <p className={css.text}>{textOf("bpManagerIsolationText")}</p>}
      <PresetList kind={kind} store={store} selection={selection} onEdit={(preset) => setEditing({ kind, preset })} />
      <Group justify="flex-end">
        <Button variant="default" onClick={onClose}>
          {textOf("bpClose")}
        </Button>
        <Button leftSection={<Icon name="plus" size={14} />} onClick={() => setEditing({ kind, preset: null })}>
          {textOf("bpNewPreset")}
        </Button>
      </Group>
      <EditorFor editing={editing} store={store} defs={defs} onClose={() => setEditing(null)} />
    </Stack>
  );
}

// The manager dialog. With `selectable` (the dashboard's Background Isolation card) each preset
// not in use offers "Use preset". It brings its own process snapshot for the running-app picker.
export function PresetsManager({
  kind,
  store,
  opened,
  selectable = false,
  onClose,
}: {
  kind: PresetKind;
  store: LiveBoostStore;
  opened: boolean;
  selectable?: boolean;
  onClose(): void;
}) {
  useLingui();
  return (
    <Modal
      opened={opened}
      onClose={onClose}
      title={textOf(kind === "isolation" ? "bpManagerIsolation" : "bpManagerService")}
      centered
      size={560}
      data-presets-manager={kind}
    >
      {opened && (
        <ActiveProcessesProvider>
          <ManagerBody kind={kind} store={store} selectable={selectable && kind === "isolation"} onClose={onClose} />
        </ActiveProcessesProvider>
      )}
    </Modal>
  );
}
