"use client";
// The Advanced view's "Core Director" tab: the per-game overrides with their "Switch profile"
// menus, the override wizard, and the saved masks.
import { ActionIcon, Alert, Button, Group, Menu, Modal, Stack, TextInput } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { Icon } from "../../shell/frame/icons";
import { textOf } from "../../shell/frame/texts";
import type { CpuLayoutsState } from "../advanced/threadStatus";
import { GameIcon } from "../dashboard/Dashboard";
import { useInstalledGames } from "../games";
import type { InstalledGame } from "../keys";
import { selectionMaskLabel, selectionToWizardState } from "../profiles";
import { realRuntimeBridge } from "../runtime/bridge";
import { RecommendedMasksSource, type RecommendedMasksState } from "../runtime/recommended";
import { selectSavedMasks, type LiveBoostStore, type MaskKind, type SavedMask } from "../store";
import { canSaveSelection, kindLabelName, listedSavedMasks, menuChoice, overrideRows, profileTag, switchMenu, type MenuGroup, type OverrideRow } from "./model";
import { OverrideWizard, type WizardOpening } from "./OverrideWizard";
import css from "./overrides.module.css";

export function useRecommendedMasks(key: string): RecommendedMasksState {
  const [source] = useState(() => new RecommendedMasksSource(realRuntimeBridge));
  useEffect(() => source.setKey(key), [source, key]);
  useEffect(() => () => source.dispose(), [source]);
  return useSyncExternalStore(source.subscribe, source.snapshot, source.snapshot);
}

// The "Save this mask" dialog of a row's menu.
function SaveMaskDialog({ store, target, onClose }: { store: LiveBoostStore; target: { maskKind: MaskKind; mask: string; key: string } | null; onClose(): void }) {
  useLingui();
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setName("");
    setError(null);
  }, [target]);
  const submit = () => {
    if (!target) return;
    if (name.trim() === "") return setError("cdEnterMaskName");
    const { saveMask, setGameProfile } = store.getState().actions;
    const id = saveMask(name, target.maskKind, target.mask);
    if (id === "") return setError("cdMaskNotSaved");
    const current = store.getState().customProfilesByGameId[target.key];
    const arbitrary = typeof current === "object" && current !== null && (current as { arbitraryProcess?: unknown }).arbitraryProcess === true;
    setGameProfile(target.key, { maskKind: target.maskKind, mask: target.mask, savedMaskId: id, ...(arbitrary ? { arbitraryProcess: true } : {}) });
    onClose();
  };
  return (
    <Modal opened={target !== null} onClose={onClose} title={textOf("cdSaveMaskTitle")} centered size={440} data-dialog="save-mask">
      <Stack gap="sm">
        <p className={css.text}>{textOf("cdSaveMaskText")}</p>
        <TextInput
          label={textOf("cdName")}
          placeholder={textOf("cdMaskNamePlaceholder")}
          value={name}
          data-autofocus
          error={error ? textOf(error) : undefined}
          onChange={(e) => {
            setName(e.currentTarget.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              submit();
            }
          }}
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            {textOf("bpCancel")}
          </Button>
          <Button onClick={submit}>{textOf("cdSaveMask")}</Button>
        </Group>
      </Stack>
    </Modal>
  );
}

// The kit's menu items are plain "menuitem"s; a profile option is one of a group's radio items.
const asRadioItem = (el: HTMLButtonElement | null) => el?.setAttribute("role", "menuitemradio");

const groupNames: Record<MenuGroup, string> = { recommended: "lbSourceRecommended", layouts: "cdGroupLayouts", saved: "cdGroupSaved" };

function SwitchMenu({
  row,
  store,
  layouts,
  saved,
  onSave,
  onEdit,
}: {
  row: OverrideRow;
  store: LiveBoostStore;
  layouts: CpuLayoutsState;
  saved: Record<string, SavedMask>;
  onSave(target: { maskKind: MaskKind; mask: string; key: string }): void;
  onEdit(row: OverrideRow): void;
}) {
  useLingui();
  const recommended = useRecommendedMasks(row.installed ? row.key : "");
  const [opened, setOpened] = useState(false);
  const options = useMemo(
    () => (row.installed ? switchMenu(row.selection, recommended.masks, layouts.topologies, saved) : []),
    [row.installed, row.selection, recommended.masks, layouts.topologies, saved],
  );
  const { setGameProfile, removeGameProfile } = store((s) => s.actions);
  const choose = (o: (typeof options)[number]) => {
    const choice = menuChoice(o);
    setGameProfile(row.key, row.selection?.arbitraryProcess ? { ...choice, arbitraryProcess: true } : choice);
  };
  const groups: MenuGroup[] = ["recommended", "layouts", "saved"];
  const selection = row.selection;
  return (
    <Menu opened={opened} onChange={setOpened} position="bottom-end" width={340} withinPortal shadow="md">
      <Menu.Target>
        <Button size="xs" variant="default" rightSection={<Icon name="chevronDown" size={14} />} data-switch-profile={row.key}>
          {textOf("cdSwitchProfile")}
        </Button>
      </Menu.Target>
      <Menu.Dropdown className={css.menu}>
        {row.installed &&
          groups.map((g) => {
            const list = options.filter((o) => o.group === g);
            if (list.length === 0) return null;
            return (
              <div key={g} role="group" aria-label={textOf(groupNames[g])}>
                <Menu.Label>{textOf(groupNames[g])}</Menu.Label>
                {list.map((o) => (
                  <Menu.Item
                    key={o.key}
                    ref={asRadioItem}
                    aria-checked={o.active}
                    data-option={o.key}
                    onClick={() => choose(o)}
                    leftSection={<span className={css.check}>{o.active ? <Icon name="check" size={14} /> : null}</span>}
                  >
                    <span className={css.optionLabel}>{o.label}</span>
                    {o.description !== "" && <span className={css.optionDescription}>{o.description}</span>}
                  </Menu.Item>
                ))}
              </div>
            );
          })}
        {row.installed && recommended.isLoading && <Menu.Label>{textOf("cdLoadingRecommended")}</Menu.Label>}
        {row.installed && <Menu.Divider />}
        {canSaveSelection(selection) && (
          <Menu.Item onClick={() => onSave({ maskKind: selection.maskKind, mask: selection.mask, key: row.key })}>{textOf("cdSaveThisMask")}</Menu.Item>
        )}
        <Menu.Item leftSection={<Icon name="pencil" size={14} />} onClick={() => onEdit(row)}>
          {textOf("cdEditOverride")}
        </Menu.Item>
        <Menu.Item color="red" leftSection={<Icon name="trash" size={14} />} onClick={() => removeGameProfile(row.key)}>
          {textOf("cdRemoveOverride")}
        </Menu.Item>
      </Menu.Dropdown>
    </Menu>
  );
}

function OverrideRowView(props: {
  row: OverrideRow;
  store: LiveBoostStore;
  layouts: CpuLayoutsState;
  saved: Record<string, SavedMask>;
  onSave(target: { maskKind: MaskKind; mask: string; key: string }): void;
  onEdit(row: OverrideRow): void;
}) {
  const { row, saved, layouts } = props;
  const tag = row.selection ? profileTag(row.selection, saved) : { name: "cdNoOverride" };
  const label = selectionMaskLabel(row.selection, layouts.topologies);
  return (
    <li className={css.row} data-override={row.key}>
      <GameIcon src={row.icon} />
      <span className={css.rowName}>{row.name}</span>
      {row.runningProcess && <span className={css.tag}>{textOf("cdRunningProcess")}</span>}
      <span className={css.profileTag} data-profile-tag>
        {"text" in tag ? tag.text : textOf(tag.name)}
      </span>
      {label !== null && (
        <span className={css.mono} data-mask-label>
          {label}
        </span>
      )}
      <span className={css.rowActions}>
        <SwitchMenu {...props} />
      </span>
    </li>
  );
}

function RenameDialog({ store, mask, onClose }: { store: LiveBoostStore; mask: SavedMask | null; onClose(): void }) {
  useLingui();
  const [name, setName] = useState("");
  const [error, setError] = useState(false);
  useEffect(() => {
    setName(mask?.name ?? "");
    setError(false);
  }, [mask]);
  const submit = () => {
    if (!mask) return;
    if (name.trim() === "") return setError(true);
    store.getState().actions.renameMask(mask.id, name);
    onClose();
  };
  return (
    <Modal opened={mask !== null} onClose={onClose} title={textOf("cdRenameMask")} centered size={440} data-dialog="rename-mask">
      <Stack gap="sm">
        <TextInput
          label={textOf("cdName")}
          placeholder={textOf("cdSavedMaskName")}
          value={name}
          data-autofocus
          error={error ? textOf("cdEnterMaskName") : undefined}
          onChange={(e) => {
            setName(e.currentTarget.value);
            setError(false);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              submit();
            }
          }}
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            {textOf("bpCancel")}
          </Button>
          <Button onClick={submit}>{textOf("cdSave")}</Button>
        </Group>
      </Stack>
    </Modal>
  );
}

function SavedMasksSection({ store }: { store: LiveBoostStore }) {
  useLingui();
  const saved = store(selectSavedMasks);
  const list = listedSavedMasks(saved);
  const [renaming, setRenaming] = useState<SavedMask | null>(null);
  return (
    <section className={css.section} aria-label={textOf("cdSavedMasks")} data-section="saved-masks">
      <div className={css.sectionHead}>
        <div>
          <h3 className={css.title}>{textOf("cdSavedMasks")}</h3>
          <p className={css.text}>{textOf("cdSavedMasksText")}</p>
        </div>
      </div>
      {list.length === 0 ? (
        <div className={css.empty}>
          <strong>{textOf("cdNoSavedMasks")}</strong>
          <p className={css.text}>{textOf("cdNoSavedMasksText")}</p>
        </div>
      ) : (
        <ul className={css.list}>
          {list.map((m) => (
            <li key={m.id} className={css.row} data-saved-mask={m.id}>
              <span className={css.rowName}>{m.name}</span>
              <span className={css.tag}>{textOf(kindLabelName(m.maskKind))}</span>
              <span className={css.mono}>0x{m.mask}</span>
              <span className={css.rowActions}>
                <ActionIcon variant="subtle" color="gray" aria-label={textOf("cdRenameMask")} onClick={() => setRenaming(m)}>
                  <Icon name="pencil" size={16} />
                </ActionIcon>
                <ActionIcon variant="subtle" color="red" aria-label={textOf("cdRemoveMask")} onClick={() => store.getState().actions.removeMask(m.id)}>
                  <Icon name="trash" size={16} />
                </ActionIcon>
              </span>
            </li>
          ))}
        </ul>
      )}
      <RenameDialog store={store} mask={renaming} onClose={() => setRenaming(null)} />
    </section>
  );
}

export function CoreDirectorTab({ store, highlight, layouts }: { store: LiveBoostStore; highlight: boolean; layouts: CpuLayoutsState }) {
  useLingui();
  const profiles = store((s) => s.customProfilesByGameId);
  const saved = store(selectSavedMasks);
  const installed = useInstalledGames();
  const rows = useMemo(() => overrideRows(profiles, installed.games), [profiles, installed.games]);
  const [addClicked, setAddClicked] = useState(false);
  const [otherClicked, setOtherClicked] = useState(false);
  const [saving, setSaving] = useState<{ maskKind: MaskKind; mask: string; key: string } | null>(null);
  const [wizard, setWizard] = useState<WizardOpening | null>(null);
  // Each opening is a new wizard.
  const [openings, setOpenings] = useState(0);
  const open = (opening: WizardOpening) => {
    setOpenings((n) => n + 1);
    setWizard(opening);
  };
  const edit = (row: OverrideRow) => {
    const state = selectionToWizardState(row.key, profiles[row.key], installed.games as InstalledGame[]);
    if (state) open({ step: "profile_choice", state, target: row.key });
  };
  return (
    <>
      <Alert color="yellow" variant="light" icon={<Icon name="warning" size={18} />} title={textOf("lbAdvancedWarningTitle")}>
        {textOf("lbAdvancedWarningText")}
      </Alert>
      <section className={css.section} aria-label={textOf("cdOverrides")} data-section="overrides">
        <div className={css.sectionHead}>
          <div>
            <h3 className={css.title}>{textOf("cdOverrides")}</h3>
            <p className={css.text}>{textOf("cdOverridesText")}</p>
          </div>
          <Button
            size="xs"
            leftSection={<Icon name="plus" size={14} />}
            className={highlight && !addClicked ? css.highlighted : undefined}
            data-highlighted={(highlight && !addClicked) || undefined}
            onClick={() => {
              setAddClicked(true);
              open({ step: "select_game", state: {}, target: null });
            }}
          >
            {textOf("cdAddOverride")}
          </Button>
        </div>
        {rows.length === 0 ? (
          <div className={css.empty}>
            <strong>{textOf("cdNoOverrides")}</strong>
            <p className={css.text}>{textOf("cdNoOverridesText")}</p>
          </div>
        ) : (
          <ul className={css.list}>
            {rows.map((row) => (
              <OverrideRowView key={row.key} row={row} store={store} layouts={layouts} saved={saved} onSave={setSaving} onEdit={edit} />
            ))}
          </ul>
        )}
      </section>
      <SavedMasksSection store={store} />
      <SaveMaskDialog store={store} target={saving} onClose={() => setSaving(null)} />
      {wizard && (
        <OverrideWizard
          key={openings}
          store={store}
          opening={wizard}
          layouts={layouts}
          installed={installed}
          highlightOther={highlight && !otherClicked}
          onOtherClicked={() => setOtherClicked(true)}
          onClose={() => setWizard(null)}
        />
      )}
    </>
  );
}
