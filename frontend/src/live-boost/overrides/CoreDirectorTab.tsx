"use client";
// The Advanced view's "Core Director" tab: the per-game overrides with their "Switch profile"
// menus, the override wizard, and the saved masks.
import { ActionIcon, Alert, Button, Group, Menu, Stack } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { Icon } from "../../shell/kit/icons";
import { useMenuHandOff } from "../../shell/kit/menuHandOff";
import { Modal } from "../../shell/kit/Modal";
import { textOf } from "../../shell/kit/texts";
import type { CpuLayoutsState } from "../advanced/threadStatus";
import { GameIcon } from "../dashboard/Dashboard";
import { useInstalledGames } from "../games";
import type { InstalledGame } from "../keys";
import { selectionMaskLabel, selectionToWizardState } from "../profiles";
import { selectSavedMasks, type LiveBoostStore, type MaskKind, type SavedMask } from "../store";
import {
  canSaveSelection,
  kindLabelName,
  listedSavedMasks,
  menuChoice,
  overrideRows,
  profileTag,
  switchMenu,
  type MenuGroup,
  type OverrideRow,
} from "./model";
import { NameField, useRecommendedMasks } from "./fields";
import { OverrideWizard, type WizardOpening } from "./OverrideWizard";
import css from "./overrides.module.css";

// A dialog asking for a mask's name: `submit` answers the error text's name, or null when done.
function NameDialog({
  title,
  text,
  placeholder,
  confirm,
  initial,
  opened,
  submit,
  onClose,
}: {
  title: string;
  text?: string;
  placeholder: string;
  confirm: string;
  initial: string;
  opened: boolean;
  submit(name: string): string | null;
  onClose(): void;
}) {
  useLingui();
  const [name, setName] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setName(initial);
    setError(null);
  }, [initial, opened]);
  const done = () => {
    const failed = name.trim() === "" ? "cdEnterMaskName" : submit(name);
    if (failed) setError(failed);
    else onClose();
  };
  return (
    <Modal opened={opened} onClose={onClose} title={textOf(title)} centered size={440}>
      <Stack gap="sm">
        {text && <p className={css.text}>{textOf(text)}</p>}
        <NameField
          label="cdName"
          placeholder={placeholder}
          value={name}
          error={error}
          autoFocus
          onChange={(v) => {
            setName(v);
            setError(null);
          }}
          onSubmit={done}
        />
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            {textOf("bpCancel")}
          </Button>
          <Button onClick={done}>{textOf(confirm)}</Button>
        </Group>
      </Stack>
    </Modal>
  );
}

type SaveTarget = { maskKind: MaskKind; mask: string; key: string };

// "Save this mask" from a row's menu: the override then names the saved mask.
function SaveMaskDialog({
  store,
  target,
  onClose,
}: {
  store: LiveBoostStore;
  target: SaveTarget | null;
  onClose(): void;
}) {
  const submit = (name: string) => {
    if (!target) return null;
    const { saveMask, setGameProfile } = store.getState().actions;
    const id = saveMask(name, target.maskKind, target.mask);
    if (id === "") return "cdMaskNotSaved";
    const current = store.getState().customProfilesByGameId[target.key];
    const arbitrary =
      typeof current === "object" &&
      current !== null &&
      (current as { arbitraryProcess?: unknown }).arbitraryProcess === true;
    setGameProfile(target.key, {
      maskKind: target.maskKind,
      mask: target.mask,
      savedMaskId: id,
      ...(arbitrary ? { arbitraryProcess: true } : {}),
    });
    return null;
  };
  return (
    <NameDialog
      title="cdSaveMaskTitle"
      text="cdSaveMaskText"
      placeholder="cdMaskNamePlaceholder"
      confirm="cdSaveMask"
      initial=""
      opened={target !== null}
      submit={submit}
      onClose={onClose}
    />
  );
}

// The kit's menu items are plain "menuitem"s; a profile option is one of a group's radio items.
const asRadioItem = (el: HTMLButtonElement | null) => el?.setAttribute("role", "menuitemradio");

const groupNames: Record<MenuGroup, string> = {
  recommended: "lbSourceRecommended",
  layouts: "cdGroupLayouts",
  saved: "cdGroupSaved",
};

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
  onSave(target: SaveTarget): void;
  onEdit(row: OverrideRow): void;
}) {
  useLingui();
  const recommended = useRecommendedMasks(row.installed ? row.key : "");
  const [opened, setOpened] = useState(false);
  const menu = useMenuHandOff();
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
    // Kept mounted, so opening it only shows what is already built.
    <Menu
      opened={opened}
      onChange={setOpened}
      position="bottom-end"
      width={340}
      withinPortal
      shadow="md"
      keepMounted
      transitionProps={{ duration: 0 }}
      {...menu.menu}
    >
      <Menu.Target>
        <Button
          ref={menu.target}
          size="xs"
          variant="default"
          rightSection={<Icon name="chevronDown" size={14} />}
          data-switch-profile={row.key}
        >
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
          <Menu.Item
            onClick={menu.handOff(() => onSave({ maskKind: selection.maskKind, mask: selection.mask, key: row.key }))}
          >
            {textOf("cdSaveThisMask")}
          </Menu.Item>
        )}
        <Menu.Item leftSection={<Icon name="pencil" size={14} />} onClick={menu.handOff(() => onEdit(row))}>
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
  onSave(target: SaveTarget): void;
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
  const submit = (name: string) => {
    if (mask) store.getState().actions.renameMask(mask.id, name);
    return null;
  };
  return (
    <NameDialog
      title="cdRenameMask"
      placeholder="cdSavedMaskName"
      confirm="cdSave"
      initial={mask?.name ?? ""}
      opened={mask !== null}
      submit={submit}
      onClose={onClose}
    />
  );
}

// A card section: heading, text and an action; its empty texts in place of its list.
function Section({
  name,
  title,
  text,
  action,
  empty,
  children,
}: {
  name: string;
  title: string;
  text: string;
  action?: ReactNode;
  empty: [string, string] | null;
  children: ReactNode;
}) {
  return (
    <section className={css.section} aria-label={textOf(title)} data-section={name}>
      <div className={css.sectionHead}>
        <div>
          <h3 className={css.title}>{textOf(title)}</h3>
          <p className={css.text}>{textOf(text)}</p>
        </div>
        {action}
      </div>
      {empty ? (
        <div className={css.empty}>
          <strong>{textOf(empty[0])}</strong>
          <p className={css.text}>{textOf(empty[1])}</p>
        </div>
      ) : (
        children
      )}
    </section>
  );
}

function SavedMasksSection({ store }: { store: LiveBoostStore }) {
  useLingui();
  const saved = store(selectSavedMasks);
  const list = listedSavedMasks(saved);
  const [renaming, setRenaming] = useState<SavedMask | null>(null);
  return (
    <>
      <Section
        name="saved-masks"
        title="cdSavedMasks"
        text="cdSavedMasksText"
        empty={list.length === 0 ? ["cdNoSavedMasks", "cdNoSavedMasksText"] : null}
      >
        <ul className={css.list}>
          {list.map((m) => (
            <li key={m.id} className={css.row} data-saved-mask={m.id}>
              <span className={css.rowName}>{m.name}</span>
              <span className={css.tag}>{textOf(kindLabelName(m.maskKind))}</span>
              <span className={css.mono}>0x{m.mask}</span>
              <span className={css.rowActions}>
                <ActionIcon
                  variant="subtle"
                  color="gray"
                  aria-label={textOf("cdRenameMask")}
                  onClick={() => setRenaming(m)}
                >
                  <Icon name="pencil" size={16} />
                </ActionIcon>
                <ActionIcon
                  variant="subtle"
                  color="red"
                  aria-label={textOf("cdRemoveMask")}
                  onClick={() => store.getState().actions.removeMask(m.id)}
                >
                  <Icon name="trash" size={16} />
                </ActionIcon>
              </span>
            </li>
          ))}
        </ul>
      </Section>
      <RenameDialog store={store} mask={renaming} onClose={() => setRenaming(null)} />
    </>
  );
}

export function CoreDirectorTab({
  store,
  highlight,
  layouts,
}: {
  store: LiveBoostStore;
  highlight: boolean;
  layouts: CpuLayoutsState;
}) {
  useLingui();
  const profiles = store((s) => s.customProfilesByGameId);
  const saved = store(selectSavedMasks);
  const installed = useInstalledGames();
  const rows = useMemo(() => overrideRows(profiles, installed.games), [profiles, installed.games]);
  const [addClicked, setAddClicked] = useState(false);
  const [otherClicked, setOtherClicked] = useState(false);
  const [saving, setSaving] = useState<SaveTarget | null>(null);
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
      <Alert
        color="yellow"
        variant="light"
        icon={<Icon name="warning" size={18} />}
        title={textOf("lbAdvancedWarningTitle")}
      >
        {textOf("lbAdvancedWarningText")}
      </Alert>
      <Section
        name="overrides"
        title="cdOverrides"
        text="cdOverridesText"
        empty={rows.length === 0 ? ["cdNoOverrides", "cdNoOverridesText"] : null}
        action={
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
        }
      >
        <ul className={css.list}>
          {rows.map((row) => (
            <OverrideRowView
              key={row.key}
              row={row}
              store={store}
              layouts={layouts}
              saved={saved}
              onSave={setSaving}
              onEdit={edit}
            />
          ))}
        </ul>
      </Section>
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
