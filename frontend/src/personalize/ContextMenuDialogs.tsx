"use client";
// The context-menu editor's dialogs: rename, command and delete of an item; the add dialog with
// its kind step and its details step (the unsaved tree of a new submenu); and the failure dialog
// of switches, group buttons and Enable/Disable.
import { Button, TextInput } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { Modal } from "../shell/kit/Modal";
import { textOf } from "../shell/kit/texts";
import { canAddSubmenuAt, definitionOf, draftValid, isBlankCommand, pathTo, type DraftItem } from "./contextMenu";
import { contextMenuErrorText, type ContextMenuState, type ContextMenuStore } from "./contextMenuStore";
import { shownName } from "./itemIcon";
import css from "./panels.module.css";

const use = <T,>(store: ContextMenuStore, select: (s: ContextMenuState) => T): T => useStore(store, select);

export function ActionDialogs({ store }: { store: ContextMenuStore }) {
  useLingui();
  const dialog = use(store, (s) => s.dialog);
  const scan = use(store, (s) => s.scan);
  const saving = use(store, (s) => s.saving);
  const error = use(store, (s) => s.dialogError);
  const { set, save } = store.getState().actions;
  const entry = dialog && scan ? pathTo(scan, dialog.id)?.at(-1) : undefined;
  const [text, setText] = useState("");
  useEffect(() => {
    if (!dialog || !entry) return;
    setText(dialog.kind === "rename" ? shownName(entry.name) : entry.kind === "command" ? entry.command : "");
    // Only when a dialog opens: a re-read while it is open keeps what the user typed.
  }, [dialog]);
  const close = () => {
    if (!saving) set({ dialog: null, dialogError: null });
  };
  if (!dialog || !entry) return <Modal opened={false} onClose={close} />;
  const target = { scope: entry.scope, target_path: entry.reg_path };
  const submit = async () => {
    const action =
      dialog.kind === "rename"
        ? { type: "rename" as const, ...target, label: text }
        : dialog.kind === "command"
          ? { type: "edit_command" as const, ...target, command: text }
          : { type: "delete" as const, ...target };
    if (await save([action]))
      set({ dialog: null, selectedId: dialog.kind === "delete" ? null : store.getState().selectedId });
  };
  const adds = dialog.kind === "command" && isBlankCommand(entry);
  const title =
    dialog.kind === "rename"
      ? "cmRenameTitle"
      : dialog.kind === "command"
        ? adds
          ? "cmAddCommand"
          : "cmEditCommand"
        : "cmDeleteTitle";
  const needsText = dialog.kind !== "delete";
  return (
    <Modal opened onClose={close} title={textOf(title)} centered data-action-dialog={dialog.kind}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <p className={css.dim}>
          {textOf(
            dialog.kind === "rename"
              ? "cmRenameText"
              : dialog.kind === "command"
                ? "cmCommandText"
                : entry.scope === "machine"
                  ? "cmDeleteMachine"
                  : "cmDeleteUser",
          )}
        </p>
        {needsText && (
          <TextInput
            data-autofocus
            label={textOf(dialog.kind === "rename" ? "cmNameField" : "cmCommandField")}
            value={text}
            onChange={(e) => setText(e.currentTarget.value)}
            classNames={{ input: dialog.kind === "command" ? css.mono : undefined }}
          />
        )}
        {dialog.kind === "command" && <p className={css.hint}>{textOf("cmCommandHint")}</p>}
        <div className={css.dialogFooter}>
          {error && (
            <span className={`${css.errorLine} ${css.footerError}`} role="alert">
              {error}
            </span>
          )}
          <Button size="xs" variant="default" disabled={saving} onClick={close}>
            {textOf("cmCancel")}
          </Button>
          <Button
            size="xs"
            type="submit"
            color={dialog.kind === "delete" ? "red" : undefined}
            disabled={saving || (needsText && text.trim() === "")}
          >
            {textOf(
              dialog.kind === "rename" ? "cmSaveName" : dialog.kind === "command" ? "cmSaveCommand" : "cmDeleteItem",
            )}
          </Button>
        </div>
      </form>
    </Modal>
  );
}

let draftKeys = 0;
const newDraft = (kind: DraftItem["kind"], label = ""): DraftItem => ({
  key: ++draftKeys,
  kind,
  label,
  command: "",
  children: [],
});

// A copy of the tree with the item of `key` changed by `change` (null removes it).
function editTree(item: DraftItem, key: number, change: (d: DraftItem) => DraftItem | null): DraftItem {
  return {
    ...item,
    children: item.children.flatMap((c) => {
      if (c.key !== key) return [editTree(c, key, change)];
      const next = change(c);
      return next ? [next] : [];
    }),
  };
}

export function AddDialog({ store }: { store: ContextMenuStore }) {
  useLingui();
  const target = use(store, (s) => s.addTarget);
  const saving = use(store, (s) => s.saving);
  const error = use(store, (s) => s.dialogError);
  const { set, save } = store.getState().actions;
  const [step, setStep] = useState<"kind" | "details">("kind");
  const [draft, setDraft] = useState<DraftItem>(() => newDraft("command"));
  useEffect(() => {
    if (!target) return;
    setStep("kind");
    setDraft(newDraft("command"));
    set({ dialogError: null });
  }, [target, set]);
  const close = () => {
    if (!saving) set({ addTarget: null, dialogError: null });
  };
  if (!target) return <Modal opened={false} onClose={close} />;
  const submenu = draft.kind === "submenu";
  const valid = draftValid(draft);
  const create = async () => {
    if (!valid) return;
    if (
      await save([{ type: "create_entry", scope: target.scope, target_path: target.path, entry: definitionOf(draft) }])
    )
      set({ addTarget: null });
  };
  const edit = (key: number, change: (d: DraftItem) => DraftItem | null) => setDraft((d) => editTree(d, key, change));
  const addChild = (key: number, kind: DraftItem["kind"]) => {
    const child = newDraft(kind, textOf(kind === "command" ? "cmNewCommand" : "cmNewSubmenu"));
    if (key === draft.key) setDraft((d) => ({ ...d, children: [...d.children, child] }));
    else edit(key, (d) => ({ ...d, children: [...d.children, child] }));
  };
  return (
    <Modal opened onClose={close} title={textOf("cmNewItem")} centered size="lg" data-add-dialog="">
      <p className={css.scopeNote} data-scope-note="">
        {textOf(target.scope === "machine" ? "cmScopeNoteMachine" : "cmScopeNoteUser")}
      </p>
      {step === "kind" ? (
        <>
          <div className={css.kindChoices} role="radiogroup" aria-label={textOf("cmNewItem")}>
            {(["command", "submenu"] as const).map((kind) => (
              <button
                key={kind}
                type="button"
                role="radio"
                aria-checked={draft.kind === kind}
                className={css.kindChoice}
                onClick={() => setDraft((d) => ({ ...d, kind }))}
              >
                <strong>{textOf(kind === "command" ? "cmKindCommand" : "cmKindSubmenu")}</strong>
                <span className={css.dim}>
                  {textOf(kind === "command" ? "cmKindCommandText" : "cmKindSubmenuText")}
                </span>
              </button>
            ))}
          </div>
          <div className={css.dialogFooter}>
            <Button size="xs" variant="default" onClick={close}>
              {textOf("cmCancel")}
            </Button>
            <Button size="xs" onClick={() => setStep("details")}>
              {textOf("cmContinue")}
            </Button>
          </div>
        </>
      ) : (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <h4 className={css.stepTitle}>{textOf(submenu ? "cmConfigureSubmenu" : "cmConfigureCommand")}</h4>
          <p className={css.dim}>
            {textOf(target.inSubmenu ? "cmAppearsInside" : "cmAppearsFor", { targetLabel: target.label })}
          </p>
          <TextInput
            data-autofocus
            label={textOf(submenu ? "cmMenuLabel" : "cmCommandLabel")}
            placeholder={textOf(submenu ? "cmMenuLabelPlaceholder" : "cmCommandLabelPlaceholder")}
            value={draft.label}
            onChange={(e) => {
              const label = e.currentTarget.value;
              setDraft((d) => ({ ...d, label }));
            }}
          />
          {!submenu ? (
            <TextInput
              label={textOf("cmCommandField")}
              placeholder={textOf("cmCommandPlaceholder")}
              value={draft.command}
              classNames={{ input: css.mono }}
              onChange={(e) => {
                const command = e.currentTarget.value;
                setDraft((d) => ({ ...d, command }));
              }}
            />
          ) : (
            <div className={css.tree} data-tree="">
              <span className={css.fieldLabel}>{textOf("cmTreeTitle")}</span>
              <p className={css.dim}>{textOf("cmTreeText")}</p>
              <TreeItems items={draft.children} depth={2} edit={edit} addChild={addChild} />
              <AddButtons depth={1} onAdd={(kind) => addChild(draft.key, kind)} />
            </div>
          )}
          <div className={css.dialogFooter}>
            {error && (
              <span className={`${css.errorLine} ${css.footerError}`} role="alert">
                {error}
              </span>
            )}
            <Button size="xs" variant="default" disabled={saving} onClick={() => setStep("kind")}>
              {textOf("cmBack")}
            </Button>
            <Button size="xs" variant="default" disabled={saving} onClick={close}>
              {textOf("cmCancel")}
            </Button>
            <Button size="xs" type="submit" disabled={saving || !valid}>
              {saving ? textOf("cmCreating") : textOf(submenu ? "cmCreateSubmenu" : "cmCreateCommand")}
            </Button>
          </div>
        </form>
      )}
    </Modal>
  );
}

// "Add command" and "Add submenu" of a submenu at `depth` (the new item is depth 1).
function AddButtons({ depth, onAdd }: { depth: number; onAdd: (kind: DraftItem["kind"]) => void }) {
  return (
    <div className={css.treeButtons}>
      <Button size="compact-xs" variant="subtle" onClick={() => onAdd("command")}>
        {textOf("cmAddCommand")}
      </Button>
      {canAddSubmenuAt(depth) && (
        <Button size="compact-xs" variant="subtle" onClick={() => onAdd("submenu")}>
          {textOf("cmAddSubmenu")}
        </Button>
      )}
    </div>
  );
}

function TreeItems({
  items,
  depth,
  edit,
  addChild,
}: {
  items: DraftItem[];
  depth: number;
  edit: (key: number, change: (d: DraftItem) => DraftItem | null) => void;
  addChild: (key: number, kind: DraftItem["kind"]) => void;
}) {
  if (items.length === 0) return null;
  return (
    <ul className={css.treeList}>
      {items.map((item) => (
        <li key={item.key} className={css.treeItem} data-draft-kind={item.kind}>
          <div className={css.treeRow}>
            <span className={css.tagLabel}>{textOf(item.kind === "command" ? "cmKindCommand" : "cmKindSubmenu")}</span>
            <TextInput
              size="xs"
              aria-label={textOf("cmLabelField")}
              value={item.label}
              error={item.label.trim() === ""}
              onChange={(e) => {
                const label = e.currentTarget.value;
                edit(item.key, (d) => ({ ...d, label }));
              }}
            />
            {item.kind === "command" && (
              <TextInput
                size="xs"
                aria-label={textOf("cmCommandField")}
                placeholder={textOf("cmCommandPlaceholder")}
                value={item.command}
                error={item.command.trim() === ""}
                classNames={{ input: css.mono }}
                onChange={(e) => {
                  const command = e.currentTarget.value;
                  edit(item.key, (d) => ({ ...d, command }));
                }}
              />
            )}
            <Button size="compact-xs" variant="subtle" color="red" onClick={() => edit(item.key, () => null)}>
              {textOf("cmRemove")}
            </Button>
          </div>
          {item.kind === "submenu" && (
            <div className={css.treeNested}>
              <TreeItems items={item.children} depth={depth + 1} edit={edit} addChild={addChild} />
              <AddButtons depth={depth} onAdd={(kind) => addChild(item.key, kind)} />
            </div>
          )}
        </li>
      ))}
    </ul>
  );
}

export function FailureDialog({ store }: { store: ContextMenuStore }) {
  useLingui();
  const failure = use(store, (s) => s.failure);
  const { set } = store.getState().actions;
  const close = () => set({ failure: null });
  return (
    <Modal opened={failure !== null} onClose={close} title={textOf("cmFailedTitle")} centered data-failure-dialog="">
      {failure !== null && (
        <>
          {failure !== "service_timeout" && <p>{textOf("cmNotApplied")}</p>}
          <p className={css.errorLine}>{contextMenuErrorText(failure)}</p>
        </>
      )}
      <div className={css.dialogFooter}>
        <Button size="xs" onClick={close}>
          {textOf("cmClose")}
        </Button>
      </div>
    </Modal>
  );
}
